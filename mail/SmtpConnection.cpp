/*
 * Moves SMTP text over a non-blocking socket, with every wait bounded by a deadline through poll.
 * Send and ReadReply write and read the socket directly until StartTls completes a handshake and
 * installs tls_; after that both go through the TLS session, whose records are carried by SendRaw
 * and ReceiveRaw. Bytes read past the end of one reply stay in input_ for the next ReadReply. The
 * two Looks… helpers classify a peer's first bytes, so callers can tell a port speaking clear SMTP
 * from one expecting TLS.
 */
#include "mail/SmtpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace sylke {

namespace {

using Clock = std::chrono::steady_clock;

// 1 when the descriptor is ready, 0 at the deadline, -1 on error (errno set).
int WaitUntil(int fd, short events, Clock::time_point deadline) {
    // Interrupted polls are retried, and the time left is worked out again on each pass, so a
    // signal never extends the deadline.
    for (;;) {
        // Rounding up means 0.4 ms left waits 1 ms instead of 0. Once the deadline has passed,
        // poll is called with 0, so it only reports what is ready right now.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready;
    }
}

}  // namespace

// "250-" and "554 " match. "250" is too short, and "150 " fails because only codes 2xx to 5xx
// count.
bool LooksLikeSmtpReply(std::string_view bytes) {
    return bytes.size() >= 4 && bytes[0] >= '2' && bytes[0] <= '5' && bytes[1] >= '0' &&
           bytes[1] <= '9' && bytes[2] >= '0' && bytes[2] <= '9' &&
           (bytes[3] == ' ' || bytes[3] == '-');
}

bool LooksLikeTlsRecord(std::string_view bytes) {
    // A record header: handshake (22) or alert (21), then the major version 3.
    return bytes.size() >= 2 && (bytes[0] == 0x16 || bytes[0] == 0x15) && bytes[1] == 0x03;
}

SmtpConnection::SmtpConnection(UniqueSocket socket) : socket_(std::move(socket)) {}

