#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "mail/TlsSession.h"
#include "mail/UniqueSocket.h"
#include "mail/smtp_error.h"
#include "mail/smtp_reply.h"

namespace sylke {

// The first bytes of a peer: "220 " or "554-" from a server speaking SMTP in clear, or a
// TLS record from one that waits for (or refuses) a handshake.
bool LooksLikeSmtpReply(std::string_view bytes);
bool LooksLikeTlsRecord(std::string_view bytes);

// One open connection to an SMTP server: whole sends and whole replies, each bounded
// in time, in clear or over TLS. The socket is non-blocking; every wait goes through poll.
class SmtpConnection {
  public:
    explicit SmtpConnection(UniqueSocket socket);
    ~SmtpConnection();
    SmtpConnection(SmtpConnection&&) = default;
    SmtpConnection& operator=(SmtpConnection&&) = default;

    // 0 when every byte went out within timeout, otherwise the errno of the failure
    // (ETIMEDOUT when the peer had not taken it all by then, EPROTO for TLS).
    int Send(std::string_view data, std::chrono::milliseconds timeout);

    // Reads one reply to its last line.
    SmtpReply ReadReply(std::chrono::milliseconds timeout);

    // The handshake on the open connection; from then on everything goes through TLS.
    // No error when it succeeded; kTls with why, or kPlainOnTlsPort when the server
    // answered in SMTP. After a failure only the TLS alert that says why is sent.
    SmtpError StartTls(std::string_view serverName, const std::string& caPem,
                       std::chrono::milliseconds timeout);

    // On a fresh connection that has heard nothing: sends a ClientHello and tells whether
    // the peer answers with a TLS record (a ServerHello or an alert) by the deadline.
    bool AnswersTlsHandshake(std::string_view serverName,
                             std::chrono::steady_clock::time_point deadline);

    // True when the server has sent bytes that no reply has taken yet.
    bool HasPendingInput() const { return !input_.empty(); }
    // Those bytes, for a caller that wants to know what kind of peer sent them.
    std::string_view PendingInput() const { return input_; }

    // The local end as an address literal: "[192.0.2.1]" or "[IPv6:2001:db8::1]".
    std::string LocalAddressLiteral() const;

  private:
    using Clock = std::chrono::steady_clock;

    int SendRaw(std::string_view data, Clock::time_point deadline);
    // Appends what the socket has to `target`; false with the reply's status set when
    // nothing came.
    bool ReceiveRaw(Clock::time_point deadline, std::string& target, SmtpReply& reply);
    // Appends at least one byte of the server's text to input_.
    bool ReceiveMore(Clock::time_point deadline, SmtpReply& reply);

    UniqueSocket socket_;
    std::unique_ptr<TlsSession> tls_;
    // Bytes received beyond the reply last returned.
    std::string input_;
};

}  // namespace sylke
