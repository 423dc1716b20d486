/*
 * Frames messages over descriptors for the remote link. MessageInput keeps a single string buffer
 * and a read position start_. Next decodes from start_, and when a frame is incomplete, Fill
 * appends up to 64 KiB more from the source; Magic does the same for the stream's opening header.
 * MessageOutput appends encoded frames to pending_ under a mutex and writes them once 64 KiB have
 * gathered or on Flush. After a write fails it keeps failed_ set and drops every later send.
 */
#include "core/remote/message_io.h"

#include <unistd.h>

#include <cerrno>

namespace sylke::wire {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kWriteAt = 64 * 1024;

}  // namespace

MessageInput::Source FdSource(int fd) {
    return [fd](char* buffer, std::size_t size) -> long {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0 || errno != EINTR) return n;
        }
    };
}

bool MessageInput::Fill(ReadResult& result) {
    // Consumed bytes are erased only once they make up at least half the buffer, so the bytes
    // moved are never more than the bytes dropped. With 70 KiB held and start_ at 40 KiB, the
    // first 40 KiB go.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t had = buffer_.size();
    // The buffer grows by a full piece for the read, then shrinks back to what actually arrived.
    buffer_.resize(had + kReadPiece);
    const long n = source_(buffer_.data() + had, kReadPiece);
    buffer_.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) return true;
    if (n < 0) {
        result.status = ReadResult::Status::Failed;
        result.error = errno;
    } else {
        // A zero read is a clean End only when every held byte was consumed. Otherwise a frame was
        // cut off, which is Truncated.
        result.status =
            start_ == buffer_.size() ? ReadResult::Status::End : ReadResult::Status::Truncated;
    }
    return false;
}

ReadResult MessageInput::Magic() {
    ReadResult result;
    for (;;) {
        const std::string_view held = std::string_view(buffer_).substr(start_);
        const DecodeStatus status = CheckMagic(held);
        if (status == DecodeStatus::Done) {
            start_ += kMagic.size();
            taken_ += kMagic.size();
            result.status = ReadResult::Status::Message;
            return result;
        }
        if (status == DecodeStatus::Malformed) {
            result.status = ReadResult::Status::Malformed;
            result.what = "le flux ne commence pas par l'en-tête de sylke";
            return result;
        }
        if (!Fill(result)) {
            // A stream that ends before the magic, even an empty one, is Truncated, never a clean
            // end.
            if (result.status == ReadResult::Status::End)
                result.status = ReadResult::Status::Truncated;
            return result;
        }
    }
}

ReadResult MessageInput::Next() {
    ReadResult result;
    for (;;) {
        Decoded d = Decode(std::string_view(buffer_).substr(start_));
        if (d.status == DecodeStatus::Done) {
            start_ += d.used;
            taken_ += d.used;
            result.status = ReadResult::Status::Message;
            result.message = std::move(d.message);
            return result;
        }
        if (d.status == DecodeStatus::Malformed) {
            result.status = ReadResult::Status::Malformed;
            result.what = std::move(d.what);
            return result;
        }
        if (!Fill(result)) return result;
    }
}

void MessageOutput::Send(const Message& message) {
    const std::lock_guard lock(mutex_);
    if (failed_) return;
    Append(pending_, message);
    // Writing at the threshold keeps pending_ near kWriteAt plus one frame, whatever the rate of
    // sends.
    if (pending_.size() >= kWriteAt) WriteOut();
}

void MessageOutput::SendMagic() {
    const std::lock_guard lock(mutex_);
    // Appended without checking failed_, so the magic is expected to be the first thing sent.
    pending_.append(kMagic);
}

bool MessageOutput::Flush() {
    const std::lock_guard lock(mutex_);
    return WriteOut();
}

bool MessageOutput::FlushIfOlder(std::chrono::milliseconds age) {
    const std::lock_guard lock(mutex_);
    // A recent write means nothing is written now; the result only reports whether a write has
    // failed.
    if (std::chrono::steady_clock::now() - lastWrite_ < age) return !failed_;
    return WriteOut();
}

bool MessageOutput::Failed() {
    const std::lock_guard lock(mutex_);
    return failed_;
}

bool MessageOutput::WriteOut() {
    // The time is stamped even when nothing is pending, so an empty flush still restarts
    // FlushIfOlder's age.
    lastWrite_ = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (!failed_ && done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes also counts as a failure, so the loop cannot spin without progress.
        if (n <= 0) {
            failed_ = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += done;
    // pending_ is cleared even after a failure, so the bytes left unwritten are dropped.
    pending_.clear();
    return !failed_;
}

}  // namespace sylke::wire
