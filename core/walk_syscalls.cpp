/*
 * Routes the folder open through one atomic function pointer that starts at the real openat.
 * SetOpenFolderFn returns the function it replaced.
 */
#include "core/walk_syscalls.h"

#include <fcntl.h>

#include <atomic>

namespace sylke {

namespace {
std::atomic<OpenFolderFn> g_openFolder{&OpenFolderReal};
}  // namespace

int OpenFolderReal(int dirFd, const char* name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
    // O_NOFOLLOW makes openat fail on a final symbolic link.
    if (!follow) flags |= O_NOFOLLOW;
    return ::openat(dirFd, name, flags);
}

OpenFolderFn SetOpenFolderFn(OpenFolderFn fn) { return g_openFolder.exchange(fn); }

int OpenFolder(int dirFd, const char* name, bool follow) {
    return g_openFolder.load(std::memory_order_relaxed)(dirFd, name, follow);
}

}  // namespace sylke
