#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/walk/folder_index.h"
#include "core/walk/ordered_totals.h"
#include "core/walk/view.h"
#include "core/walk/walk_node.h"
#include "core/walk/walk_pool.h"

namespace sylke {

// One root of a walk: whom it tells, where its totals and folders go. Several roots can
// share one pool; each node knows its root by `WalkNode::side`.
struct WalkSide {
    WalkSide(WalkObserver& sideObserver, OrderedTotals& sideTotals, FolderIndex* sideIndex,
             const FolderIndex* sideSourceIndex, bool keepCrossings)
        : observer(sideObserver),
          totals(sideTotals),
          index(sideIndex),
          sourceIndex(sideSourceIndex),
          keepsCrossings(keepCrossings) {}

    WalkObserver& observer;
    OrderedTotals& totals;
    FolderIndex* index;              // receives every folder finished, may be null
    const FolderIndex* sourceIndex;  // a folder found there is reached by the source too
    // Keeps every folder through which the walk may have left its own tree (a followed link,
    // a mount point), with the chain above it, so that sharing can be decided afterwards.
    bool keepsCrossings;
    std::mutex crossingsMutex;
    std::vector<WalkNodePtr> crossings;
    // Files with more than one name, kept so that a mirror file that is a source file can
    // be told from a copy; only kept when set.
    bool keepsLinkedFiles = false;
    std::mutex linkedMutex;
    std::vector<LinkedFile> linkedFiles;
};

// Visits one folder of a walk: opens it relative to its parent, totals the entries that are
// not folders (a link's target is read, for the digest), puts its sub-folders on the pile, and
// completes the folders above it when it is the last of theirs to end. Below the first level a
// symbolic link is counted as itself (the size lstat gives it) and never followed, so the walk
// cannot loop or fan out through links; a folder mounted onto one of its own ancestors is not
// entered again.
//
// Calls to the observers are made one at a time, whichever thread makes them, except the
// question whether a finished folder is wanted.
class FolderVisitor {
  public:
    static constexpr std::size_t kListingBufferSize = 32 * 1024;
    // A look at the meter inside a long listing, this many entries apart: on a network share
    // each entry can be a round trip.
    static constexpr int kEntriesPerLook = 16;

    // `sides` outlive the visitor; `moreThreads(n)` is called when a walker's meter says that it
    // mostly waits for the file system.
    FolderVisitor(std::stop_token stop, WorkPile& pile, std::vector<WalkSide*> sides,
                  const TreeHasher& hasher, std::function<void(unsigned)> moreThreads = {})
        : stop_(std::move(stop)),
          pile_(pile),
          sides_(std::move(sides)),
          hasher_(hasher),
          moreThreads_(std::move(moreThreads)) {}

    // `buffer` holds kListingBufferSize bytes, one per thread, and so does `meter` (may be
    // null: no growth asked for). Returns a sub-folder found that the calling thread is to
    // visit next, or null: a folder with a single sub-folder then costs no trip through the
    // pile that all walkers share.
    [[nodiscard]] WalkNodePtr Visit(WalkNodePtr n, char* buffer, WaitMeter* meter = nullptr);

  private:
    WalkNodePtr List(const WalkNodePtr& n, char* buffer, WaitMeter* meter);
    void Finish(WalkNodePtr n);
    void Unreadable(const WalkNode& n, int error, std::int64_t entries);
    void Look(WaitMeter* meter);

    std::stop_token stop_;
    WorkPile& pile_;
    std::vector<WalkSide*> sides_;
    const TreeHasher& hasher_;
    std::function<void(unsigned)> moreThreads_;
    std::mutex observerMutex_;
};

}  // namespace sylke
