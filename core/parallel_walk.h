#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/view.h"

namespace sylke {

// Totals the apparent sizes below folders on a pool of threads that share the folders still
// to list, at every depth, so that one big sub-folder is walked as fast as many small ones.
// Each level is opened relative to its parent (no path-length limit, no recursion) and no
// file is ever opened. A symbolic link to a folder is followed, but a folder already on the
// current descent is not entered again. Memory grows with the folders waiting to be listed,
// never with the files.
//
// Calls to the observer are made one at a time (under a lock of the walk), from whichever
// thread of the pool got there: an observer needs no locking of its own.
class ParallelWalk {
public:
    // Deeper than this a folder is reported unreadable rather than followed further.
    static constexpr std::size_t kMaxDepth = 16384;

    // `threads` 0 means one per core to start with, and more, up to kGrowthFactor per core,
    // while the threads mostly wait for the disk: folders that are not cached yet are read
    // faster with more requests in flight. A number given here (or in SYLKE_WALK_THREADS)
    // is a fixed pool size.
    static constexpr unsigned kGrowthFactor = 8;
    ParallelWalk(WalkObserver& observer, bool showMessages, std::stop_token stop,
                 unsigned threads = 0);
    ParallelWalk(const ParallelWalk&) = delete;
    ParallelWalk& operator=(const ParallelWalk&) = delete;
    ~ParallelWalk();

    // The folder named by a path text (trailing "/" or not).
    std::int64_t WalkPath(std::string_view path);

    // The folders `names` inside the open folder `rootFd`, whose path text is `rootPath`.
    // `onTotal(i, total)` is called on the calling thread in index order, for each folder as
    // soon as its total and those of all folders before it are known. Stops early when the
    // stop token is set.
    void WalkChildren(int rootFd, std::string_view rootPath, const std::vector<std::string>& names,
                      const std::function<void(std::size_t, std::int64_t)>& onTotal);

    // The pool size to start with, and the largest it may grow to.
    static unsigned DefaultThreads();
    unsigned MaxThreads() const { return maxThreads_; }
    // The most threads the last walk ran on.
    unsigned PeakThreads() const { return peakThreads_; }

private:
    struct Node;
    struct Shared;
    void Run(std::vector<std::shared_ptr<Node>> tops, std::size_t count,
             const std::function<void(std::size_t, std::int64_t)>& onTotal);

    WalkObserver& observer_;
    bool showMessages_;
    std::stop_token stop_;
    unsigned threads_;
    unsigned maxThreads_;
    unsigned peakThreads_ = 0;
};

}  // namespace sylke
