/*
 * Checks the contents of one slice. Both roots are opened and each side's slice is listed on its
 * own thread. The files both sides list with equal sizes are paired. Two ContentReader threads
 * then fill a ChunkChannel each, while the Comparer on this thread pops a chunk from each side and
 * compares them. The shared atomic `abandoned` lets the comparer tell both readers to skip the
 * rest of a file that already differs. Every wait ends on the private stop source `halt`, which
 * the caller's token feeds.
 */
#include "core/content_check.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "core/chunk_channel.h"
#include "core/content_listing.h"
#include "core/content_reader.h"
#include "core/owned_fd.h"
#include "core/walk_syscalls.h"

namespace sylke {

namespace {

// No file abandoned: max cannot be an index into the list.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The files both sides list under the same name with the same size.
std::vector<ContentFile> Paired(const std::vector<ContentFile>& source,
                                const std::vector<ContentFile>& mirror) {
    std::vector<ContentFile> pairs;
    auto s = source.begin();
    auto m = mirror.begin();
    // A merge walk over both lists, which must be sorted by path. Source {a:10, b:5} and mirror
    // {b:5, c:1} give {b}. A name on one side only, or with unequal sizes, is left out.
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

bool ByPath(const ContentProblem& a, const ContentProblem& b) {
    // By path, then by side. Root-level problems have an empty path and sort first.
    return a.path != b.path ? a.path < b.path : a.side < b.side;
}

// Compares the chunks of both sides file by file, in list order.
class Comparer {
public:
    Comparer(const std::vector<ContentFile>& files, ChunkChannel& source, ChunkChannel& mirror,
             std::atomic<std::size_t>& abandoned, ContentResult& result,
             const ContentProgress& progress)
        : files_(files), source_(source), mirror_(mirror), abandoned_(abandoned),
          result_(result), progress_(progress) {}

    // False when stopped.
    bool Run(std::stop_token stop) {
        std::uint64_t done = 0;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!File(i, stop, done)) return false;
            // The listed size is added even for a file cut short, so progress ends at sliceBytes.
            done += files_[i].size;
            if (progress_) progress_(done, result_.sliceBytes);
        }
        return true;
    }

private:
    bool File(std::size_t index, std::stop_token& stop, std::uint64_t done) {
        std::optional<Chunk> sourceEnd, mirrorEnd;
        bool differs = false;
        std::uint64_t compared = 0;
        // Until both end chunks have come, one chunk is popped from each side not yet ended. Both
        // readers use the same chunk size, so chunk k on one side meets chunk k on the other.
        while (!sourceEnd || !mirrorEnd) {
            std::optional<Chunk> a, b;
            // An empty Pop means the wait was stopped.
            if (!sourceEnd && !(a = source_.Pop(stop))) return false;
            if (!mirrorEnd && !(b = mirror_.Pop(stop))) {
                // The source chunk already taken is given back to its channel before leaving.
                if (a) source_.Release(a->buffer);
                return false;
            }
            // A negative buffer marks an end chunk: it carries a fault and an errno, and no data.
            if (a && a->buffer < 0) sourceEnd = a;
            if (b && b->buffer < 0) mirrorEnd = b;
            if (a && b && a->buffer >= 0 && b->buffer >= 0) {
                const std::size_t n = std::min(a->length, b->length);
                // Unequal lengths mean a side ended early: its end chunk says why.
                if (!differs &&
                    std::memcmp(source_.Buffer(a->buffer), mirror_.Buffer(b->buffer), n) != 0) {
                    differs = true;
                    // The index tells both readers to end this file early. Chunks already queued
                    // still arrive and are released without being compared.
                    abandoned_.store(index, std::memory_order_relaxed);
                }
                compared += n;
                if (progress_ && !differs) progress_(done + compared, result_.sliceBytes);
            }
            // A side's data after the other side ended is not compared: the end says why.
            if (a) source_.Release(a->buffer);
            if (b) mirror_.Release(b->buffer);
        }
        const std::string& path = files_[index].path;
        result_.bytesCompared += compared;
        // A differing file counts as compared, and its end faults are not reported.
        if (differs) {
            result_.differing.push_back(path);
            ++result_.filesCompared;
            return true;
        }
        bool complete = true;
        for (const auto& [end, side] : {std::pair{&sourceEnd, ContentSide::Source},
                                        std::pair{&mirrorEnd, ContentSide::Mirror}}) {
            // An end with no fault means the file was read to its listed size and no further. A
            // fault on either side records a problem, and the file is not counted as compared.
            if ((*end)->fault) {
                result_.unreadable.push_back({path, side, *(*end)->fault, (*end)->error});
                complete = false;
            }
        }
        if (complete) ++result_.filesCompared;
        return true;
    }

