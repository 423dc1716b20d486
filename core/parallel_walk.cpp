/*
 * Walks either one root or a set of first-level folders with a pool of threads. The threads pop
 * folders from a shared pile and visit them, and the outcome of each top folder reaches a callback
 * through ordered totals. The pool starts at the configured thread count. It may grow up to a
 * ceiling when meter.FolderDone() reports true after a folder. Run returns only after all totals
 * are delivered or stop is requested, and after the pile is closed and every thread is joined.
 */
#include "core/parallel_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/folder_visit.h"
#include "core/ordered_totals.h"
#include "core/walk_pool.h"

namespace sylke {

ParallelWalk::ParallelWalk(WalkObserver& observer, std::stop_token stop, unsigned threads,
                           unsigned maxThreads)
    : observer_(observer), stop_(std::move(stop)),
      threads_(threads == 0 ? DefaultThreads() : threads),
      maxThreads_(std::max(threads_, maxThreads == 0 ? threads_ * kGrowthFactor : maxThreads)) {}

unsigned ParallelWalk::DefaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

FolderOutcome ParallelWalk::WalkPath(std::string_view path) {
    std::string text(path);
    // A trailing "/" is added unless one is already there, so "/data" becomes "/data/" and "/"
    // stays "/".
    if (text.empty() || text.back() != '/') text += '/';
    auto top = std::make_shared<WalkNode>(nullptr, text, true);
    top->topIndex = 0;
    FolderOutcome result;
    Run({top}, [&](std::size_t, const FolderOutcome& outcome) { result = outcome; });
    return result;
}

void ParallelWalk::WalkChildren(int rootFd, std::string_view rootPath,
                                const std::vector<std::string>& names,
                                const std::function<void(std::size_t, const FolderOutcome&)>& onTotal) {
    if (names.empty()) return;
    // The root itself is no part of any descent: it only lends its descriptor.
    auto root = std::make_shared<WalkNode>(nullptr, std::string(rootPath), true);
    root->fd = rootFd;
    // The walk does not own the caller's descriptor; ownsFd is false.
    root->ownsFd = false;
    root->fdUses.store(static_cast<int>(names.size()) + 1, std::memory_order_relaxed);
    std::vector<WalkNodePtr> tops;
    tops.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto n = std::make_shared<WalkNode>(root, names[i], true);
        n->topIndex = static_cast<std::ptrdiff_t>(i);
        tops.push_back(std::move(n));
    }
    Run(std::move(tops), onTotal);
}

void ParallelWalk::Run(std::vector<WalkNodePtr> tops,
                       const std::function<void(std::size_t, const FolderOutcome&)>& onTotal) {
    WorkPile pile(stop_);
    OrderedTotals totals(tops.size(), onTotal, stop_);
    FolderVisitor visitor(observer_, stop_, pile, totals, index_, sourceIndex_);
    // The first folder goes on top of the pile, so the threads finish folders in name order.
    std::reverse(tops.begin(), tops.end());
    pile.Push(tops);

    // On stop, both the pile and the totals are woken, so blocked threads and the waiting caller
    // see the stop token.
    std::stop_callback onStop(stop_, [&] {
        pile.Wake();
        totals.Wake();
    });

    // The lambda reads poolRef only after a thread has started, and threads start only through
    // Grow below, which runs after poolRef is set.
    WalkPool* poolRef = nullptr;
    const bool canGrow = maxThreads_ > threads_;
    WalkPool pool(maxThreads_, [&pile, &visitor, &poolRef, canGrow] {
        auto buffer = std::make_unique<char[]>(FolderVisitor::kListingBufferSize);
        WaitMeter meter;
        while (WalkNodePtr n = pile.Pop(meter)) {
            visitor.Visit(std::move(n), buffer.get());
            if (canGrow && meter.FolderDone()) poolRef->Grow();
        }
    });
    poolRef = &pool;
    // Threads are started up to the configured count. If the process cannot give one, the loop
    // stops early.
    for (unsigned i = 0; i < threads_; ++i)
        if (!pool.Grow()) break;

    if (pool.Size() > 0) {
        totals.WaitAllDelivered();
    } else {
        // Without a single thread of its own (a process limit), the caller walks alone.
        auto buffer = std::make_unique<char[]>(FolderVisitor::kListingBufferSize);
        while (!totals.AllDelivered() && !stop_.stop_requested()) {
            WalkNodePtr n = pile.TryPop();
            if (n == nullptr) break;
            visitor.Visit(std::move(n), buffer.get());
        }
    }
    pile.Close();  // from here on the pool does not grow, and its threads return
    pool.JoinAll();
    // Records the most threads the pool reached, for later reading.
    peakThreads_ = pool.Peak();
}

}  // namespace sylke
