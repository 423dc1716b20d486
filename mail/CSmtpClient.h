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
#include "mail/smtp_capabilities.h"
#include "mail/smtp_error.h"

namespace sylke {

// The header never grows past this; a longer one is refused rather than cut.
inline constexpr std::size_t kMaxHeaderLength = 16384;

// How the connection is protected: not at all (HELO, as relays on a local network take
// it), STARTTLS after EHLO (submission, 587), or TLS from the first byte (465).
enum class SmtpTls { kNone, kStartTls, kImplicit };

// One HTML mail (with a plain-text alternative when given) and the SMTP connection that
// delivers it. Failures are told to the caller as false and a typed Error; the client
// writes nothing on standard output or error.
class CSmtpClient {
  public:
    CSmtpClient() = default;
    ~CSmtpClient();
    CSmtpClient(const CSmtpClient&) = delete;
    CSmtpClient& operator=(const CSmtpClient&) = delete;

    // The envelope sender: an address alone, checked (and its domain made ASCII) when sent.
    void SetSenderAddress(std::string_view address) { senderAddress_ = std::string(address); }
    // The From header: one mailbox, "Name <addr>" or "addr", checked when the header is made.
    void SetFrom(std::string_view from) { from_ = std::string(from); }
    void SetSubject(std::string_view subject) { subject_ = std::string(subject); }
    // The HTML report.
    void SetBody(std::string_view body) { body_ = std::string(body); }
    // A plain-text part: the mail becomes multipart/alternative, this part first.
    void SetTextBody(std::string_view text) { textBody_ = std::string(text); }
    void SetXMailer(std::string_view mailer) { xMailer_ = std::string(mailer); }
    void SetReplyTo(std::string_view replyTo) { replyTo_ = std::string(replyTo); }

    // Appends to the To list. False, and nothing added, when the address is not one
    // address alone (ParseMailbox) or the name holds CR, LF or NUL.
    bool AddRecipient(std::string_view address, std::string_view name);
    void AddRecipient(const MailAddress& mailbox) { to_.emplace_back(mailbox); }

    std::vector<CMailRecipient>& ToList() { return to_; }
    std::vector<CMailRecipient>& CcList() { return cc_; }
    std::vector<CMailRecipient>& BccList() { return bcc_; }

    // The header from the current fields, ended by its empty line, folded; none (and
    // Error says why) when the To list is empty, when a text would break a header line,
    // when the From text is not one mailbox, or past kMaxHeaderLength.
    std::optional<std::string> FormatHeader();

    // Taken by the next Connect. With TLS the server's certificate must chain to an
    // authority of the system's store (or of caFile, when given, in its place) and name
    // the server as Connect is given it.
    void SetSecurity(SmtpTls tls, std::string caFile = {});
    // A user makes AUTH (PLAIN, else LOGIN) part of Connect; it needs TLS.
    void SetLogin(std::string user, std::string password);

    // port is in host byte order; 0 selects the usual port of the security: for none the
    // "mail" service, or 25 when the services data base has none; 587 for STARTTLS; 465
    // for TLS. Reads the caFile first. Waits for the greeting and says HELO, or EHLO with
    // TLS, a user, or an address that needs SMTPUTF8; then STARTTLS and EHLO again, then
    // AUTH. A socket that cannot be created at all raises std::system_error.
    bool Connect(const std::string& server, std::uint16_t port = 0);

    // A connected socket to the first address of the server that answers, or an invalid
    // one. Throws std::system_error when no socket can be created.
    UniqueSocket OpenSocket(const std::string& server, std::uint16_t port);

    bool IsConnected() const { return connected_; }

    // One whole transaction: MAIL FROM, RCPT TO for every recipient, DATA, the header and
    // the quoted-printable body. True only when the server accepted the message.
    bool SendMail();

    // QUIT, then the connection is closed.
    bool Disconnect();

    // Why the last Connect or SendMail failed.
    const SmtpError& Error() const { return error_; }
    // The same on one line in the user's words, with the server's reply when there is one.
    // Never holds the password.
    std::string LastError() const { return DescribeSmtpError(error_); }

    void SetTimeouts(const SmtpTimeouts& timeouts) { timeouts_ = timeouts; }

  private:
    // Sends the command (if any) and reads its reply. Any failure ends the connection.
    bool Exchange(std::string_view command, std::chrono::milliseconds timeout,
                  std::initializer_list<int> accepted, SmtpStep step);
    // EHLO, keeping what the server offers.
    bool Hello(const std::string& literal);
    bool ReadyToConnect(const std::string& server);
    bool UpgradeToTls(const std::string& server, const std::string& literal);
    bool StartTls(const std::string& server);
    // The greeting, or after a silence the answer to a TLS handshake on a second
    // connection: a port where TLS speaks first is named at once, whatever its number.
    SmtpReply ReadGreeting(std::chrono::milliseconds timeout);
    bool PortAnswersTls();
    // A server's text as it may be shown: the login masked.
    std::string Masked(std::string_view serverText) const;
    std::uint16_t PortFor(std::uint16_t port) const;
    bool Authenticate();
    // The steps of SendMail. The sender as MAIL FROM names it, once it and every recipient
    // pass the address parser.
    std::optional<ParsedMailbox> CheckedSender();
    // The first address of the envelope or the header that needs SMTPUTF8.
    std::string FirstUtf8Address(const ParsedMailbox& sender) const;
    // RCPT TO for each recipient; false when none was accepted or the dialogue broke.
    bool Recipients(std::vector<RefusedRecipient>& refused, std::string& accepted);
    // DATA, the message text and its end, under a deadline that grows with its size.
    bool SendText(const std::string& header);
    // Records the failure; the connection, if any, is left as it is.
    void Fail(SmtpErrorKind kind, std::string detail = {}, int error = 0);
    // True when a local part of the envelope or the header needs SMTPUTF8.
    bool NeedsUtf8() const;
    std::string ComposeBody() const;
    // After a refusal: QUIT while the peer still listens, then close.
    void QuitAndClose(bool readReply);
    void Close();

    bool connected_ = false;
    std::optional<std::string> senderAddress_;
    std::optional<std::string> from_;
    std::optional<std::string> subject_;
    std::optional<std::string> body_;
    std::optional<std::string> textBody_;
    std::optional<std::string> xMailer_;
    std::optional<std::string> replyTo_;
    std::optional<SmtpConnection> connection_;
    SmtpTls tls_ = SmtpTls::kNone;
    std::string caFile_;
    // The authorities read from caFile_ by Connect; the handshake trusts exactly these.
    std::string caPem_;
    std::string server_;
    std::string user_;
    std::string password_;
    // What the last EHLO reply offered; nothing before one, or after a HELO.
    SmtpCapabilities capabilities_;
    SmtpError error_;
    // "host port N", for the failures that name where the client went.
    std::string where_;
    std::uint16_t port_ = 0;
    std::vector<CMailRecipient> to_;
    std::vector<CMailRecipient> cc_;
    std::vector<CMailRecipient> bcc_;
    SmtpTimeouts timeouts_;
};

}  // namespace sylke
