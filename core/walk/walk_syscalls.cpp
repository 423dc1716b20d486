/*
 * Routes the walk's open, stat and listing calls through atomic function pointers that start at
 * the real system calls. It also wraps readlinkat and the folder-or-link test. Each Set function
 * swaps one pointer and returns the old one so it can be put back. OpenFolder, StatEntry and
 * ReadEntries load the pointer in place at every call.
 */
#include "core/walk/walk_syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sylke {

namespace {
std::atomic<OpenFolderFn> g_openFolder{&OpenFolderReal};
std::atomic<StatEntryFn> g_statEntry{&StatEntryReal};
std::atomic<ReadEntriesFn> g_readEntries{&ReadEntriesReal};
}  // namespace

int OpenFolderReal(int dirFd, const char* name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
    // With O_NOFOLLOW, openat fails on a final symbolic link rather than opening its target.
    // O_DIRECTORY makes it fail on anything not a folder.
    if (!follow) flags |= O_NOFOLLOW;
    return ::openat(dirFd, name, flags);
}

int StatEntryReal(int dirFd, const char* name, struct stat* st) {
    return ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW);
}

long ReadEntriesReal(int fd, char* buffer, std::size_t size) {
    return static_cast<long>(::getdents64(fd, buffer, size));
}

OpenFolderFn SetOpenFolderFn(OpenFolderFn fn) { return g_openFolder.exchange(fn); }
StatEntryFn SetStatEntryFn(StatEntryFn fn) { return g_statEntry.exchange(fn); }
ReadEntriesFn SetReadEntriesFn(ReadEntriesFn fn) { return g_readEntries.exchange(fn); }

int OpenFolder(int dirFd, const char* name, bool follow) {
    // A relaxed load is enough: only the pointer value is needed, no other memory is published
    // with it.
    return g_openFolder.load(std::memory_order_relaxed)(dirFd, name, follow);
}

int StatEntry(int dirFd, const char* name, struct stat* st) {
    return g_statEntry.load(std::memory_order_relaxed)(dirFd, name, st);
}

long ReadEntries(int fd, char* buffer, std::size_t size) {
    return g_readEntries.load(std::memory_order_relaxed)(fd, buffer, size);
}

long ReadLinkEntry(int dirFd, const char* name, char* buffer, std::size_t size) {
    const ssize_t n = ::readlinkat(dirFd, name, buffer, size);
    // readlinkat truncates silently and adds no terminator, so a result that fills the buffer
    // cannot be told from a cut one. With size 4096, n 4096 is reported as ENAMETOOLONG.
    if (n >= 0 && static_cast<std::size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return static_cast<long>(n);
}

int ReadLinkTarget(int dirFd, const char* name, std::string& target) {
    char buffer[4096];
    const long length = ReadLinkEntry(dirFd, name, buffer, sizeof buffer);
    // The errno set by ReadLinkEntry is returned as is, and `target` stays untouched.
    if (length < 0) return errno;
    target.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

bool LeadsToFolder(int dirFd, const char* name, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return true;
    struct stat target {};
    // Flags 0 make this fstatat follow the link. A dangling link, or one to a non-folder, gives
    // false.
    return S_ISLNK(st.st_mode) && ::fstatat(dirFd, name, &target, 0) == 0 &&
           S_ISDIR(target.st_mode);
}

}  // namespace sylke
