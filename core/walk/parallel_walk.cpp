/*
 * Turns each request into sides, one per root, each holding its first-level folder nodes,
 * callback, observer and index, and Run walks them all from one shared work pile. Run gives each
 * side an OrderedTotals and a WalkSide, seeds the pile with tops taken in turn from each side,
 * runs pool threads that pop and visit folders, and waits for every side's totals. Each run leaves
 * its sides' crossings and linked files in crossings_, by side number, for DecideShared and
 * TakeLinkedFiles.
 */
#include "core/walk/parallel_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

#include "core/walk/folder_visit.h"
#include "core/walk/ordered_totals.h"
#include "core/walk/walk_pool.h"

namespace sylke {

// 0 threads means DefaultThreads(), and 0 for the maximum means kGrowthFactor times the start. The
// maximum never falls below the start: on 4 cores, (0, 0) gives 4 and 32, and (4, 2) gives 4 and
// 4.
ParallelWalk::ParallelWalk(WalkObserver& observer, std::stop_token stop, unsigned threads,
                           unsigned maxThreads)
    : observer_(observer),
      stop_(std::move(stop)),
      threads_(threads == 0 ? DefaultThreads() : threads),
      maxThreads_(std::max(threads_, maxThreads == 0 ? threads_ * kGrowthFactor : maxThreads)) {}

unsigned ParallelWalk::DefaultThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

FolderOutcome ParallelWalk::WalkPath(std::string_view path) {
    std::string text(path);
    if (text.empty() || text.back() != '/') text += '/';
    auto top = std::make_shared<WalkNode>(nullptr, text, true);
    top->topIndex = 0;
    FolderOutcome result;
    std::vector<Side> sides;
    // The callback stores the single total in result, and Run joins every thread before it
    // returns. If the stop comes before delivery, result keeps its default.
    sides.push_back({{top},
                     [&](std::size_t, const FolderOutcome& outcome) { result = outcome; },
                     &observer_,
                     index_,
                     sourceIndex_,
                     false});
    Run(std::move(sides));
    return result;
}

std::vector<WalkNodePtr> ParallelWalk::Tops(int rootFd, std::string_view rootPath,
                                            const std::vector<std::string>& names, unsigned side) {
    // The root itself is no part of any descent: it only lends its descriptor.
    auto root = std::make_shared<WalkNode>(nullptr, std::string(rootPath), true);
    root->fd = rootFd;
    root->ownsFd = false;
    root->side = side;
    root->fdUses.store(static_cast<int>(names.size()) + 1, std::memory_order_relaxed);
    std::vector<WalkNodePtr> tops;
    tops.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto n = std::make_shared<WalkNode>(root, names[i], true);
        n->topIndex = static_cast<std::ptrdiff_t>(i);
        tops.push_back(std::move(n));
    }
    return tops;
}

void ParallelWalk::WalkChildren(
    int rootFd, std::string_view rootPath, const std::vector<std::string>& names,
    const std::function<void(std::size_t, const FolderOutcome&)>& onTotal) {
    if (names.empty()) return;
    std::vector<Side> sides;
    sides.push_back(
        {Tops(rootFd, rootPath, names, 0), onTotal, &observer_, index_, sourceIndex_, false});
    Run(std::move(sides));
}

void ParallelWalk::WalkRoots(const std::vector<Root>& roots) {
    std::vector<Side> sides;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const Root& r = roots[i];
        // Root i becomes side i, the number that DecideShared and TakeLinkedFiles take.
        sides.push_back({Tops(r.fd, r.path, r.names, static_cast<unsigned>(i)), r.onTotal,
                         r.observer != nullptr ? r.observer : &observer_, r.index, nullptr,
                         r.decideSharedLater, r.keepLinkedFiles});
    }
    Run(std::move(sides));
}

