/*
 * A scope guard that moves the calling thread into the idle I/O class and, in its destructor, puts
 * back the priority it read before.
 */
#include "core/content/io_priority.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace sylke {

namespace {
constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS: with who 0, the calling thread
constexpr int kClassIdle = 3;
// A priority value holds its class above kClassShift bits of level; the idle class uses level 0.
constexpr int kClassShift = 13;
}  // namespace

IdleIoPriority::IdleIoPriority(bool enable) {
    if (!enable) return;
    const long previous = ::syscall(SYS_ioprio_get, kWhoProcess, 0);
    // previous_ is set only when both the read and the set succeed, so the destructor restores
    // only a change this object made.
    if (previous >= 0 && ::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift) == 0)
        previous_ = static_cast<int>(previous);
}

IdleIoPriority::~IdleIoPriority() {
    if (previous_ >= 0) ::syscall(SYS_ioprio_set, kWhoProcess, 0, previous_);
}

}  // namespace sylke