    const std::vector<ContentFile>& files_;
    ChunkChannel& source_;
    ChunkChannel& mirror_;
    std::atomic<std::size_t>& abandoned_;
    ContentResult& result_;
    const ContentProgress& progress_;
};

}  // namespace

ContentResult CheckContent(const ContentRequest& request, std::stop_token stop,
                           const ContentProgress& progress) {
    ContentResult result;
    // 0 slices count as 1, and the slice is taken modulo: slice 5 of 4 becomes 1.
    result.slices = std::max(request.slices, 1u);
    result.slice = request.slice % result.slices;

    // Every wait below ends on `halt`, which the caller's stop request sets.
    std::stop_source halt;
    // If the caller's stop was already requested, the callback runs at once.
    std::stop_callback forward(stop, [&halt] { halt.request_stop(); });
    const auto finish = [&] {
        std::sort(result.unreadable.begin(), result.unreadable.end(), ByPath);
        result.cancelled = halt.stop_requested();
        return result;
    };

    OwnedFd sourceRoot(OpenFolder(AT_FDCWD, request.sourceRoot.c_str(), true));
    if (!sourceRoot.valid())
        result.unreadable.push_back({"", ContentSide::Source, ContentFault::FolderUnread, errno});
    OwnedFd mirrorRoot(OpenFolder(AT_FDCWD, request.mirrorRoot.c_str(), true));
    if (!mirrorRoot.valid())
        result.unreadable.push_back({"", ContentSide::Mirror, ContentFault::FolderUnread, errno});
    // Both roots are tried before returning, so both failures can be reported.
    if (!sourceRoot.valid() || !mirrorRoot.valid()) return finish();

    ContentListing sourceList, mirrorList;
    {
        // Each thread body captures root and side by value, and its output listing by reference.
        const auto list = [&](int root, ContentSide side, ContentListing& out) {
            return [&, root, side](std::stop_token) {
                if (request.idle) SetIdleIoPriority();
                out = ListSlice(root, request.folders, request.rootFiles, result.slices,
                                result.slice, side, halt.get_token());
            };
        };
        // The two jthreads join at the end of this block, so both listings are complete before
        // they are read below.
        std::jthread source(list(sourceRoot.get(), ContentSide::Source, sourceList));
        std::jthread mirror(list(mirrorRoot.get(), ContentSide::Mirror, mirrorList));
    }
    for (ContentListing* l : {&sourceList, &mirrorList})
        result.unreadable.insert(result.unreadable.end(), l->problems.begin(), l->problems.end());
    // Listing problems are kept after a cancel, but nothing is compared.
    if (halt.stop_requested()) return finish();

    const std::vector<ContentFile> files = Paired(sourceList.files, mirrorList.files);
    result.sliceFiles = files.size();
    for (const ContentFile& f : files) result.sliceBytes += f.size;
    if (progress) progress(0, result.sliceBytes);

    std::atomic<std::size_t> abandoned{kNone};
    // Each side has its own buffers. Its reader takes free ones, and the comparer releases them.
    ChunkChannel sourceChannel(request.buffersPerSide, request.chunkSize);
    ChunkChannel mirrorChannel(request.buffersPerSide, request.chunkSize);
    ContentReader sourceReader(sourceRoot.get(), files, sourceChannel, request.chunkSize, abandoned);
    ContentReader mirrorReader(mirrorRoot.get(), files, mirrorChannel, request.chunkSize, abandoned);
    {
        const auto run = [&](ContentReader& reader) {
            return [&reader, &halt, idle = request.idle](std::stop_token) {
                reader.Run(halt.get_token(), idle);
            };
        };
        std::jthread source(run(sourceReader));
        std::jthread mirror(run(mirrorReader));
        Comparer comparer(files, sourceChannel, mirrorChannel, abandoned, result, progress);
        // A jthread's destructor stops its own token, which the readers ignore. Requesting stop on
        // halt is what wakes readers blocked in TakeFree, so the joins at the end of the block can
        // finish.
        if (!comparer.Run(halt.get_token())) halt.request_stop();
    }
    return finish();
}

}  // namespace sylke
