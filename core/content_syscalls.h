#pragma once

#include <sys/types.h>

#include <cstddef>

// A seam around the system calls that read file contents for the content check, so that a
// test can make a read fail in the middle of a file (EIO), which no test can provoke on a
// healthy disk.
namespace sylke {

// Opens the file `name` relative to `dirFd` for reading, never following a final symbolic
// link and never blocking on a special file; a descriptor or -1 with errno set.
using OpenContentFn = int (*)(int dirFd, const char* name);
// preadv2 of one buffer at `offset` with `flags` (0 or RWF_NOWAIT): bytes read, 0 at the end,
// or -1 with errno set.
using ReadContentFn = long (*)(int fd, void* buffer, std::size_t size, off_t offset, int flags);

int OpenContentReal(int dirFd, const char* name);
long ReadContentReal(int fd, void* buffer, std::size_t size, off_t offset, int flags);

// Each returns the previous function.
OpenContentFn SetOpenContentFn(OpenContentFn fn);
ReadContentFn SetReadContentFn(ReadContentFn fn);

// Through the functions in place.
int OpenContent(int dirFd, const char* name);
long ReadContent(int fd, void* buffer, std::size_t size, off_t offset, int flags);

}  // namespace sylke
