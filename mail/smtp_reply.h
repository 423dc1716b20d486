#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sylke {

// RFC 5321 4.5.3.1.5: a reply line holds at most 512 octets, CR LF included.
inline constexpr std::size_t kMaxReplyLineLength = 512;
// A peer that keeps sending continuation lines is not a mail server; real replies
// (even EHLO lists) stay far below this.
inline constexpr std::size_t kMaxReplyLines = 100;

struct SmtpReplyLine {
    int code = 0;
    bool last = false;
};

// One reply line without its line end: three digits, then "-" when more lines follow,
// or " " and text (or nothing at all) on the last line. Anything else is none.
std::optional<SmtpReplyLine> ParseReplyLine(std::string_view line);

struct SmtpReply {
    enum class Status { kComplete, kClosed, kTimedOut, kMalformed, kReadError };

    Status status = Status::kComplete;
    int code = 0;
    // Every line received for this reply, each ended by CR LF.
    std::string text;
    // errno of a failed read.
    int error = 0;
};

}  // namespace sylke
