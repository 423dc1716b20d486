#include "core/content/content_hash.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "core/content/content_file.h"
#include "core/content/content_listing.h"
#include "core/content/content_mac.h"
#include "core/content/io_priority.h"
#include "core/walk/folder_chain.h"

namespace sylke {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

struct Hashed {
    FolderDigest hash{};
    std::optional<ContentFault> fault;
    int error = 0;
    bool done = false;
};

void HashFiles(int rootFd, const std::vector<ContentFile>& files, std::vector<Hashed>& out,
               std::atomic<std::size_t>& next, const DigestKey& key, bool idle,
               const std::stop_token& stop) {
    const IdleIoPriority priority(idle);
    FolderChain chain(rootFd);
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kChunk + 1);
    ContentMac hash(key);
    for (;;) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= files.size() || stop.stop_requested()) return;
        const ContentFile& file = files[i];
        ContentFileReader reader(chain, file.path, file.size);
        hash.Begin();
        for (std::uint64_t offset = 0; offset < file.size && !reader.Fault(); offset += kChunk) {
            if (stop.stop_requested()) return;
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, file.size - offset));
            const std::size_t got = reader.Read(buffer.get(), want, offset);
            hash.Add(buffer.get(), got);
        }
        reader.CheckEnd();
        out[i].fault = reader.Fault();
        out[i].error = reader.Error();
        if (const std::optional<FolderDigest> digest = hash.Finish()) {
            out[i].hash = *digest;
        } else if (!out[i].fault) {
            // Never a hash of nothing that could meet the other side's.
            out[i].fault = ContentFault::ReadError;
            out[i].error = ENOTSUP;
        }
        out[i].done = true;
    }
}

}  // namespace

HashedSlice HashSlice(int rootFd, const SliceToHash& what, ContentSide side, const DigestKey& key,
                      std::stop_token stop) {
    HashedSlice result;
    ContentListing listing;
    {
        const IdleIoPriority priority(what.idle);
        listing = ListSlice(rootFd, what.folders, what.rootFiles, std::max(what.slices, 1u),
                            what.slice, side, stop);
    }
    result.problems = std::move(listing.problems);
    std::vector<Hashed> hashed(listing.files.size());
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> readers;
        for (unsigned i = 1; i < std::clamp(what.readers, 1u, 64u); ++i) {
            try {
                readers.emplace_back(
                    [&] { HashFiles(rootFd, listing.files, hashed, next, key, what.idle, stop); });
            } catch (const std::system_error&) {
                break;  // fewer readers: the calling thread reads too
            }
        }
        HashFiles(rootFd, listing.files, hashed, next, key, what.idle, stop);
    }
    for (std::size_t i = 0; i < hashed.size(); ++i) {
        const ContentFile& file = listing.files[i];
        if (!hashed[i].done) continue;
        if (hashed[i].fault)
            result.problems.push_back({file.path, side, *hashed[i].fault, hashed[i].error});
        else
            result.files.push_back({file.path, file.size, hashed[i].hash});
    }
    std::sort(result.problems.begin(), result.problems.end(),
              [](const ContentProblem& a, const ContentProblem& b) { return a.path < b.path; });
    return result;
}

ContentResult CompareHashedSlices(const HashedSlice& source, const HashedSlice& mirror,
                                  unsigned slices, unsigned slice) {
    ContentResult result;
    result.slices = std::max(slices, 1u);
    result.slice = slice % result.slices;
    auto s = source.files.begin();
    auto m = mirror.files.begin();
    while (s != source.files.end() && m != mirror.files.end()) {
        if (s->path < m->path) {
            ++s;
        } else if (m->path < s->path) {
            ++m;
        } else {
            if (s->size == m->size) {
                ++result.sliceFiles;
                ++result.filesCompared;
                result.sliceBytes += s->size;
                result.bytesCompared += s->size;
                if (s->hash != m->hash) result.differing.push_back(s->path);
            }
            ++s;
            ++m;
        }
    }
    result.unreadable = source.problems;
    result.unreadable.insert(result.unreadable.end(), mirror.problems.begin(),
                             mirror.problems.end());
    std::sort(result.unreadable.begin(), result.unreadable.end(),
              [](const ContentProblem& a, const ContentProblem& b) {
                  return a.path != b.path ? a.path < b.path : a.side < b.side;
              });
    return result;
}

}  // namespace sylke
