/*
 * Sends one mail over SMTP through a chain of send-and-reply steps. Connect resolves the server
 * and opens a socket, trying each address in turn. It then starts TLS at once if TLS is implicit,
 * reads the greeting, and uses HELO or EHLO, then STARTTLS and AUTH, as the settings require.
 * SendMail builds and checks the header and addresses, then sends MAIL FROM, one RCPT per
 * recipient, and DATA with a quoted-printable body, plain or multipart. Every step goes through
 * Exchange, which records the step and the masked reply in `error_`, applies the reply codes the
 * step accepts, and closes the connection on any failure except a refused recipient. The calls
 * must come in the order setters, Connect, SendMail, Disconnect. Shared state is `connection_`,
 * `connected_` (set only once Connect succeeds), `capabilities_` (from the last EHLO) and
 * `error_`.
 */
#include "mail/CSmtpClient.h"

#include <netdb.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include "mail/base64.h"
#include "mail/ca_file.h"
#include "mail/credential_mask.h"
#include "mail/header_encoding.h"
#include "mail/mail_header.h"
#include "mail/quoted_printable.h"
#include "mail/utf8_text.h"
#include "text/visible_text.h"

namespace sylke {

namespace {

// The port PortFor falls back to when the services database has no "mail" entry.
constexpr std::uint16_t kDefaultSmtpPort = 25;
constexpr std::uint16_t kSubmissionPort = 587;
constexpr std::uint16_t kSubmissionsPort = 465;
// Quoted-printable text never holds "=_": no line of a part can pass for this.
constexpr const char* kBoundary = "=_sylke_alternative";

// The default port when neither STARTTLS nor implicit TLS is chosen: the "mail" service's port, or
// 25 when the lookup fails.
std::uint16_t DefaultPort() {
    // The reentrant lookup: the report worker is not the only thread of the program.
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (::getservbyname_r("mail", nullptr, &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr) {
        // s_port holds the port in network byte order, so it is turned back into host order here.
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
    return kDefaultSmtpPort;
}

// Waits for a non-blocking connect to finish; 0 or the connection's error.
int FinishConnect(int fd, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so a poll cut short by a signal and retried never stretches the
    // total wait beyond `timeout`.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up, so 0.4 ms still left polls for 1 ms instead of returning at once with a
        // timeout. A negative remainder polls with 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        // The socket becoming writable only means the connect finished; SO_ERROR tells whether it
        // succeeded (0) or why it failed.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return errno;
        }
        return error;
    }
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The whole message text's allowance: a fixed part, and its size at the floor rate.
std::chrono::milliseconds TimeToSend(std::size_t bytes, const SmtpTimeouts& timeouts) {
    // The rate is clamped to at least 1 so there is no division by zero. Splitting the sum avoids
    // multiplying a huge byte count by 1000. For example, 2500 bytes at 1000 bytes/s gives 2·1000
    // + 500·1000/1000 = 2500 ms, plus `dataBlock`.
    const std::size_t rate = std::max<std::size_t>(timeouts.dataFloorRate, 1);
    return timeouts.dataBlock +
           std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
               bytes / rate * 1000 + bytes % rate * 1000 / rate));
}

// Overwrites a text that held a secret before its storage goes back to the heap.
void Cleanse(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

// Says QUIT to a live connection before the socket goes, then wipes the password.
CSmtpClient::~CSmtpClient() {
    if (connected_) {
        Disconnect();
    }
    Cleanse(password_);
}

void CSmtpClient::SetSecurity(SmtpTls tls, std::string caFile) {
    tls_ = tls;
    caFile_ = std::move(caFile);
}

void CSmtpClient::SetLogin(std::string user, std::string password) {
    // The old password is wiped before its buffer is reused or freed by the move below.
    Cleanse(password_);
    user_ = std::move(user);
    password_ = std::move(password);
}

bool CSmtpClient::AddRecipient(std::string_view address, std::string_view name) {
    ParsedMailbox parsed = ParseMailbox(address);
    // Only a bare address is accepted here; a display name is taken from `name` alone, and a line
    // break in it is refused because it would start a new header line.
    if (!parsed.mailbox || !parsed.mailbox->name.empty() || HasLineBreak(name)) {
        return false;
    }
    parsed.mailbox->name = std::string(name);
    to_.emplace_back(std::move(*parsed.mailbox));
    return true;
}

// Returns the header block, ending with its blank line, or nullopt with `error_` set. Nothing is
// sent from here, so SendMail calls it before touching the connection.
std::optional<std::string> CSmtpClient::FormatHeader() {
    if (to_.empty()) {
        Fail(SmtpErrorKind::kNoRecipient);
        return std::nullopt;
    }
    // A CR or LF in any of these texts would let it add header fields of its own.
    for (const auto* text : {&from_, &subject_, &xMailer_, &replyTo_}) {
        if (*text && HasLineBreak(**text)) {
            Fail(SmtpErrorKind::kBadHeader, "saut de ligne dans un texte d'en-tête");
            return std::nullopt;
        }
    }
    const auto mailboxText = [this](const std::string& text,
                                    const char* field) -> std::optional<std::vector<std::string>> {
        const ParsedMailbox parsed = ParseMailbox(text);
        if (!parsed.mailbox) {
            Fail(SmtpErrorKind::kBadHeader,
                 std::string(field) + " « " + VisibleText(text) + " » : " + parsed.error);
            return std::nullopt;
        }
        return MailboxWords(*parsed.mailbox);
    };
    // Each mailbox after the first gets a comma on the previous mailbox's last word, so "a@x" and
    // "b@y" become one list that FoldField can break between words.
    const auto listText = [](const std::vector<CMailRecipient>& list) {
        std::vector<std::string> words;
        for (const CMailRecipient& entry : list) {
            if (!words.empty()) words.back() += ',';
            const std::vector<std::string> mailbox = MailboxWords(entry.GetMailbox());
            words.insert(words.end(), mailbox.begin(), mailbox.end());
        }
        return words;
    };
    // One timestamp feeds both the date field and the message id, so the two always agree.
    const std::time_t now = std::time(nullptr);
    std::string header;
    header.append("DATE: ").append(MailDate(now)).append("\r\n");
    header.append("Message-ID: ").append(MakeMessageId(now, LocalHostName())).append("\r\n");
    if (from_) {
        const auto words = mailboxText(*from_, "from");
        if (!words) return std::nullopt;
        header += FoldField("FROM", *words);
    }
    header += FoldField("To", listText(to_));
    if (!cc_.empty()) {
        header += FoldField("Cc", listText(cc_));
    }
    if (subject_) {
        header += FoldField("Subject", UnstructuredWords(*subject_));
    }
    if (xMailer_) {
        header += FoldField("X-Mailer", UnstructuredWords(*xMailer_));
    }
    if (replyTo_) {
        const auto words = mailboxText(*replyTo_, "Reply-To");
        if (!words) return std::nullopt;
        header += FoldField("Reply-To", *words);
    }
    header += "MIME-Version: 1.0\r\n";
    // The content type must match ComposeBody: multipart only when a plain-text body was set,
    // otherwise the HTML alone.
    if (textBody_) {
        // "=_" never occurs in quoted-printable text, so no part can end the mail early.
        header.append("Content-type: multipart/alternative; boundary=\"")
            .append(kBoundary)
            .append("\"\r\n");
    } else {
        header.append(
            "Content-type: text/html; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n");
    }
    header += "\r\n";
    // Measured on the whole header, blank line included, after folding.
    if (header.size() > kMaxHeaderLength) {
        Fail(SmtpErrorKind::kBadHeader,
             "en-tête de plus de " + std::to_string(kMaxHeaderLength) + " octets");
        return std::nullopt;
    }
    return header;
}

// Without a plain-text body this returns only the encoded HTML, as the text/html header announces.
// With one, the plain part comes before the HTML part, and the closing boundary ends with "--".
std::string CSmtpClient::ComposeBody() const {
    const std::string html = EncodeQuotedPrintable(ValidUtf8(body_.value_or("")));
    if (!textBody_) return html;
    std::string body;
    body.append("--").append(kBoundary).append(
        "\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    body.append(EncodeQuotedPrintable(ValidUtf8(*textBody_))).append("\r\n");
    body.append("--").append(kBoundary).append(
        "\r\nContent-Type: text/html; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    body.append(html).append("\r\n");
    body.append("--").append(kBoundary).append("--\r\n");
    return body;
}

// Port 0 means "default for the security chosen": 587 for STARTTLS, 465 for implicit TLS,
// otherwise DefaultPort. A non-zero port is returned unchanged, so calling this twice does no
// harm.
std::uint16_t CSmtpClient::PortFor(std::uint16_t port) const {
    if (port != 0) return port;
    return tls_ == SmtpTls::kStartTls   ? kSubmissionPort
           : tls_ == SmtpTls::kImplicit ? kSubmissionsPort
                                        : DefaultPort();
}

UniqueSocket CSmtpClient::OpenSocket(const std::string& server, std::uint16_t port) {
    port = PortFor(port);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always the numeric port, so no services lookup happens here.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(server.c_str(), service.c_str(), &hints, &found);
        error != 0) {
        Fail(SmtpErrorKind::kResolve,
             VisibleText(server) + " (" +
                 (error == EAI_SYSTEM ? std::generic_category().message(errno)
                                      : ::gai_strerror(error)) +
                 ")");
        return UniqueSocket();
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    int lastError = 0;
    // Addresses are tried in the order getaddrinfo returns them, and the first that connects wins.
    // When all of them fail, the error reported is the last address's.
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        UniqueSocket socket(::socket(address->ai_family,
                                     address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                     address->ai_protocol));
        if (!socket.IsValid()) {
            // A family this host does not run (IPv6 switched off) is no reason to give up.
            if (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT) {
                continue;
            }
            const int error = errno;
            Fail(SmtpErrorKind::kSocket, {}, error);
            // Any other socket failure is recorded in `error_` and also thrown; PortAnswersTls
            // catches it, while MailReport turns it into its failure text.
            throw std::system_error(error, std::generic_category(), "socket");
        }
        int error = 0;
        if (::connect(socket.Get(), address->ai_addr, address->ai_addrlen) != 0) {
            error = errno == EINPROGRESS ? FinishConnect(socket.Get(), timeouts_.connect) : errno;
        }
        if (error == 0) {
            return socket;
        }
        lastError = error;
    }
    Fail(SmtpErrorKind::kConnect, VisibleText(server) + " port " + service, lastError);
    return UniqueSocket();
}

bool CSmtpClient::NeedsUtf8() const {
    if (senderAddress_) {
        const ParsedMailbox sender = ParseMailbox(*senderAddress_);
        if (sender.mailbox && sender.mailbox->NeedsUtf8()) return true;
    }
    if (from_) {
        const ParsedMailbox from = ParseMailbox(*from_);
        if (from.mailbox && from.mailbox->NeedsUtf8()) return true;
    }
    for (const auto* list : {&to_, &cc_, &bcc_}) {
        for (const CMailRecipient& entry : *list) {
            if (entry.GetMailbox().NeedsUtf8()) return true;
        }
    }
    return false;
}

bool CSmtpClient::Connect(const std::string& server, std::uint16_t port) {
    if (connected_) {
        Disconnect();
    }
    // Also drops a connection left half made by an earlier failed Connect, which `connected_` does
    // not cover.
    Close();
    error_ = {};
    capabilities_ = {};
    if (!ReadyToConnect(server)) return false;
    server_ = server;
    port_ = PortFor(port);
    where_ = VisibleText(server) + " port " + std::to_string(port_);
    // The raw port is passed, and OpenSocket applies PortFor again; on the already-chosen port
    // that gives the same value.
    UniqueSocket socket = OpenSocket(server, port);
    if (!socket.IsValid()) {
        return false;
    }
    connection_.emplace(std::move(socket));
    // With implicit TLS the handshake comes before the greeting, so the greeting is read under
    // TLS.
    if (tls_ == SmtpTls::kImplicit && !StartTls(server)) {
        return false;
    }
    if (!Exchange({}, timeouts_.greeting, {220}, SmtpStep::kGreeting)) {
        return false;
    }
    // Servers refuse a HELO that names them; the client names itself by its address.
    std::string literal = connection_->LocalAddressLiteral();
    if (literal.empty()) {
        literal = "localhost";
    }
    // HELO where nothing needs an extension, as relays on a local network have it.
    if (tls_ == SmtpTls::kNone && user_.empty() && !NeedsUtf8()) {
        if (!Exchange("HELO " + literal + "\r\n", timeouts_.helo, {250}, SmtpStep::kHelo)) {
            return false;
        }
        connected_ = true;
        return true;
    }
    if (!Hello(literal)) {
        return false;
    }
    if (tls_ == SmtpTls::kStartTls && !UpgradeToTls(server, literal)) {
        return false;
    }
    if (!user_.empty() && !Authenticate()) {
        return false;
    }
    connected_ = true;
    return true;
}

// What can be told wrong before any connection: a login in clear, a name that is none, an
// authorities file that cannot be read (said now, not after STARTTLS was already sent).
bool CSmtpClient::ReadyToConnect(const std::string& server) {
    // Refused before any connection is made.
    if (!user_.empty() && tls_ == SmtpTls::kNone) {
        // The password would cross the network in clear.
        Fail(SmtpErrorKind::kLoginWithoutTls);
        return false;
    }
    if (server.empty() || HasLineBreak(server)) {
        Fail(SmtpErrorKind::kBadServerName);
        return false;
    }
    // Cleared on every attempt, so authorities read for an earlier connection are never used for
    // this one.
    caPem_.clear();
    if (tls_ != SmtpTls::kNone && !caFile_.empty()) {
        CaFile authorities = ReadCaFile(caFile_);
        if (!authorities.error.empty()) {
            Fail(SmtpErrorKind::kCaFile, std::move(authorities.error));
            return false;
        }
        caPem_ = std::move(authorities.pem);
    }
    return true;
}

// STARTTLS, then EHLO again under TLS.
bool CSmtpClient::UpgradeToTls(const std::string& server, const std::string& literal) {
    // `capabilities_` comes from the EHLO that Hello just sent in clear.
    if (!capabilities_.startTls) {
        // Never on in clear: the report and the password would travel readable.
        Fail(SmtpErrorKind::kNoStartTls);
        QuitAndClose(true);
        return false;
    }
    if (!Exchange("STARTTLS\r\n", timeouts_.helo, {220}, SmtpStep::kStartTls)) {
        return false;
    }
    // Any bytes already buffered after the 220 reply are refused rather than carried into the TLS
    // session.
    if (connection_->HasPendingInput()) {
        // Text sent before the handshake would pass for replies made under TLS.
        Fail(SmtpErrorKind::kTls, "réponse inattendue du serveur avant la négociation TLS");
        Close();
        return false;
    }
    // Hello clears the capabilities learned in clear and takes them again from the EHLO sent under
    // TLS.
    return StartTls(server) && Hello(literal);
}

bool CSmtpClient::Hello(const std::string& literal) {
    capabilities_ = {};
    return Exchange("EHLO " + literal + "\r\n", timeouts_.helo, {250}, SmtpStep::kEhlo);
}

bool CSmtpClient::StartTls(const std::string& server) {
    SmtpError failure = connection_->StartTls(server, caPem_, timeouts_.tls);
    // The reply is masked even on success, because the server may echo back a credential.
    failure.reply = Masked(failure.reply);
    if (!failure) {
        return true;
    }
    // A plain server on the TLS port is reported with the port it was reached on.
    if (failure.kind == SmtpErrorKind::kPlainOnTlsPort) failure.detail = "le port de " + where_;
    error_ = std::move(failure);
    // Nothing more is said to a server that could not prove who it is.
    Close();
    return false;
}

bool CSmtpClient::Authenticate() {
    if (capabilities_.OffersAuth("PLAIN")) {
        // PLAIN's secret is an empty authorization name, NUL, the user, NUL, the password, all
        // base64-encoded in one command. Both the secret and the command are wiped once used.
        std::string secret = std::string(1, '\0') + user_ + '\0' + password_;
        std::string command = "AUTH PLAIN " + EncodeBase64(secret) + "\r\n";
        Cleanse(secret);
        const bool accepted = Exchange(command, timeouts_.helo, {235}, SmtpStep::kAuth);
        Cleanse(command);
        return accepted;
    }
    if (capabilities_.OffersAuth("LOGIN")) {
        // LOGIN takes three exchanges: 334 for the command, 334 for the user, then 235 for the
        // password.
        if (!Exchange("AUTH LOGIN\r\n", timeouts_.helo, {334}, SmtpStep::kAuth) ||
            !Exchange(EncodeBase64(user_) + "\r\n", timeouts_.helo, {334}, SmtpStep::kAuth)) {
            return false;
        }
        std::string command = EncodeBase64(password_) + "\r\n";
        const bool accepted = Exchange(command, timeouts_.helo, {235}, SmtpStep::kAuth);
        Cleanse(command);
        return accepted;
    }
    Fail(SmtpErrorKind::kNoAuth, !capabilities_.auth
                                     ? "le serveur ne propose pas d'authentification"
                                     : "le serveur ne propose ni AUTH PLAIN ni AUTH LOGIN");
    // Gives up politely; a server that offers neither mechanism could never accept this login.
    QuitAndClose(true);
    return false;
}

// Precondition: `senderAddress_` is set, as SendMail checks first. Returns the parsed sender, or
// nullopt with `error_` set.
std::optional<ParsedMailbox> CSmtpClient::CheckedSender() {
    // An empty sender is the null reverse-path, "MAIL FROM: <>".
    ParsedMailbox sender =
        senderAddress_->empty() ? ParsedMailbox{MailAddress{}, {}} : ParseMailbox(*senderAddress_);
    if (!sender.mailbox || !sender.mailbox->name.empty()) {
        Fail(SmtpErrorKind::kNoSender, "« " + VisibleText(*senderAddress_) + " » : " +
                                           (sender.mailbox ? "un nom en trop" : sender.error));
        return std::nullopt;
    }
    for (const auto* list : {&to_, &cc_, &bcc_}) {
        for (const CMailRecipient& entry : *list) {
            // An entry made by hand is held to what the parser lets through: nothing in it
            // may end the command early.
            if (!ParseMailbox(entry.GetAddress()).mailbox) {
                Fail(SmtpErrorKind::kNoRecipient);
                return std::nullopt;
            }
        }
    }
    return sender;
}

// Names the first address that needs UTF-8, in the order sender, then To, Cc, Bcc. If none does,
// it returns `from_`, whose display name then needs it.
std::string CSmtpClient::FirstUtf8Address(const ParsedMailbox& sender) const {
    std::string address = sender.mailbox->NeedsUtf8() ? sender.mailbox->Address() : "";
    for (const auto* list : {&to_, &cc_, &bcc_}) {
        for (const CMailRecipient& entry : *list) {
            if (address.empty() && entry.GetMailbox().NeedsUtf8()) {
                address = entry.GetAddress();
            }
        }
    }
    if (address.empty() && from_) address = *from_;
    return address;
}

bool CSmtpClient::Recipients(std::vector<RefusedRecipient>& refused, std::string& accepted) {
    // A refused recipient does not keep the mail from the others; it is named afterwards.
    for (const auto* list : {&to_, &cc_, &bcc_}) {
        for (const CMailRecipient& entry : *list) {
            const std::string address = entry.GetAddress();
            if (!Exchange("RCPT TO: <" + address + ">\r\n", timeouts_.rcpt, {250, 251},
                          SmtpStep::kRcpt)) {
                // Any failure other than a refusal, such as a timeout or a closed connection, has
                // already closed the connection in Exchange, so the whole send stops.
                if (error_.kind != SmtpErrorKind::kRefused) return false;
                refused.push_back({address, error_.reply});
                // Cleared so that the next recipient and the later steps start without this
                // refusal's state.
                error_ = {};
                continue;
            }
            accepted += (accepted.empty() ? "" : ", ") + address;
        }
    }
    if (!accepted.empty()) return true;
    // No recipient was accepted, so the transaction is abandoned with QUIT. A single refusal keeps
    // its own server reply as the error.
    if (refused.size() == 1) {
        // The caller's line names the only recipient already.
        error_.kind = SmtpErrorKind::kRefused;
        error_.reply = refused.front().reply;
    } else {
        error_.kind = SmtpErrorKind::kRecipientsRefused;
        error_.refused = std::move(refused);
    }
    error_.step = SmtpStep::kRcpt;
    QuitAndClose(true);
    return false;
}

bool CSmtpClient::SendText(const std::string& header) {
    if (!Exchange("DATA\r\n", timeouts_.data, {354}, SmtpStep::kData)) {
        return false;
    }
    // DotStuff is applied to the whole text, header included, so no line of the mail can pass for
    // the closing ".".
    std::string content = DotStuff(header + ComposeBody());
    // The closing dot must start a line of its own.
    if (!content.ends_with("\r\n")) {
        content += "\r\n";
    }
    content += ".\r\n";
    // The wait grows with the message's size instead of being one fixed timeout for any size of
    // mail.
    const std::chrono::milliseconds allowed = TimeToSend(content.size(), timeouts_);
    if (const int error = connection_->Send(content, allowed); error != 0) {
        error_.step = SmtpStep::kData;
        std::string detail;
        // Only a timeout gets the size and the allowed seconds as detail; other errors keep just
        // the errno.
        if (error == ETIMEDOUT) {
            detail = std::to_string(content.size()) + " octets en " +
                     std::to_string(std::chrono::ceil<std::chrono::seconds>(allowed).count()) +
                     " s";
        }
        Fail(SmtpErrorKind::kSend, std::move(detail), error);
        Close();
        return false;
    }
    return Exchange({}, timeouts_.dataEnd, {250}, SmtpStep::kEnd);
}

bool CSmtpClient::SendMail() {
    // Cleared so that an error from Connect is not reported again for this send.
    error_ = {};
    if (!senderAddress_) {
        Fail(SmtpErrorKind::kNoSender);
        return false;
    }
    // The header and addresses are checked before the connection is looked at, so an input error
    // is reported even when Connect failed.
    const std::optional<std::string> header = FormatHeader();
    if (!header) {
        return false;
    }
    const std::optional<ParsedMailbox> sender = CheckedSender();
    if (!sender) {
        return false;
    }
    if (!connection_) {
        Fail(SmtpErrorKind::kClosed);
        return false;
    }
    std::string utf8;
    if (NeedsUtf8()) {
        // Without the SMTPUTF8 extension the server could only refuse or garble the mail, so it is
        // stopped before MAIL FROM.
        if (!capabilities_.smtpUtf8) {
            // Said before a word of the mail: the server could only refuse or mangle it.
            Fail(SmtpErrorKind::kNoSmtpUtf8, FirstUtf8Address(*sender));
            QuitAndClose(true);
            return false;
        }
        utf8 = " SMTPUTF8";
    }
    // An empty sender gives the null reverse-path "<>".
    const std::string reversePath = senderAddress_->empty() ? "" : sender->mailbox->Address();
    if (!Exchange("MAIL FROM: <" + reversePath + ">" + utf8 + "\r\n", timeouts_.mail, {250},
                  SmtpStep::kMail)) {
        return false;
    }
    std::vector<RefusedRecipient> refused;
    std::string accepted;
    if (!Recipients(refused, accepted) || !SendText(*header)) {
        return false;
    }
    // The mail went out to the accepted recipients, yet the call still returns false. `error_`
    // lists the refused recipients, and `detail` lists the ones that received it.
    if (!refused.empty()) {
        error_.kind = SmtpErrorKind::kRecipientsRefused;
        error_.step = SmtpStep::kRcpt;
        error_.refused = std::move(refused);
        error_.detail = accepted;
        return false;
    }
    return true;
}

bool CSmtpClient::Disconnect() {
    if (!connected_) {
        return false;
    }
    // A failed QUIT still closes, and returns false.
    if (connection_->Send("QUIT\r\n", timeouts_.quit) != 0) {
        Close();
        return false;
    }
    // The mail is delivered or not by now: the answer to QUIT changes nothing.
    connection_->ReadReply(timeouts_.quit);
    Close();
    return true;
}

bool CSmtpClient::Exchange(std::string_view command, std::chrono::milliseconds timeout,
                           std::initializer_list<int> accepted, SmtpStep step) {
    error_.step = step;
    // An empty command only reads a reply; this is used for the greeting and for the reply after
    // the message text.
    if (!command.empty()) {
        if (const int error = connection_->Send(command, timeout); error != 0) {
            Fail(SmtpErrorKind::kSend, {}, error);
            Close();
            return false;
        }
    }
    const SmtpReply reply =
        step == SmtpStep::kGreeting ? ReadGreeting(timeout) : connection_->ReadReply(timeout);
    // The masked reply stays in `error_` so that a failure can quote it; it is cleared below once
    // the reply is accepted.
    error_.reply = Masked(reply.text);
    // ReadGreeting may have found TLS bytes on the socket, which no SMTP reply can follow.
    if (step == SmtpStep::kGreeting && error_.kind == SmtpErrorKind::kTlsOnPlainPort) {
        Close();
        return false;
    }
    switch (reply.status) {
        case SmtpReply::Status::kComplete:
            if (std::find(accepted.begin(), accepted.end(), reply.code) != accepted.end()) {
                // Only an accepted EHLO reply sets the capabilities that UpgradeToTls,
                // Authenticate and SendMail test.
                if (step == SmtpStep::kEhlo) capabilities_ = ParseEhloReply(reply.text);
                error_.reply.clear();
                return true;
            }
            Fail(SmtpErrorKind::kRefused);
            // A refused recipient leaves the transaction open for the others.
            if (step != SmtpStep::kRcpt) QuitAndClose(true);
            return false;
        case SmtpReply::Status::kMalformed:
            Fail(SmtpErrorKind::kMalformed);
            // What follows in the stream cannot be trusted to answer QUIT.
            QuitAndClose(false);
            return false;
        case SmtpReply::Status::kClosed:
            Fail(SmtpErrorKind::kClosed);
            break;
        case SmtpReply::Status::kTimedOut:
            Fail(SmtpErrorKind::kTimeout);
            break;
        case SmtpReply::Status::kReadError:
            Fail(SmtpErrorKind::kReceive, {}, reply.error);
            break;
    }
    // A closed connection, a timeout or a read error ends the session without QUIT.
    Close();
    return false;
}

SmtpReply CSmtpClient::ReadGreeting(std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    // When the full timeout is longer than the silence window, the first read uses only that
    // window, which leaves time to probe the port for TLS.
    const bool mayProbe = tls_ != SmtpTls::kImplicit && timeout > timeouts_.tlsPortSilence;
    SmtpReply reply = connection_->ReadReply(mayProbe ? timeouts_.tlsPortSilence : timeout);
    // A partial reply that begins like a TLS record means this plain connection reached a TLS
    // port.
    if (reply.status != SmtpReply::Status::kComplete &&
        (LooksLikeTlsRecord(connection_->PendingInput()) || LooksLikeTlsRecord(reply.text))) {
        Fail(SmtpErrorKind::kTlsOnPlainPort, "le port de " + where_);
        return reply;
    }
    if (!mayProbe || (reply.status != SmtpReply::Status::kTimedOut &&
                      reply.status != SmtpReply::Status::kClosed)) {
        return reply;
    }
    // A port that says nothing, or closes without a byte, is tested with a second connection that
    // opens a TLS handshake.
    if (reply.text.empty() && !connection_->HasPendingInput()) {
        // Silence, or a close without a word: what a port does that waits for a ClientHello.
        if (PortAnswersTls()) {
            Fail(SmtpErrorKind::kTlsOnPlainPort, "le port de " + where_);
            return reply;
        }
    }
    // A closed connection has nothing more to read.
    if (reply.status == SmtpReply::Status::kClosed) return reply;
    // A slow greeter (a greeting pause against spam) has the rest of the RFC's wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        start + timeout - std::chrono::steady_clock::now());
    const std::string earlier = std::move(reply.text);
    reply = connection_->ReadReply(std::max(left, std::chrono::milliseconds(0)));
    reply.text.insert(0, earlier);
    return reply;
}

bool CSmtpClient::PortAnswersTls() {
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.tlsProbe;
    // OpenSocket records failures with Fail and uses `timeouts_.connect`, so both are saved here
    // and restored afterwards; the probe never changes the main connection's error or timeouts.
    const SmtpError kept = error_;
    const SmtpTimeouts timeouts = timeouts_;
    // The connect wait is capped so the probe cannot outlast its own deadline, which was fixed
    // before the connect started.
    timeouts_.connect = std::min(timeouts_.connect, timeouts_.tlsProbe);
    UniqueSocket socket;
    try {
        socket = OpenSocket(server_, port_);
    } catch (const std::system_error&) {
        // Only a hint is lost: the first connection goes on waiting for its greeting.
    }
    timeouts_ = timeouts;
    error_ = kept;
    if (!socket.IsValid()) return false;
    SmtpConnection probe(std::move(socket));
    return probe.AnswersTlsHandshake(server_, deadline);
}

// The login user and password are hidden in any server text kept for error reports.
std::string CSmtpClient::Masked(std::string_view serverText) const {
    return MaskCredentials(serverText, user_, password_);
}

// Overwrites the kind, detail and errno together, but leaves `step` and `reply` as they were.
void CSmtpClient::Fail(SmtpErrorKind kind, std::string detail, int error) {
    error_.kind = kind;
    error_.detail = std::move(detail);
    error_.error = error;
}

void CSmtpClient::QuitAndClose(bool readReply) {
    // A failed send of QUIT skips the read; `readReply` false also skips waiting for an answer
    // that cannot be trusted.
    if (connection_ && connection_->Send("QUIT\r\n", timeouts_.quit) == 0 && readReply) {
        connection_->ReadReply(timeouts_.quit);
    }
    Close();
}

// Drops the connection and marks it not connected; this is safe to call when nothing is open.
void CSmtpClient::Close() {
    connection_.reset();
    connected_ = false;
}

}  // namespace sylke
