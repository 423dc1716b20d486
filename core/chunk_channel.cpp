/*
 * Keeps a fixed set of buffers that move between a reader and a comparer: the reader takes a free
 * buffer index, fills that buffer and pushes a chunk naming it, and the comparer pops chunks in
 * push order and releases their buffers. One mutex guards both the free list and the ready queue.
 * Each wait gives nullopt once its stop token is requested.
 */
#include "core/chunk_channel.h"

namespace sylke {

ChunkChannel::ChunkChannel(std::size_t buffers, std::size_t bufferSize) {
    for (std::size_t i = 0; i < buffers; ++i) {
        buffers_.push_back(std::make_unique_for_overwrite<std::byte[]>(bufferSize));
        free_.push_back(static_cast<int>(i));
    }
}

std::optional<int> ChunkChannel::TakeFree(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!freed_.wait(lock, stop, [&] { return !free_.empty(); })) return std::nullopt;
    const int index = free_.back();
    free_.pop_back();
    return index;
}

void ChunkChannel::Push(const Chunk& chunk) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(chunk);
    }
    pushed_.notify_one();
}

std::optional<Chunk> ChunkChannel::Pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!pushed_.wait(lock, stop, [&] { return !ready_.empty(); })) return std::nullopt;
    Chunk chunk = ready_.front();
    ready_.pop_front();
    return chunk;
}

void ChunkChannel::Release(int buffer) {
    // End-of-file chunks carry buffer -1, so releasing one of them does nothing.
    if (buffer < 0) return;
    {
        std::lock_guard lock(mutex_);
        free_.push_back(buffer);
    }
    freed_.notify_one();
}

}  // namespace sylke
