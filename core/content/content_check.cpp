/*
 * CheckContent opens both roots and lists the requested slice on both sides at once through
 * ListSlices. Paired keeps the files with the same path and size on both sides. ReadPairs then
 * runs PairReader threads that claim pairs through the atomic counter in Work and write one
 * Outcome per pair, and TakeOutcomes folds these into the result. Every thread watches one
 * stop_source, `halt`, which the caller's token feeds. The shared mutex and condition variable let
 * either a stop or the last reader's end wake the progress loop at once.
 */
#include "core/content/content_check.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/content/content_file.h"
#include "core/content/content_listing.h"
#include "core/content/io_priority.h"
#include "core/unique_fd.h"
#include "core/walk/folder_chain.h"
#include "core/walk/walk_syscalls.h"

namespace sylke {

namespace {

using namespace std::chrono_literals;

// This is how often the progress loop in ReadPairs wakes while readers run.
constexpr auto kProgressPeriod = 100ms;

// The files both sides list under the same name with the same size.
std::vector<ContentFile> Paired(const std::vector<ContentFile>& source,
                                const std::vector<ContentFile>& mirror) {
    // This is a sorted merge, so both lists must be sorted by path in ascending order. A path on
    // one side only, or with unequal sizes, is dropped, and the source's entry is kept. For
    // example, source {a:10, b:5} with mirror {b:5, c:1} gives {b}.
    std::vector<ContentFile> pairs;
    auto s = source.begin();
    auto m = mirror.begin();
    while (s != source.end() && m != mirror.end()) {
        if (s->path < m->path) {
            ++s;
        } else if (m->path < s->path) {
            ++m;
        } else {
            if (s->size == m->size) pairs.push_back(*s);
            ++s;
            ++m;
        }
    }
    return pairs;
}

// Orders by path, then by the side's enum order.
bool ByPath(const ContentProblem& a, const ContentProblem& b) {
    return a.path != b.path ? a.path < b.path : a.side < b.side;
}

// Only the reader that claimed its index writes an Outcome, and it is read only after every reader
// has been joined. done stays false for pairs never reached or left on a stop.
struct Outcome {
    bool differs = false;
    bool done = false;  // read to the end, or to the first difference
    std::uint64_t compared = 0;
    std::optional<ContentFault> sourceFault, mirrorFault;
    int sourceError = 0, mirrorError = 0;
};

// What the readers share: the pairs, the next one to take, and the bytes done so far.
struct Work {
    const std::vector<ContentFile>& files;
    std::vector<Outcome>& outcomes;
    const ContentRequest& request;
    int sourceRoot, mirrorRoot;
    std::stop_token stop;
    // fetch_add hands each index to exactly one reader. Indices past the end just mean no work is
    // left. Relaxed order suffices because the index only chooses work.
    std::atomic<std::size_t> next{0};
    // These are the bytes reported as progress, including the unread remainders of pairs cut
    // short.
    std::atomic<std::uint64_t> done{0};
};

class PairReader {
  public:
    // Each reader has its own folder chains and buffers, so readers share only Work.
    explicit PairReader(Work& work)
        : work_(work),
          sourceChain_(work.sourceRoot),
          mirrorChain_(work.mirrorRoot),
          sourceBuffer_(std::make_unique_for_overwrite<std::byte[]>(work.request.chunkSize + 1)),
          mirrorBuffer_(std::make_unique_for_overwrite<std::byte[]>(work.request.chunkSize + 1)) {}

    void Run() {
        const IdleIoPriority idle(work_.request.idle);
        for (;;) {
            const std::size_t i = work_.next.fetch_add(1, std::memory_order_relaxed);
            if (i >= work_.files.size() || work_.stop.stop_requested()) return;
            Compare(work_.files[i], work_.outcomes[i]);
        }
    }

