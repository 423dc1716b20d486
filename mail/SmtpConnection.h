#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "mail/UniqueSocket.h"
#include "mail/smtp_reply.h"

namespace sylke {

// One open connection to an SMTP server: whole sends and whole replies, each bounded
// in time. The socket is non-blocking; every wait goes through poll.
class SmtpConnection {
  public:
    explicit SmtpConnection(UniqueSocket socket);

    // 0 when every byte went out, otherwise the errno of the failure
    // (ETIMEDOUT when the peer took nothing for a whole time-out).
    int Send(std::string_view data, std::chrono::milliseconds timeout);

    // Reads one reply to its last line.
    SmtpReply ReadReply(std::chrono::milliseconds timeout);

    // The local end as an address literal: "[192.0.2.1]" or "[IPv6:2001:db8::1]".
    std::string LocalAddressLiteral() const;

  private:
    UniqueSocket m_socket;
    // Bytes received beyond the reply last returned.
    std::string m_input;
};

}  // namespace sylke
