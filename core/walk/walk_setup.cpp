/*
 * Makes the program's walks. Each first raises the soft limit on open descriptors to the hard
 * limit, once per process.
 */
#include "core/walk/walk_setup.h"

#include <sys/resource.h>

#include <cstdlib>
#include <mutex>

namespace sylke {
namespace {

unsigned WalkThreadsFromEnvironment() {
    if (const char* env = std::getenv("SYLKE_WALK_THREADS")) {
        // Unparsable text gives 0 from strtol, and values outside 1 to 256 also end as 0.
        const long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    return 0;
}

// Folders waiting to be listed keep their parent open; take what the hard limit allows, once.
void RaiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim{};
        // Only raised when below the hard limit, and setrlimit's result is not checked.
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

}  // namespace

ParallelWalk MakeDefaultWalk(WalkObserver& observer, std::stop_token stop) {
    RaiseDescriptorLimit();
    return ParallelWalk(observer, std::move(stop));
}

ParallelWalk MakeWalk(WalkObserver& observer, std::stop_token stop) {
    RaiseDescriptorLimit();
    const unsigned fixed = WalkThreadsFromEnvironment();
    // The same count goes in as both of the last two arguments, 0 when the environment gives none.
    return ParallelWalk(observer, std::move(stop), fixed, fixed);
}

}  // namespace sylke
