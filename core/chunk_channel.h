#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/content_result.h"

namespace sylke {

// One piece of a file handed from a reader to the comparer: data in one of the channel's
// buffers, or the end of the file (with its fault, if it could not be read to its end).
struct Chunk {
    std::size_t file = 0;    // index in the list of pairs
    int buffer = -1;         // -1: the end of the file
    std::size_t length = 0;  // bytes of data in the buffer
    std::optional<ContentFault> fault;
    int error = 0;
};

// Carries one side's chunks to the comparer. The reader runs ahead by as many buffers as the
// channel holds, so the disk never waits for the comparison; ends of files take no buffer.
class ChunkChannel {
public:
    ChunkChannel(std::size_t buffers, std::size_t bufferSize);

    std::byte* Buffer(int index) { return buffers_[static_cast<std::size_t>(index)].get(); }

    // Reader side: waits for a free buffer (nullopt when stopped), then hands a chunk over.
    std::optional<int> TakeFree(std::stop_token stop);
    void Push(const Chunk& chunk);

    // Comparer side: waits for the next chunk (nullopt when stopped), then gives its buffer back.
    std::optional<Chunk> Pop(std::stop_token stop);
    void Release(int buffer);

private:
    std::vector<std::unique_ptr<std::byte[]>> buffers_;
    std::mutex mutex_;
    std::condition_variable_any freed_, pushed_;
    std::vector<int> free_;
    std::deque<Chunk> ready_;
};

}  // namespace sylke
