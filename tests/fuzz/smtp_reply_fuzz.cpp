// The SMTP reply reader on any bytes a peer may send: it ends (no wait past the closed
// connection), and a complete reply is a run of lines of one code, each within 512
// octets, at most 100 of them, the last with " " or nothing after its code.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "mail/SmtpConnection.h"
#include "mail/UniqueSocket.h"
#include "mail/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 60000) return 0;  // beyond what one socket buffer takes without a reader
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    sylke::UniqueSocket peer(ends[1]);
    sylke::SmtpConnection connection{sylke::UniqueSocket(ends[0])};
    if (::send(peer.Get(), bytes, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return 0;
    peer.Reset();
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    std::size_t consumed = 0;
    for (int replies = 0; replies < 1000; ++replies) {
        const sylke::SmtpReply reply = connection.ReadReply(std::chrono::seconds(5));
        FUZZ_CHECK(reply.status != sylke::SmtpReply::Status::kTimedOut,
                   "a closed peer ends the wait");
        if (reply.status != sylke::SmtpReply::Status::kComplete) break;
        FUZZ_CHECK(reply.code >= 0 && reply.code <= 999, "a three-digit code");
        std::size_t lines = 0;
        std::size_t start = 0;
        for (std::size_t end; (end = reply.text.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            const std::string_view line(reply.text.data() + start, end - start);
            ++lines;
            FUZZ_CHECK(line.size() + 2 <= sylke::kMaxReplyLineLength, "a line within 512");
            const auto parsed = sylke::ParseReplyLine(line);
            FUZZ_CHECK(parsed && parsed->code == reply.code, "every line has the reply's code");
            FUZZ_CHECK(parsed->last == (end + 2 == reply.text.size()), "only the last is last");
        }
        FUZZ_CHECK(start == reply.text.size() && lines >= 1, "whole lines");
        FUZZ_CHECK(lines <= sylke::kMaxReplyLines, "at most 100 lines");
        // Each line came from the input, with its own line end dropped.
        FUZZ_CHECK(reply.text.size() <= input.size() - consumed + lines, "nothing invented");
        consumed += reply.text.size() - lines;
    }
    return 0;
}
