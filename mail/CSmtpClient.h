#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/CMailRecipient.h"
#include "mail/SmtpConnection.h"
#include "mail/SmtpTimeouts.h"
#include "mail/UniqueSocket.h"

namespace sylke {

// The header never grows past this; a longer one is refused rather than cut.
inline constexpr std::size_t kMaxHeaderLength = 16384;

// One HTML mail and the SMTP connection that delivers it. Failures are told to the
// caller as false and explained on standard output.
class CSmtpClient {
  public:
    CSmtpClient() = default;
    ~CSmtpClient();
    CSmtpClient(const CSmtpClient&) = delete;
    CSmtpClient& operator=(const CSmtpClient&) = delete;

    void SetSenderAddress(std::string_view address) { m_senderAddress = std::string(address); }
    void SetFrom(std::string_view from) { m_from = std::string(from); }
    void SetSubject(std::string_view subject) { m_subject = std::string(subject); }
    void SetBody(std::string_view body) { m_body = std::string(body); }
    void SetXMailer(std::string_view mailer) { m_xMailer = std::string(mailer); }
    void SetReplyTo(std::string_view replyTo) { m_replyTo = std::string(replyTo); }

    // Appends to the To list. False, and nothing added, for an empty address, for a
    // name or address holding CR, LF or NUL, and for an address holding "<" or ">".
    bool AddRecipient(std::string_view address, std::string_view name);

    std::vector<CMailRecipient>& ToList() { return m_to; }
    std::vector<CMailRecipient>& CcList() { return m_cc; }
    std::vector<CMailRecipient>& BccList() { return m_bcc; }

    // The header from the current fields, ended by its empty line; none when the To
    // list is empty, when a text would break a header line, or past kMaxHeaderLength.
    std::optional<std::string> FormatHeader() const;

    // port is in host byte order; 0 selects the "mail" service, or 25 when the services
    // data base has none. Waits for the greeting and says HELO. A socket that cannot be
    // created at all raises std::system_error.
    bool Connect(const std::string& server, std::uint16_t port = 0);

    // A connected socket to the first address of the server that answers, or an invalid
    // one. Throws std::system_error when no socket can be created.
    UniqueSocket OpenSocket(const std::string& server, std::uint16_t port);

    bool IsConnected() const { return m_connected; }

    // One whole transaction: MAIL FROM, RCPT TO for every recipient, DATA, the header and
    // the quoted-printable body. True only when the server accepted the message.
    bool SendMail();

    // QUIT, then the connection is closed.
    bool Disconnect();

    const SmtpTimeouts& GetTimeouts() const { return m_timeouts; }
    void SetTimeouts(const SmtpTimeouts& timeouts) { m_timeouts = timeouts; }

  private:
    // Sends the command (if any) and reads its reply. Any failure ends the connection.
    bool Exchange(std::string_view command, std::chrono::milliseconds timeout,
                  std::initializer_list<int> accepted);
    // After a refusal: QUIT while the peer still listens, then close.
    void QuitAndClose(bool readReply);
    void Close();

    bool m_connected = false;
    std::optional<std::string> m_senderAddress;
    std::optional<std::string> m_from;
    std::optional<std::string> m_subject;
    std::optional<std::string> m_body;
    std::optional<std::string> m_xMailer;
    std::optional<std::string> m_replyTo;
    std::optional<SmtpConnection> m_connection;
    std::vector<CMailRecipient> m_to;
    std::vector<CMailRecipient> m_cc;
    std::vector<CMailRecipient> m_bcc;
    SmtpTimeouts m_timeouts;
};

}  // namespace sylke
