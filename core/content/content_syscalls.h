#pragma once

#include <sys/types.h>

#include <cstddef>

// A seam around the read of file contents for the content check, so that a test can make a
// read fail in the middle of a file (EIO), which no test can provoke on a healthy disk.
namespace sylke {

// preadv2 of one buffer at `offset` with `flags` (0 or RWF_NOWAIT): bytes read, 0 at the end,
// or -1 with errno set.
using ReadContentFn = long (*)(int fd, void* buffer, std::size_t size, off_t offset, int flags);

long ReadContentReal(int fd, void* buffer, std::size_t size, off_t offset, int flags);

// Returns the previous function.
ReadContentFn SetReadContentFn(ReadContentFn fn);

// Opens the file `name` relative to `dirFd` for reading, never following a final symbolic
// link and never blocking on a special file; a descriptor or -1 with errno set.
int OpenContent(int dirFd, const char* name);
// Through the function in place.
long ReadContent(int fd, void* buffer, std::size_t size, off_t offset, int flags);

}  // namespace sylke
