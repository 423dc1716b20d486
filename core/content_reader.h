#pragma once

#include <atomic>
#include <cstddef>
#include <stop_token>
#include <vector>

#include "core/chunk_channel.h"
#include "core/content_listing.h"

namespace sylke {

// Reads one side's files of a slice, in list order, into a channel: large sequential reads of
// whole buffers, so that chunk k of a file covers the same bytes on both sides. Each file ends
// with an end chunk that says whether it was read to its listed size and no further.
//
// Pages that were already cached stay cached (a warm tree stays warm); pages that the check
// brought in are dropped behind it, so reading a whole mirror does not push the rest of the
// machine out of the page cache.
class ContentReader {
public:
    ContentReader(int rootFd, const std::vector<ContentFile>& files, ChunkChannel& channel,
                  std::size_t chunkSize, const std::atomic<std::size_t>& abandoned)
        : rootFd_(rootFd), files_(files), channel_(channel), chunkSize_(chunkSize),
          abandoned_(abandoned) {}

    // Runs to the end of the list, or until `stop`. With `idle`, the thread's reads go to the
    // I/O scheduler's idle class.
    void Run(std::stop_token stop, bool idle);

private:
    // Returns false when stopped.
    bool ReadFile(std::size_t index, int dirFd, const char* name, std::stop_token& stop);
    // Reads up to `size` bytes at `offset`, as many as the file holds: bytes read, or -1.
    long Fill(int fd, std::byte* buffer, std::size_t size, off_t offset, bool& cold);
    void End(std::size_t index, std::optional<ContentFault> fault = std::nullopt, int error = 0) {
        channel_.Push({index, -1, 0, fault, error});
    }

    int rootFd_;
    const std::vector<ContentFile>& files_;
    ChunkChannel& channel_;
    std::size_t chunkSize_;
    const std::atomic<std::size_t>& abandoned_;
};

// Puts the calling thread's I/O in the idle scheduling class; false when the system refuses.
bool SetIdleIoPriority();

}  // namespace sylke