// Runs only once TLS is up and the socket is still open. MSG_DONTWAIT means a full send buffer
// drops the close_notify instead of blocking, and the result is ignored.
SmtpConnection::~SmtpConnection() {
    if (tls_ && socket_.IsValid()) {
        // A polite close_notify if the socket takes it at once; the server has said its
        // last word already.
        tls_->Shutdown();
        const std::string last = tls_->TakeOutput();
        if (!last.empty()) {
            [[maybe_unused]] const ssize_t sent =
                ::send(socket_.Get(), last.data(), last.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
}

int SmtpConnection::Send(std::string_view data, std::chrono::milliseconds timeout) {
    // One deadline for the whole text: a peer that takes a byte now and then does not
    // earn a fresh wait with each one.
    const auto deadline = Clock::now() + timeout;
    if (!tls_) {
        return SendRaw(data, deadline);
    }
    // When the session needs the peer's bytes before it can write, its pending output is flushed
    // and at least one chunk is read and fed in. Then the same data is written again, all under
    // the one deadline.
    TlsSession::Result result = tls_->Write(data);
    // The server may want to speak first (a renegotiation); its bytes are read for it.
    while (result == TlsSession::Result::kWantInput) {
        if (const int error = SendRaw(tls_->TakeOutput(), deadline); error != 0) {
            return error;
        }
        std::string raw;
        SmtpReply status;
        if (!ReceiveRaw(deadline, raw, status)) {
            // A silent peer maps to ETIMEDOUT; a closed socket or a read error maps to EPIPE.
            return status.status == SmtpReply::Status::kTimedOut ? ETIMEDOUT : EPIPE;
        }
        tls_->Feed(raw);
        result = tls_->Write(data);
    }
    if (result != TlsSession::Result::kDone) {
        return result == TlsSession::Result::kClosed ? EPIPE : EPROTO;
    }
    return SendRaw(tls_->TakeOutput(), deadline);
}

// Empty data returns 0 without polling, which matters when TakeOutput has nothing to send. A
// partial send drops the bytes already sent and waits for POLLOUT again.
int SmtpConnection::SendRaw(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        const int ready = WaitUntil(socket_.Get(), POLLOUT, deadline);
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        const ssize_t sent = ::send(socket_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return 0;
}

// The probe is given no CA text, and only the kind of answer is examined, so no certificate is
// checked. The answer goes into a local string, never into input_.
bool SmtpConnection::AnswersTlsHandshake(std::string_view serverName, Clock::time_point deadline) {
    TlsSession probe(serverName, {});
    if (!probe.IsValid() || probe.Handshake() != TlsSession::Result::kWantInput ||
        SendRaw(probe.TakeOutput(), deadline) != 0) {
        return false;
    }
    std::string answer;
    SmtpReply status;
    // Two bytes are needed for the record-header test; a peer that closes or stays silent before
    // then counts as not TLS.
    while (answer.size() < 2) {
        if (!ReceiveRaw(deadline, answer, status)) return false;
    }
    return LooksLikeTlsRecord(answer);
}

SmtpError SmtpConnection::StartTls(std::string_view serverName, const std::string& caPem,
                                   std::chrono::milliseconds timeout) {
    const auto failed = [](std::string why) {
        SmtpError error;
        error.kind = SmtpErrorKind::kTls;
        error.detail = std::move(why);
        return error;
    };
    // Each round sends whatever the session produced, stops when the handshake is done, and
    // otherwise reads one chunk and feeds it in.
    auto session = std::make_unique<TlsSession>(serverName, caPem);
    if (!session->IsValid()) {
        return failed(session->FailureText());
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const TlsSession::Result result = session->Handshake();
        if (result == TlsSession::Result::kFailed || result == TlsSession::Result::kClosed) {
            // The alert tells the server why (an unknown authority, a wrong name), rather
            // than a connection lost without a word.
            [[maybe_unused]] const int ignored =
                SendRaw(session->TakeOutput(), Clock::now() + std::chrono::seconds(1));
            return failed(session->FailureText());
        }
        // Output is flushed before the kDone check because the client's final handshake flight
        // must reach the server.
        if (SendRaw(session->TakeOutput(), deadline) != 0) {
            return failed("connexion perdue pendant la négociation TLS");
        }
        if (result == TlsSession::Result::kDone) {
            break;
        }
        std::string raw;
        SmtpReply status;
        if (!ReceiveRaw(deadline, raw, status)) {
            return failed(status.status == SmtpReply::Status::kTimedOut
                              ? "délai dépassé pendant la négociation TLS"
                              : "connexion fermée par le serveur pendant la négociation TLS");
        }
        if (LooksLikeSmtpReply(raw)) {
            // A greeting where a ServerHello belongs: the port speaks SMTP in clear.
            SmtpError error;
            error.kind = SmtpErrorKind::kPlainOnTlsPort;
            // Keeps only the greeting's first line, newline included. If no newline has arrived
            // yet, npos + 1 wraps to 0 and the reply is empty.
            error.reply = raw.substr(0, raw.find('\n') + 1);
            return error;
        }
        session->Feed(raw);
    }
    // tls_ is set only after success, so any failure leaves the connection as it was, unencrypted.
    tls_ = std::move(session);
    return {};
}

// Lines are taken from input_ until one marks the last line. For example, "250-a\r\n250 b\r\n"
// gives code 250, both lines, and kComplete. "250-a\r\n251 b\r\n" is kMalformed because the code
// changed. Anything after the last line stays in input_.
SmtpReply SmtpConnection::ReadReply(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    SmtpReply reply;
    std::size_t lines = 0;
    for (;;) {
        const std::size_t end = input_.find('\n');
        if (end != std::string::npos) {
            std::string_view line(input_.data(), end);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            const auto parsed = ParseReplyLine(line);
            // The 2 counts the CRLF, so a bare-LF line is measured as if it ended in CRLF.
            const bool tooLong = line.size() + 2 > kMaxReplyLineLength;
            reply.text.append(line).append("\r\n");
            if (!parsed || tooLong || (lines > 0 && parsed->code != reply.code) ||
                ++lines > kMaxReplyLines) {
                reply.status = SmtpReply::Status::kMalformed;
                return reply;
            }
            reply.code = parsed->code;
            input_.erase(0, end + 1);
            if (parsed->last) {
                reply.status = SmtpReply::Status::kComplete;
                return reply;
            }
            continue;
        }
        // With no newline yet and input_ already one short of the limit, no line can end within
        // kMaxReplyLineLength. The reply carries the first kMaxReplyLineLength bytes.
        if (input_.size() + 1 > kMaxReplyLineLength) {
            reply.text.append(input_.substr(0, kMaxReplyLineLength)).append("\r\n");
            reply.status = SmtpReply::Status::kMalformed;
            return reply;
        }
        // On failure ReceiveMore has already set the reply's status (timed out, closed, or read
        // error) and its errno.
        if (!ReceiveMore(deadline, reply)) {
            return reply;
        }
    }
}

bool SmtpConnection::ReceiveMore(Clock::time_point deadline, SmtpReply& reply) {
    if (!tls_) {
        return ReceiveRaw(deadline, input_, reply);
    }
    for (;;) {
        // Read can produce plain text from records already fed in without touching the socket, so
        // the socket is read only when the session asks for more input.
        switch (tls_->Read(input_)) {
            case TlsSession::Result::kDone:
                return true;
            case TlsSession::Result::kClosed:
                reply.status = SmtpReply::Status::kClosed;
                return false;
            case TlsSession::Result::kFailed:
                reply.status = SmtpReply::Status::kReadError;
                reply.error = EPROTO;
                return false;
            case TlsSession::Result::kWantInput:
                break;
        }
        // Reading may have produced an answer of its own (a key update).
        if (const std::string out = tls_->TakeOutput(); !out.empty()) {
            if (const int error = SendRaw(out, deadline); error != 0) {
                reply.status = SmtpReply::Status::kReadError;
                reply.error = error;
                return false;
            }
        }
        std::string raw;
        if (!ReceiveRaw(deadline, raw, reply)) {
            return false;
        }
        tls_->Feed(raw);
    }
}

// Each success appends at most one 4096-byte chunk. ECONNRESET is reported as kClosed, so a reset
// peer reads the same as an orderly close.
bool SmtpConnection::ReceiveRaw(Clock::time_point deadline, std::string& target, SmtpReply& reply) {
    for (;;) {
        const int ready = WaitUntil(socket_.Get(), POLLIN, deadline);
        if (ready < 0) {
            reply.status = SmtpReply::Status::kReadError;
            reply.error = errno;
            return false;
        }
        if (ready == 0) {
            reply.status = SmtpReply::Status::kTimedOut;
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
        if (got == 0) {
            reply.status = SmtpReply::Status::kClosed;
            return false;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            reply.status =
                errno == ECONNRESET ? SmtpReply::Status::kClosed : SmtpReply::Status::kReadError;
            reply.error = errno;
            return false;
        }
        target.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

// Gives the IPv4 or IPv6 address-literal form for EHLO. The result is empty when getsockname fails
// or the socket's family is neither IPv4 nor IPv6.
std::string SmtpConnection::LocalAddressLiteral() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(local);
        if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) != nullptr) {
            return std::string("[").append(text).append("]");
        }
    } else if (local.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(local);
        if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) != nullptr) {
            return std::string("[IPv6:").append(text).append("]");
        }
    }
    return {};
}

}  // namespace sylke