  private:
    void Compare(const ContentFile& file, Outcome& out) {
        ContentFileReader source(sourceChain_, file.path, file.size);
        ContentFileReader mirror(mirrorChain_, file.path, file.size);
        std::uint64_t offset = 0;
        while (offset < file.size && !source.Fault() && !mirror.Fault()) {
            // A stop returns before done is set, so this pair appears nowhere in the result.
            if (work_.stop.stop_requested()) return;
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(work_.request.chunkSize, file.size - offset));
            const std::size_t a = source.Read(sourceBuffer_.get(), want, offset);
            const std::size_t b = mirror.Read(mirrorBuffer_.get(), want, offset);
            // Unequal lengths mean a side ended early: its fault says why.
            const std::size_t n = std::min(a, b);
            out.compared += n;
            work_.done.fetch_add(n, std::memory_order_relaxed);
            if (std::memcmp(sourceBuffer_.get(), mirrorBuffer_.get(), n) != 0) {
                out.differs = true;
                break;  // the rest need not be read
            }
            // offset advances by want even after a short read, and the loop then ends on that
            // side's fault. For a 3 MiB file in 1 MiB chunks, offset goes 0, 1 MiB, 2 MiB, then
            // reaches 3 MiB and stops.
            offset += want;
        }
        // The end checks run only for pairs that did not differ.
        if (!out.differs) {
            source.CheckEnd();
            mirror.CheckEnd();
        }
        out.sourceFault = source.Fault();
        out.sourceError = source.Error();
        out.mirrorFault = mirror.Fault();
        out.mirrorError = mirror.Error();
        out.done = true;
        // Adds what was not compared, so progress reaches the total. A 10 MiB pair differing in
        // its first 1 MiB chunk adds 1 MiB in the loop and 9 MiB here.
        work_.done.fetch_add(file.size - out.compared, std::memory_order_relaxed);
    }

    Work& work_;
    FolderChain sourceChain_, mirrorChain_;
    std::unique_ptr<std::byte[]> sourceBuffer_, mirrorBuffer_;
};

// Both sides' listings of the slice: the mirror's on a thread of its own while the caller
// lists the source, or in turn when no thread can be made.
void ListSlices(const ContentRequest& request, int sourceRoot, int mirrorRoot, unsigned slices,
                unsigned slice, const std::stop_token& halt, ContentListing& sourceList,
                ContentListing& mirrorList) {
    // The task captures `out` and the request by reference. The mirror's jthread is destroyed, and
    // so joined, when ListSlices returns, before the caller reads either listing.
    const auto list = [&](int root, ContentSide side, ContentListing& out) {
        return [&, root, side] {
            const IdleIoPriority idle(request.idle);
            out = ListSlice(root, request.folders, request.rootFiles, slices, slice, side, halt);
        };
    };
    std::jthread mirror;
    // jthread creation throws system_error when no thread can be made, and then the mirror is
    // listed first on the calling thread.
    try {
        mirror = std::jthread(list(mirrorRoot, ContentSide::Mirror, mirrorList));
    } catch (const std::system_error&) {
        list(mirrorRoot, ContentSide::Mirror, mirrorList)();
    }
    list(sourceRoot, ContentSide::Source, sourceList)();
}

// Reads every pair of `work` on the request's readers, telling `progress` every period until
// they end or the work is stopped. The calling thread reads nothing, unless no thread can be
// made.
void ReadPairs(Work& work, std::mutex& mutex, std::condition_variable_any& changed,
               const ContentProgress& progress, std::uint64_t total) {
    std::atomic<unsigned> running{0};
    std::vector<std::jthread> readers;
    const unsigned count = std::clamp<unsigned>(work.request.readers, 1, 64);
    for (unsigned i = 0; i < count; ++i) {
        // The count is raised before the thread exists, so a reader's decrement can never come
        // before its increment. A failed start takes the count back down.
        running.fetch_add(1);
        try {
            readers.emplace_back([&] {
                PairReader(work).Run();
                // The decrement happens under the mutex before the notify, so the waiting loop
                // cannot miss the last reader's end.
                std::lock_guard lock(mutex);
                running.fetch_sub(1);
                changed.notify_all();
            });
        } catch (const std::system_error&) {
            running.fetch_sub(1);
            break;
        }
    }
    if (readers.empty()) {
        PairReader(work).Run();  // no thread could be made: the caller reads
    }
    // `lock` is declared after `readers`, so it is released before the jthreads are joined on
    // return. Readers still running need the mutex to finish.
    std::unique_lock lock(mutex);
    // Progress is reported on each wake, and once more after the last reader ends. On a stop the
    // loop leaves at once, and the join waits for readers to notice it.
    while (running.load() > 0 && !work.stop.stop_requested()) {
        changed.wait_for(lock, kProgressPeriod,
                         [&] { return running.load() == 0 || work.stop.stop_requested(); });
        if (progress) progress(work.done.load(std::memory_order_relaxed), total);
    }
}

// What the pairs read to their end, or to their first difference, come to.
void TakeOutcomes(const std::vector<ContentFile>& files, const std::vector<Outcome>& outcomes,
                  ContentResult& result) {
    // Pairs not done are skipped. A differing pair counts as compared, whatever its faults.
    // Otherwise each failing side adds one unreadable entry, and the pair counts as compared only
    // when neither side failed, though its bytes count either way.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Outcome& o = outcomes[i];
        if (!o.done) continue;
        result.bytesCompared += o.compared;
        if (o.differs) {
            result.differing.push_back(files[i].path);
            ++result.filesCompared;
            continue;
        }
        if (o.sourceFault)
            result.unreadable.push_back(
                {files[i].path, ContentSide::Source, *o.sourceFault, o.sourceError});
        if (o.mirrorFault)
            result.unreadable.push_back(
                {files[i].path, ContentSide::Mirror, *o.mirrorFault, o.mirrorError});
        if (!o.sourceFault && !o.mirrorFault) ++result.filesCompared;
    }
}

}  // namespace

