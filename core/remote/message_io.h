#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "core/remote/remote_stream.h"

namespace sylke::wire {

// What reading the next message gave.
struct ReadResult {
    enum class Status { Message, End, Truncated, Malformed, Failed };
    Status status = Status::End;
    Message message{};
    std::string what{};  // Malformed: what was wrong
    int error = 0;       // Failed: the errno of the read

    bool Ok() const { return status == Status::Message; }
};

// Messages out of a byte source, one frame at a time, never holding more than one frame's
// bound beyond what was asked for.
class MessageInput {
  public:
    // Reads up to `size` bytes into `buffer`: how many, 0 at the end, or -1 with errno set.
    using Source = std::function<long(char* buffer, std::size_t size)>;
    explicit MessageInput(Source source) : source_(std::move(source)) {}

    // The magic that opens the remote's stream: Message (with a WalkEnd, unused) when it came,
    // Malformed when the stream begins with anything else.
    ReadResult Magic();
    ReadResult Next();
    // Bytes taken so far, the frames' and the magic's.
    std::uint64_t BytesRead() const { return taken_; }

  private:
    // Reads more; false at the end or on a failure, which `result` then says.
    bool Fill(ReadResult& result);

    Source source_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::uint64_t taken_ = 0;
};

// MessageInput on a descriptor, retrying on EINTR.
MessageInput::Source FdSource(int fd);

// Messages to a descriptor, gathered and written in large pieces; several threads may send.
// Once a write fails (the reader went away), everything later is dropped.
class MessageOutput {
  public:
    explicit MessageOutput(int fd) : fd_(fd) {}
    MessageOutput(const MessageOutput&) = delete;
    MessageOutput& operator=(const MessageOutput&) = delete;
    void Send(const Message& message);
    void SendMagic();
    // Writes what is gathered; false when a write failed, now or before.
    bool Flush();
    // Writes what is gathered when the last write is older than `age`: what comes slowly is
    // not held back, what comes fast goes in large pieces.
    bool FlushIfOlder(std::chrono::milliseconds age);
    bool Failed();
    std::uint64_t BytesWritten() const { return written_; }

  private:
    bool WriteOut();  // under mutex_

    int fd_;
    std::mutex mutex_;
    std::string pending_;
    bool failed_ = false;
    std::uint64_t written_ = 0;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
};

}  // namespace sylke::wire
