#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/walk/folder_index.h"
#include "core/walk/view.h"
#include "core/walk/walk_node.h"

namespace sylke {

// Totals the apparent sizes below folders on a pool of threads that share the folders still
// to list, at every depth, so that one big sub-folder is walked as fast as many small ones.
// Each level is opened relative to its parent (no path-length limit, no recursion, no depth
// limit) and no file is ever opened. The folders named by the caller are followed when they
// are links; below them links are counted, never followed (see FolderVisitor). Memory grows
// with the folders waiting to be listed, never with the files.
//
// The observers are called from whichever walker thread found the fact, one call at a time
// for the whole walk: a call must return promptly and never wait for a person (a box is
// posted, never waited for), or every walker thread waits behind it.
class ParallelWalk {
  public:
    // The pool starts with `threads` and grows up to `maxThreads` while its threads mostly
    // wait for the disk: folders that are not cached yet are read faster with more requests
    // in flight. 0 for `threads` means one per core; 0 for `maxThreads`, kGrowthFactor times
    // the start. If no thread at all can be created, the calling thread walks alone.
    static constexpr unsigned kGrowthFactor = 8;
    ParallelWalk(WalkObserver& observer, std::stop_token stop, unsigned threads = 0,
                 unsigned maxThreads = 0);
    ParallelWalk(const ParallelWalk&) = delete;
    ParallelWalk& operator=(const ParallelWalk&) = delete;

    // The folder named by a path text (trailing "/" or not).
    FolderOutcome WalkPath(std::string_view path);

    // The folders `names` inside the open folder `rootFd`, whose path text is `rootPath`.
    // `onTotal(i, total)` is called in index order, for each folder as soon as its total and
    // those of all folders before it are known, one call at a time, from whichever thread of
    // the walk (or the caller's) completed it. Returns once every total is delivered, or
    // early when the stop token is set.
    void WalkChildren(int rootFd, std::string_view rootPath, const std::vector<std::string>& names,
                      const std::function<void(std::size_t, const FolderOutcome&)>& onTotal);

    // One root of several walked at once (see WalkRoots).
    struct Root {
        int fd = -1;       // the open root folder; it stays the caller's
        std::string path;  // its path text
        std::vector<std::string> names;
        // Called as in WalkChildren, for this root's folders only.
        std::function<void(std::size_t, const FolderOutcome&)> onTotal;
        WalkObserver* observer = nullptr;  // null: the walk's own
        FolderIndex* index = nullptr;      // receives every folder of this root, may be null
        // Keeps what DecideShared needs for this root.
        bool decideSharedLater = false;
        // Keeps the files with more than one name (LinkedFiles).
        bool keepLinkedFiles = false;
    };
    // The first-level folders of every root at once, from one pool: the disks of all roots
    // are busy together, and a root that finishes early leaves its threads to the others.
    // Each root's totals come in its own name order through its own callback; calls for two
    // roots may come at the same time, from two threads. Returns once every total of every
    // root is delivered, or early when the stop token is set.
    void WalkRoots(const std::vector<Root>& roots);
    // After WalkRoots: the folders of root `side` that the walk of the source also reached,
    // by `sourceIndex`, get the digest and flag they get when the source's index is set
    // before the walk (SetSourceIndex), in the root's index too. Returns the first-level
    // folders of that root whose outcome changed, by index.
    std::vector<std::pair<std::size_t, FolderOutcome>> DecideShared(std::size_t side,
                                                                    const FolderIndex& sourceIndex);

    // After WalkRoots: the files with more than one name found below root `side`, when kept.
    std::vector<LinkedFile> TakeLinkedFiles(std::size_t side);

    // The digests of the walks from now on.
    void SetHasher(const TreeHasher& hasher) { hasher_ = hasher; }
    const TreeHasher& Hasher() const { return hasher_; }

    // Every folder finished from now on is recorded in `index` (may be null).
    void SetIndex(FolderIndex* index) { index_ = index; }
    // Every folder found in `sourceIndex` (may be null) is reached by both sides: its digest
    // then matches no folder of the source.
    void SetSourceIndex(const FolderIndex* sourceIndex) { sourceIndex_ = sourceIndex; }

    // One per core.
    static unsigned DefaultThreads();
    unsigned MaxThreads() const { return maxThreads_; }
    // The most threads the last walk ran on.
    unsigned PeakThreads() const { return peakThreads_; }

  private:
    struct Side {
        std::vector<WalkNodePtr> tops;
        std::function<void(std::size_t, const FolderOutcome&)> onTotal;
        WalkObserver* observer;
        FolderIndex* index;
        const FolderIndex* sourceIndex;
        bool keepsCrossings;
        bool keepsLinkedFiles = false;
    };
    static std::vector<WalkNodePtr> Tops(int rootFd, std::string_view rootPath,
                                         const std::vector<std::string>& names, unsigned side);
    void Run(std::vector<Side> sides);

    WalkObserver& observer_;
    std::stop_token stop_;
    unsigned threads_;
    unsigned maxThreads_;
    unsigned peakThreads_ = 0;
    FolderIndex* index_ = nullptr;
    const FolderIndex* sourceIndex_ = nullptr;
    TreeHasher hasher_{};
    // Per root of the last walk, the folders kept for DecideShared, and its index.
    struct Kept {
        std::vector<WalkNodePtr> crossings;
        FolderIndex* index;
        std::vector<LinkedFile> linkedFiles;
    };
    std::vector<Kept> crossings_;
};

}  // namespace sylke
