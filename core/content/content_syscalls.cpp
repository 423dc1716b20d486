/*
 * Sends every content read through a function pointer that starts as preadv2, so SetReadContentFn
 * can put a failing read in its place. Opening is not routed this way.
 */
#include "core/content/content_syscalls.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <atomic>

namespace sylke {

namespace {
// Atomic so that a swap made by another thread is not a data race with the readers' loads.
std::atomic<ReadContentFn> g_readContent{&ReadContentReal};
}  // namespace

int OpenContent(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

long ReadContentReal(int fd, void* buffer, std::size_t size, off_t offset, int flags) {
    iovec v{buffer, size};
    // preadv2 is used for its per-call flags, such as RWF_NOWAIT; one iovec covers the buffer.
    return static_cast<long>(::preadv2(fd, &v, 1, offset, flags));
}

ReadContentFn SetReadContentFn(ReadContentFn fn) { return g_readContent.exchange(fn); }

long ReadContent(int fd, void* buffer, std::size_t size, off_t offset, int flags) {
    return g_readContent.load(std::memory_order_relaxed)(fd, buffer, size, offset, flags);
}

}  // namespace sylke