ContentResult CheckContent(const ContentRequest& request, std::stop_token stop,
                           const ContentProgress& progress) {
    ContentResult result;
    // A slices value of 0 is taken as 1, and slice wraps: slices 3 with slice 5 gives slice 2.
    result.slices = std::max(request.slices, 1u);
    result.slice = request.slice % result.slices;

    // Every thread below ends on `halt`, which the caller's stop request sets.
    std::stop_source halt;
    std::mutex mutex;
    std::condition_variable_any changed;
    // If a stop is already requested, the callback runs here at once. The notify under the mutex
    // wakes the progress wait without a lost wake-up.
    std::stop_callback forward(stop, [&] {
        halt.request_stop();
        std::lock_guard lock(mutex);
        changed.notify_all();
    });
    const auto finish = [&] {
        std::sort(result.unreadable.begin(), result.unreadable.end(), ByPath);
        // This is true whenever a stop was requested before the result was returned.
        result.cancelled = halt.stop_requested();
        return result;
    };

    // Both roots are tried, so that a failure on each side is reported. Root problems carry an
    // empty path.
    UniqueFd sourceRoot(OpenFolder(AT_FDCWD, request.sourceRoot.c_str(), true));
    if (!sourceRoot.valid())
        result.unreadable.push_back({"", ContentSide::Source, ContentFault::FolderUnread, errno});
    UniqueFd mirrorRoot(OpenFolder(AT_FDCWD, request.mirrorRoot.c_str(), true));
    if (!mirrorRoot.valid())
        result.unreadable.push_back({"", ContentSide::Mirror, ContentFault::FolderUnread, errno});
    if (!sourceRoot.valid() || !mirrorRoot.valid()) return finish();

    ContentListing sourceList, mirrorList;
    ListSlices(request, sourceRoot.get(), mirrorRoot.get(), result.slices, result.slice,
               halt.get_token(), sourceList, mirrorList);
    for (ContentListing* l : {&sourceList, &mirrorList})
        result.unreadable.insert(result.unreadable.end(), l->problems.begin(), l->problems.end());
    // A stop during listing returns before any pair is read.
    if (halt.stop_requested()) return finish();

    const std::vector<ContentFile> files = Paired(sourceList.files, mirrorList.files);
    result.sliceFiles = files.size();
    for (const ContentFile& f : files) result.sliceBytes += f.size;
    // The first report, with 0, gives the caller the slice's total before any reading.
    if (progress) progress(0, result.sliceBytes);

    std::vector<Outcome> outcomes(files.size());
    // Work holds references to files and outcomes, which outlive ReadPairs.
    Work work{files, outcomes, request, sourceRoot.get(), mirrorRoot.get(), halt.get_token()};
    ReadPairs(work, mutex, changed, progress, result.sliceBytes);
    TakeOutcomes(files, outcomes, result);
    return finish();
}

}  // namespace sylke
