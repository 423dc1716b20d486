#include "mail/CSmtpClient.h"

#include <netdb.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <sstream>
#include <system_error>

#include "mail/base64.h"
#include "mail/ca_file.h"
#include "mail/credential_mask.h"
#include "mail/header_encoding.h"
#include "mail/mail_header.h"
#include "mail/quoted_printable.h"
#include "mail/utf8_text.h"
#include "mail/visible_text.h"

namespace sylke {

namespace {

constexpr std::uint16_t kDefaultSmtpPort = 25;
constexpr std::uint16_t kSubmissionPort = 587;
constexpr std::uint16_t kSubmissionsPort = 465;
// Quoted-printable text never holds "=_": no line of a part can pass for this.
constexpr const char* kBoundary = "=_sylke_alternative";

std::uint16_t DefaultPort() {
    // The reentrant lookup: the report worker is not the only thread of the program.
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (::getservbyname_r("mail", nullptr, &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr) {
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
    return kDefaultSmtpPort;
}

// Waits for a non-blocking connect to finish; 0 or the connection's error.
int FinishConnect(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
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

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper;
}

// The whole message text's allowance: a fixed part, and its size at the floor rate.
std::chrono::milliseconds TimeToSend(std::size_t bytes, const SmtpTimeouts& timeouts) {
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

CSmtpClient::~CSmtpClient() {
    if (m_connected) {
        Disconnect();
    }
    Cleanse(m_password);
}

void CSmtpClient::SetSecurity(SmtpTls tls, std::string caFile) {
    m_tls = tls;
    m_caFile = std::move(caFile);
}

void CSmtpClient::SetLogin(std::string user, std::string password) {
    Cleanse(m_password);
    m_user = std::move(user);
    m_password = std::move(password);
}

bool CSmtpClient::AddRecipient(std::string_view address, std::string_view name) {
    ParsedMailbox parsed = ParseMailbox(address);
    if (!parsed.mailbox || !parsed.mailbox->name.empty() || HasLineBreak(name)) {
        return false;
    }
    parsed.mailbox->name = std::string(name);
    m_to.emplace_back(std::move(*parsed.mailbox));
    return true;
}

std::optional<std::string> CSmtpClient::FormatHeader() {
    if (m_to.empty()) {
        Fail(SmtpErrorKind::kNoRecipient);
        return std::nullopt;
    }
    for (const auto* text : {&m_from, &m_subject, &m_xMailer, &m_replyTo}) {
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
    const auto listText = [](const std::vector<CMailRecipient>& list) {
        std::vector<std::string> words;
        for (const CMailRecipient& entry : list) {
            if (!words.empty()) words.back() += ',';
            const std::vector<std::string> mailbox = MailboxWords(entry.GetMailbox());
            words.insert(words.end(), mailbox.begin(), mailbox.end());
        }
        return words;
    };
    const std::time_t now = std::time(nullptr);
    std::string header;
    header.append("DATE: ").append(MailDate(now)).append("\r\n");
    header.append("Message-ID: ").append(MakeMessageId(now, LocalHostName())).append("\r\n");
    if (m_from) {
        const auto words = mailboxText(*m_from, "from");
        if (!words) return std::nullopt;
        header += FoldField("FROM", *words);
    }
    header += FoldField("To", listText(m_to));
    if (!m_cc.empty()) {
        header += FoldField("Cc", listText(m_cc));
    }
    if (m_subject) {
        header += FoldField("Subject", UnstructuredWords(*m_subject));
    }
    if (m_xMailer) {
        header += FoldField("X-Mailer", UnstructuredWords(*m_xMailer));
    }
    if (m_replyTo) {
        const auto words = mailboxText(*m_replyTo, "Reply-To");
        if (!words) return std::nullopt;
        header += FoldField("Reply-To", *words);
    }
    header += "MIME-Version: 1.0\r\n";
    if (m_textBody) {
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
    if (header.size() > kMaxHeaderLength) {
        Fail(SmtpErrorKind::kBadHeader, "en-tête de plus de " + std::to_string(kMaxHeaderLength) +
                                            " octets");
        return std::nullopt;
    }
    return header;
}

std::string CSmtpClient::ComposeBody() const {
    const std::string html = EncodeQuotedPrintable(ValidUtf8(m_body.value_or("")));
    if (!m_textBody) return html;
    std::string body;
    body.append("--").append(kBoundary).append(
        "\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    body.append(EncodeQuotedPrintable(ValidUtf8(*m_textBody))).append("\r\n");
    body.append("--").append(kBoundary).append(
        "\r\nContent-Type: text/html; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    body.append(html).append("\r\n");
    body.append("--").append(kBoundary).append("--\r\n");
    return body;
}

std::uint16_t CSmtpClient::PortFor(std::uint16_t port) const {
    if (port != 0) return port;
    return m_tls == SmtpTls::kStartTls   ? kSubmissionPort
           : m_tls == SmtpTls::kImplicit ? kSubmissionsPort
                                         : DefaultPort();
}

UniqueSocket CSmtpClient::OpenSocket(const std::string& server, std::uint16_t port) {
    port = PortFor(port);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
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
            throw std::system_error(error, std::generic_category(), "socket");
        }
        int error = 0;
        if (::connect(socket.Get(), address->ai_addr, address->ai_addrlen) != 0) {
            error = errno == EINPROGRESS ? FinishConnect(socket.Get(), m_timeouts.connect) : errno;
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
    if (m_senderAddress) {
        const ParsedMailbox sender = ParseMailbox(*m_senderAddress);
        if (sender.mailbox && sender.mailbox->NeedsUtf8()) return true;
    }
    if (m_from) {
        const ParsedMailbox from = ParseMailbox(*m_from);
        if (from.mailbox && from.mailbox->NeedsUtf8()) return true;
    }
    for (const auto* list : {&m_to, &m_cc, &m_bcc}) {
        for (const CMailRecipient& entry : *list) {
            if (entry.GetMailbox().NeedsUtf8()) return true;
        }
    }
    return false;
}

bool CSmtpClient::Connect(const std::string& server, std::uint16_t port) {
    if (m_connected) {
        Disconnect();
    }
    Close();
    m_error = {};
    m_extensions.clear();
    if (!m_user.empty() && m_tls == SmtpTls::kNone) {
        // The password would cross the network in clear.
        Fail(SmtpErrorKind::kLoginWithoutTls);
        return false;
    }
    if (server.empty() || HasLineBreak(server)) {
        Fail(SmtpErrorKind::kBadServerName);
        return false;
    }
    m_caPem.clear();
    if (m_tls != SmtpTls::kNone && !m_caFile.empty()) {
        // Said before a connection, not after STARTTLS was already sent.
        CaFile authorities = ReadCaFile(m_caFile);
        if (!authorities.error.empty()) {
            Fail(SmtpErrorKind::kCaFile, std::move(authorities.error));
            return false;
        }
        m_caPem = std::move(authorities.pem);
    }
    m_server = server;
    m_port = PortFor(port);
    m_where = VisibleText(server) + " port " + std::to_string(m_port);
    UniqueSocket socket = OpenSocket(server, port);
    if (!socket.IsValid()) {
        return false;
    }
    m_connection.emplace(std::move(socket));
    if (m_tls == SmtpTls::kImplicit && !StartTls(server)) {
        return false;
    }
    if (!Exchange({}, m_timeouts.greeting, {220}, SmtpStep::kGreeting)) {
        return false;
    }
    // Servers refuse a HELO that names them; the client names itself by its address.
    std::string literal = m_connection->LocalAddressLiteral();
    if (literal.empty()) {
        literal = "localhost";
    }
    // HELO where nothing needs an extension, as relays on a local network have it.
    if (m_tls == SmtpTls::kNone && m_user.empty() && !NeedsUtf8()) {
        if (!Exchange("HELO " + literal + "\r\n", m_timeouts.helo, {250}, SmtpStep::kHelo)) {
            return false;
        }
        m_connected = true;
        return true;
    }
    if (!Hello(literal)) {
        return false;
    }
    if (m_tls == SmtpTls::kStartTls) {
        if (!Offers("STARTTLS")) {
            // Never on in clear: the report and the password would travel readable.
            Fail(SmtpErrorKind::kNoStartTls);
            QuitAndClose(true);
            return false;
        }
        if (!Exchange("STARTTLS\r\n", m_timeouts.helo, {220}, SmtpStep::kStartTls)) {
            return false;
        }
        if (m_connection->HasPendingInput()) {
            // Text sent before the handshake would pass for replies made under TLS.
            Fail(SmtpErrorKind::kTls, "réponse inattendue du serveur avant la négociation TLS");
            Close();
            return false;
        }
        if (!StartTls(server) || !Hello(literal)) {
            return false;
        }
    }
    if (!m_user.empty() && !Authenticate()) {
        return false;
    }
    m_connected = true;
    return true;
}

bool CSmtpClient::Hello(const std::string& literal) {
    m_extensions.clear();
    return Exchange("EHLO " + literal + "\r\n", m_timeouts.helo, {250}, SmtpStep::kEhlo);
}

bool CSmtpClient::Offers(std::string_view keyword) const {
    return std::any_of(m_extensions.begin(), m_extensions.end(), [keyword](const std::string& e) {
        return e == keyword || e.starts_with(std::string(keyword) + " ") ||
               e.starts_with(std::string(keyword) + "=");
    });
}

bool CSmtpClient::StartTls(const std::string& server) {
    SmtpError failure = m_connection->StartTls(server, m_caPem, m_timeouts.tls);
    failure.reply = Masked(failure.reply);
    if (!failure) {
        return true;
    }
    if (failure.kind == SmtpErrorKind::kPlainOnTlsPort) failure.detail = "le port de " + m_where;
    m_error = std::move(failure);
    // Nothing more is said to a server that could not prove who it is.
    Close();
    return false;
}

bool CSmtpClient::Authenticate() {
    std::vector<std::string> mechanisms;
    for (const std::string& line : m_extensions) {
        if (line.starts_with("AUTH ") || line.starts_with("AUTH=")) {
            std::istringstream words(line.substr(5));
            for (std::string word; words >> word;) mechanisms.push_back(word);
        }
    }
    const auto offered = [&mechanisms](const char* name) {
        return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
    };
    if (offered("PLAIN")) {
        std::string secret = std::string(1, '\0') + m_user + '\0' + m_password;
        std::string command = "AUTH PLAIN " + EncodeBase64(secret) + "\r\n";
        Cleanse(secret);
        const bool accepted = Exchange(command, m_timeouts.helo, {235}, SmtpStep::kAuth);
        Cleanse(command);
        return accepted;
    }
    if (offered("LOGIN")) {
        if (!Exchange("AUTH LOGIN\r\n", m_timeouts.helo, {334}, SmtpStep::kAuth) ||
            !Exchange(EncodeBase64(m_user) + "\r\n", m_timeouts.helo, {334}, SmtpStep::kAuth)) {
            return false;
        }
        std::string command = EncodeBase64(m_password) + "\r\n";
        const bool accepted = Exchange(command, m_timeouts.helo, {235}, SmtpStep::kAuth);
        Cleanse(command);
        return accepted;
    }
    Fail(SmtpErrorKind::kNoAuth, m_extensions.empty() || !Offers("AUTH")
                                     ? "le serveur ne propose pas d'authentification"
                                     : "le serveur ne propose ni AUTH PLAIN ni AUTH LOGIN");
    QuitAndClose(true);
    return false;
}

bool CSmtpClient::SendMail() {
    m_error = {};
    if (!m_senderAddress) {
        Fail(SmtpErrorKind::kNoSender);
        return false;
    }
    const std::optional<std::string> header = FormatHeader();
    if (!header) {
        return false;
    }
    // An empty sender is the null reverse-path, "MAIL FROM: <>".
    const ParsedMailbox sender = m_senderAddress->empty() ? ParsedMailbox{MailAddress{}, {}}
                                                          : ParseMailbox(*m_senderAddress);
    if (!sender.mailbox || !sender.mailbox->name.empty()) {
        Fail(SmtpErrorKind::kNoSender, "« " + VisibleText(*m_senderAddress) + " » : " +
                                           (sender.mailbox ? "un nom en trop" : sender.error));
        return false;
    }
    for (const auto* list : {&m_to, &m_cc, &m_bcc}) {
        for (const CMailRecipient& entry : *list) {
            // An entry made by hand is held to what the parser lets through: nothing in it
            // may end the command early.
            if (!ParseMailbox(entry.GetAddress()).mailbox) {
                Fail(SmtpErrorKind::kNoRecipient);
                return false;
            }
        }
    }
    if (!m_connection) {
        Fail(SmtpErrorKind::kClosed);
        return false;
    }
    std::string utf8;
    if (NeedsUtf8()) {
        if (!Offers("SMTPUTF8")) {
            // Said before a word of the mail: the server could only refuse or mangle it.
            std::string address = sender.mailbox->NeedsUtf8() ? sender.mailbox->Address() : "";
            for (const auto* list : {&m_to, &m_cc, &m_bcc}) {
                for (const CMailRecipient& entry : *list) {
                    if (address.empty() && entry.GetMailbox().NeedsUtf8()) {
                        address = entry.GetAddress();
                    }
                }
            }
            if (address.empty() && m_from) address = *m_from;
            Fail(SmtpErrorKind::kNoSmtpUtf8, address);
            QuitAndClose(true);
            return false;
        }
        utf8 = " SMTPUTF8";
    }
    const std::string reversePath = m_senderAddress->empty() ? "" : sender.mailbox->Address();
    if (!Exchange("MAIL FROM: <" + reversePath + ">" + utf8 + "\r\n",
                  m_timeouts.mail, {250}, SmtpStep::kMail)) {
        return false;
    }
    // A refused recipient does not keep the mail from the others; it is named afterwards.
    std::vector<RefusedRecipient> refused;
    std::string accepted;
    for (const auto* list : {&m_to, &m_cc, &m_bcc}) {
        for (const CMailRecipient& entry : *list) {
            const std::string address = entry.GetAddress();
            if (!Exchange("RCPT TO: <" + address + ">\r\n", m_timeouts.rcpt, {250, 251},
                          SmtpStep::kRcpt)) {
                if (m_error.kind != SmtpErrorKind::kRefused) return false;
                refused.push_back({address, m_error.reply});
                m_error = {};
                continue;
            }
            accepted += (accepted.empty() ? "" : ", ") + address;
        }
    }
    if (accepted.empty()) {
        if (refused.size() == 1) {
            // The caller's line names the only recipient already.
            m_error.kind = SmtpErrorKind::kRefused;
            m_error.reply = refused.front().reply;
        } else {
            m_error.kind = SmtpErrorKind::kRecipientsRefused;
            m_error.refused = std::move(refused);
        }
        m_error.step = SmtpStep::kRcpt;
        QuitAndClose(true);
        return false;
    }
    if (!Exchange("DATA\r\n", m_timeouts.data, {354}, SmtpStep::kData)) {
        return false;
    }
    std::string content = DotStuff(*header + ComposeBody());
    if (!content.ends_with("\r\n")) {
        content += "\r\n";
    }
    content += ".\r\n";
    const std::chrono::milliseconds allowed = TimeToSend(content.size(), m_timeouts);
    if (const int error = m_connection->Send(content, allowed); error != 0) {
        m_error.step = SmtpStep::kData;
        std::string detail;
        if (error == ETIMEDOUT) {
            detail = std::to_string(content.size()) + " octets en " +
                     std::to_string(std::chrono::ceil<std::chrono::seconds>(allowed).count()) +
                     " s";
        }
        Fail(SmtpErrorKind::kSend, std::move(detail), error);
        Close();
        return false;
    }
    if (!Exchange({}, m_timeouts.dataEnd, {250}, SmtpStep::kEnd)) {
        return false;
    }
    if (!refused.empty()) {
        m_error.kind = SmtpErrorKind::kRecipientsRefused;
        m_error.step = SmtpStep::kRcpt;
        m_error.refused = std::move(refused);
        m_error.detail = accepted;
        return false;
    }
    return true;
}

bool CSmtpClient::Disconnect() {
    if (!m_connected) {
        return false;
    }
    if (m_connection->Send("QUIT\r\n", m_timeouts.quit) != 0) {
        Close();
        return false;
    }
    // The mail is delivered or not by now: the answer to QUIT changes nothing.
    m_connection->ReadReply(m_timeouts.quit);
    Close();
    return true;
}

bool CSmtpClient::Exchange(std::string_view command, std::chrono::milliseconds timeout,
                           std::initializer_list<int> accepted, SmtpStep step) {
    m_error.step = step;
    if (!command.empty()) {
        if (const int error = m_connection->Send(command, timeout); error != 0) {
            Fail(SmtpErrorKind::kSend, {}, error);
            Close();
            return false;
        }
    }
    const SmtpReply reply =
        step == SmtpStep::kGreeting ? ReadGreeting(timeout) : m_connection->ReadReply(timeout);
    m_error.reply = Masked(reply.text);
    if (step == SmtpStep::kGreeting && m_error.kind == SmtpErrorKind::kTlsOnPlainPort) {
        Close();
        return false;
    }
    switch (reply.status) {
        case SmtpReply::Status::kComplete:
            if (std::find(accepted.begin(), accepted.end(), reply.code) != accepted.end()) {
                if (step == SmtpStep::kEhlo) {
                    // The first line names the server; the others are its extensions.
                    std::istringstream lines(reply.text);
                    std::string line;
                    std::getline(lines, line);
                    while (std::getline(lines, line)) {
                        if (!line.empty() && line.back() == '\r') line.pop_back();
                        if (line.size() > 4) m_extensions.push_back(Upper(line.substr(4)));
                    }
                }
                m_error.reply.clear();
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
    Close();
    return false;
}

SmtpReply CSmtpClient::ReadGreeting(std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const bool mayProbe = m_tls != SmtpTls::kImplicit && timeout > m_timeouts.tlsPortSilence;
    SmtpReply reply = m_connection->ReadReply(mayProbe ? m_timeouts.tlsPortSilence : timeout);
    if (reply.status != SmtpReply::Status::kComplete &&
        (LooksLikeTlsRecord(m_connection->PendingInput()) || LooksLikeTlsRecord(reply.text))) {
        Fail(SmtpErrorKind::kTlsOnPlainPort, "le port de " + m_where);
        return reply;
    }
    if (!mayProbe || (reply.status != SmtpReply::Status::kTimedOut &&
                      reply.status != SmtpReply::Status::kClosed)) {
        return reply;
    }
    if (reply.text.empty() && !m_connection->HasPendingInput()) {
        // Silence, or a close without a word: what a port does that waits for a ClientHello.
        if (PortAnswersTls()) {
            Fail(SmtpErrorKind::kTlsOnPlainPort, "le port de " + m_where);
            return reply;
        }
    }
    if (reply.status == SmtpReply::Status::kClosed) return reply;
    // A slow greeter (a greeting pause against spam) has the rest of the RFC's wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        start + timeout - std::chrono::steady_clock::now());
    const std::string earlier = std::move(reply.text);
    reply = m_connection->ReadReply(std::max(left, std::chrono::milliseconds(0)));
    reply.text.insert(0, earlier);
    return reply;
}

bool CSmtpClient::PortAnswersTls() {
    const auto deadline = std::chrono::steady_clock::now() + m_timeouts.tlsProbe;
    const SmtpError kept = m_error;
    const SmtpTimeouts timeouts = m_timeouts;
    m_timeouts.connect = std::min(m_timeouts.connect, m_timeouts.tlsProbe);
    UniqueSocket socket;
    try {
        socket = OpenSocket(m_server, m_port);
    } catch (const std::system_error&) {
        // Only a hint is lost: the first connection goes on waiting for its greeting.
    }
    m_timeouts = timeouts;
    m_error = kept;
    if (!socket.IsValid()) return false;
    SmtpConnection probe(std::move(socket));
    return probe.AnswersTlsHandshake(m_server, deadline);
}

std::string CSmtpClient::Masked(std::string_view serverText) const {
    return MaskCredentials(serverText, m_user, m_password);
}

void CSmtpClient::Fail(SmtpErrorKind kind, std::string detail, int error) {
    m_error.kind = kind;
    m_error.detail = std::move(detail);
    m_error.error = error;
}

void CSmtpClient::QuitAndClose(bool readReply) {
    if (m_connection && m_connection->Send("QUIT\r\n", m_timeouts.quit) == 0 && readReply) {
        m_connection->ReadReply(m_timeouts.quit);
    }
    Close();
}

void CSmtpClient::Close() {
    m_connection.reset();
    m_connected = false;
}

}  // namespace sylke