void ParallelWalk::Run(std::vector<Side> sides) {
    WorkPile pile(stop_);
    // These are deques because the visitor gets pointers into walkSides and each WalkSide is built
    // on its OrderedTotals: adding at a deque's end moves no element.
    std::deque<OrderedTotals> totals;
    std::deque<WalkSide> walkSides;
    std::vector<WalkSide*> visitorSides;
    for (Side& s : sides) {
        totals.emplace_back(s.tops.size(), s.onTotal, stop_);
        walkSides.emplace_back(*s.observer, totals.back(), s.index, s.sourceIndex,
                               s.keepsCrossings);
        walkSides.back().keepsLinkedFiles = s.keepsLinkedFiles;
        visitorSides.push_back(&walkSides.back());
    }

    WalkPool* poolRef = nullptr;
    const bool canGrow = maxThreads_ > threads_;
    // Asks the pool for up to `more` threads and stops at the first refusal. poolRef is set before
    // the first Grow below starts any thread.
    FolderVisitor visitor(stop_, pile, std::move(visitorSides), hasher_, [&poolRef](unsigned more) {
        for (unsigned i = 0; i < more && poolRef->Grow(); ++i) {
        }
    });
    // The first folders go on top of the pile, so the threads finish folders in name order;
    // the roots take turns, so that every disk gets work from the start.
    std::vector<WalkNodePtr> order;
    // Takes tops in turn from each side. Tops a0 and a1 of one root and b0 of another give a0, b0,
    // a1, which is reversed to a1, b0, a0 so that a0, pushed last, lies on top.
    for (std::size_t i = 0;; ++i) {
        bool any = false;
        for (Side& s : sides)
            if (i < s.tops.size()) {
                order.push_back(std::move(s.tops[i]));
                any = true;
            }
        if (!any) break;
    }
    std::reverse(order.begin(), order.end());
    pile.Push(order);

    std::stop_callback onStop(stop_, [&] {
        pile.Wake();
        for (OrderedTotals& t : totals) t.Wake();
    });

    // Each worker owns a listing buffer and a wait meter, and passes the meter only when the pool
    // may grow. Visit returns a node to visit next, or null, so a thread keeps descending without
    // going back to the pile.
    WalkPool pool(maxThreads_, [&pile, &visitor, canGrow] {
        auto buffer = std::make_unique<char[]>(FolderVisitor::kListingBufferSize);
        WaitMeter meter;
        while (WalkNodePtr n = pile.Pop(meter)) {
            while (n != nullptr)
                n = visitor.Visit(std::move(n), buffer.get(), canGrow ? &meter : nullptr);
        }
    });
    poolRef = &pool;
    for (unsigned i = 0; i < threads_; ++i)
        if (!pool.Grow()) break;

    const auto allDelivered = [&] {
        return std::all_of(totals.begin(), totals.end(),
                           [](OrderedTotals& t) { return t.AllDelivered(); });
    };
    if (pool.Size() > 0) {
        for (OrderedTotals& t : totals) t.WaitAllDelivered();
    } else {
        // Without a single thread of its own (a process limit), the caller walks alone.
        auto buffer = std::make_unique<char[]>(FolderVisitor::kListingBufferSize);
        while (!allDelivered() && !stop_.stop_requested()) {
            WalkNodePtr n = pile.TryPop();
            if (n == nullptr) break;
            while (n != nullptr) n = visitor.Visit(std::move(n), buffer.get());
        }
    }
    pile.Close();  // from here on the pool does not grow, and its threads return
    pool.JoinAll();
    // Every run rewrites these, WalkPath and WalkChildren included, so later calls see only the
    // last run's sides.
    peakThreads_ = pool.Peak();
    crossings_.clear();
    for (WalkSide& s : walkSides)
        crossings_.push_back({std::move(s.crossings), s.index, std::move(s.linkedFiles)});
}

std::vector<LinkedFile> ParallelWalk::TakeLinkedFiles(std::size_t side) {
    if (side >= crossings_.size()) return {};
    return std::move(crossings_[side].linkedFiles);
}

std::vector<std::pair<std::size_t, FolderOutcome>> ParallelWalk::DecideShared(
    std::size_t side, const FolderIndex& sourceIndex) {
    std::vector<std::pair<std::size_t, FolderOutcome>> changed;
    if (side >= crossings_.size()) return changed;
    // Every folder whose digest changes: the shared ones, and all folders above them up to
    // the first level. Each is done after every folder below it, deepest first, and hands
    // its parent the change of its own digest: the sums add entries modulo 2^64, so an
    // entry is taken back by adding its negation.
    struct Change {
        std::size_t depth = 0;
        FolderDigest before{};
    };
    std::unordered_map<WalkNode*, Change> affected;
    const Kept& kept = crossings_[side];
    for (const WalkNodePtr& n : kept.crossings) {
        if (!n->identified || !sourceIndex.Contains(n->dev, n->ino)) continue;
        n->sharedWithSource = true;
        // Marks the shared folder and its ancestors up to its top. A folder already marked has its
        // ancestors marked too, so the climb stops there, and it never reaches the root above the
        // tops.
        for (WalkNode* p = n.get(); p != nullptr && p->parent != nullptr; p = p->parent.get()) {
            if (!affected.emplace(p, Change{}).second) break;
            if (p->topIndex >= 0) break;
        }
    }
    std::vector<WalkNode*> nodes;
    for (auto& [node, change] : affected) {
        // Depth counts the steps up to the top: a top is 0 and its child is 1.
        for (WalkNode* p = node; p->topIndex < 0 && p->parent != nullptr; p = p->parent.get())
            ++change.depth;
        // Takes the old digest with the flag false, as the walk computed it. All old digests are
        // taken here, before the loop below changes any parent's entry sum.
        change.before = hasher_.Folder(node->entries.Total(), node->OwnFacts(), false);
        nodes.push_back(node);
    }
    // Sorts deepest first, so that a folder's entry sum holds all its changed children before its
    // own digest is recomputed.
    std::sort(nodes.begin(), nodes.end(), [&](WalkNode* a, WalkNode* b) {
        return affected.at(a).depth > affected.at(b).depth;
    });
    for (WalkNode* n : nodes) {
        FolderOutcome outcome;
        outcome.bytes = n->bytes.load(std::memory_order_relaxed);
        outcome.files = n->files.load(std::memory_order_relaxed);
        outcome.digest = hasher_.Folder(n->entries.Total(), n->OwnFacts(), n->sharedWithSource);
        outcome.sharedWithSource = n->sharedWithSource;
        if (kept.index != nullptr && n->identified) kept.index->Replace(n->dev, n->ino, outcome);
        // A top has no parent entry to fix, so its new outcome is reported under its index
        // instead.
        if (n->topIndex >= 0) {
            changed.emplace_back(static_cast<std::size_t>(n->topIndex), outcome);
            continue;
        }
        const FolderDigest old = hasher_.SubFolder(n->name, affected.at(n).before);
        const FolderDigest now = hasher_.SubFolder(n->name, outcome.digest);
        // Removing an old low word of 5 adds 2^64 − 5, which wraps to minus 5. The count adds 0
        // because the folder keeps the same number of entries.
        n->parent->entries.Add(PartialSum{0 - old.low, 0 - old.high, 0});
        n->parent->entries.Add(PartialSum{now.low, now.high, 0});
    }
    std::sort(changed.begin(), changed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return changed;
}

}  // namespace sylke
