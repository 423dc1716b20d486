#pragma once

#include <cstddef>
#include <mutex>
#include <stop_token>

#include "core/folder_index.h"
#include "core/ordered_totals.h"
#include "core/view.h"
#include "core/walk_node.h"
#include "core/walk_pool.h"

namespace sylke {

// Visits one folder of a walk: opens it relative to its parent, totals the entries that are
// not folders, puts its sub-folders on the pile, and completes the folders above it when it
// is the last of theirs to end. Below the first level a symbolic link is counted as itself
// (the size lstat gives it) and never followed, so the walk cannot loop or fan out through
// links; a folder mounted onto one of its own ancestors is not entered again.
//
// Calls to the observer are made one at a time, whichever thread makes them.
class FolderVisitor {
public:
    static constexpr std::size_t kListingBufferSize = 32 * 1024;

    // `index`, when given, receives the total and digest of every folder finished; a folder
    // found in `sourceIndex` is reached by the source's walk too.
    FolderVisitor(WalkObserver& observer, std::stop_token stop, WorkPile& pile,
                  OrderedTotals& totals, FolderIndex* index,
                  const FolderIndex* sourceIndex = nullptr)
        : observer_(observer), stop_(std::move(stop)), pile_(pile), totals_(totals),
          index_(index), sourceIndex_(sourceIndex) {}

    // `buffer` holds kListingBufferSize bytes, one per thread.
    void Visit(WalkNodePtr n, char* buffer);

private:
    void List(const WalkNodePtr& n, char* buffer);
    void Finish(WalkNodePtr n);
    void Unreadable(const WalkNode& n, int error, std::int64_t entries);

    WalkObserver& observer_;
    std::stop_token stop_;
    WorkPile& pile_;
    OrderedTotals& totals_;
    FolderIndex* index_;
    const FolderIndex* sourceIndex_;
    std::mutex observerMutex_;
};

}  // namespace sylke
