#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// A seam around the system calls of the walk whose failures a test cannot provoke as root:
// opening a folder, examining an entry, reading a folder's entries. Tests swap them to
// inject errors into chosen places.
namespace sylke {

// Opens the folder `name` relative to `dirFd` (following a final symbolic link when
// `follow`), returning a descriptor or -1 with errno set.
using OpenFolderFn = int (*)(int dirFd, const char* name, bool follow);
// fstatat of `name` relative to `dirFd`, without following a final link; 0 or -1 with errno.
using StatEntryFn = int (*)(int dirFd, const char* name, struct stat* st);
// getdents64 on the open folder `fd`: bytes read, 0 at the end, or -1 with errno.
using ReadEntriesFn = long (*)(int fd, char* buffer, std::size_t size);

int OpenFolderReal(int dirFd, const char* name, bool follow);
int StatEntryReal(int dirFd, const char* name, struct stat* st);
long ReadEntriesReal(int fd, char* buffer, std::size_t size);

// Each returns the previous function.
OpenFolderFn SetOpenFolderFn(OpenFolderFn fn);
StatEntryFn SetStatEntryFn(StatEntryFn fn);
ReadEntriesFn SetReadEntriesFn(ReadEntriesFn fn);

// Through the functions in place.
int OpenFolder(int dirFd, const char* name, bool follow);
int StatEntry(int dirFd, const char* name, struct stat* st);
long ReadEntries(int fd, char* buffer, std::size_t size);

// readlinkat of `name` relative to `dirFd` into `buffer`: the target's length, or -1 with errno
// set (ENAMETOOLONG when it does not fit).
long ReadLinkEntry(int dirFd, const char* name, char* buffer, std::size_t size);
// The same into `target`: 0, or the errno (ENOENT: the link is gone since it was listed).
int ReadLinkTarget(int dirFd, const char* name, std::string& target);

// Whether the entry `name` of `dirFd`, whose own fstatat gave `st`, is a folder or a link to
// one: at a root, what the user sees as a folder and the report lists as a row.
bool LeadsToFolder(int dirFd, const char* name, const struct stat& st);

// "." and "..", which every listing of a folder holds and every reader skips.
inline bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace sylke
