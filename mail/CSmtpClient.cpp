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
#include "mail/diagnostic.h"
#include "mail/header_encoding.h"
#include "mail/mail_header.h"
#include "mail/quoted_printable.h"

namespace sylke {

namespace {

constexpr std::uint16_t kDefaultSmtpPort = 25;
constexpr std::uint16_t kSubmissionPort = 587;
constexpr std::uint16_t kSubmissionsPort = 465;
// A failure line quotes at most this much of a server's reply.
constexpr std::size_t kMaxQuotedReply = 300;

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

std::string JoinRecipients(const std::vector<CMailRecipient>& list) {
    std::string joined;
    for (const CMailRecipient& entry : list) {
        if (&entry != &list.front()) {
            joined += ',';
        }
        joined += EncodeMailboxText(entry.GetText().value_or(""));
    }
    return joined;
}

bool BreaksHeader(const std::optional<std::string>& text) { return text && HasLineBreak(*text); }

bool BreaksHeader(const std::vector<CMailRecipient>& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const CMailRecipient& entry) { return BreaksHeader(entry.GetText()); });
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

std::string ErrorText(int error) { return std::generic_category().message(error); }

// A server's reply on one line, without what could upset a terminal.
std::string OneLine(std::string_view reply) {
    std::string line;
    for (std::size_t i = 0; i < reply.size() && line.size() < kMaxQuotedReply; ++i) {
        const auto byte = static_cast<unsigned char>(reply[i]);
        if (byte == '\r') {
            continue;
        }
        if (byte == '\n') {
            if (i + 1 < reply.size()) line += " / ";
            continue;
        }
        line += byte < 32 || byte == 127 ? '?' : static_cast<char>(byte);
    }
    return line;
}

struct StepWords {
    const char* refused;
    const char* name;
};

StepWords WordsOf(SmtpStep step) {
    switch (step) {
        case SmtpStep::kGreeting:
            return {"service refusé par le serveur", "accueil"};
        case SmtpStep::kHelo:
            return {"HELO refusé", "HELO"};
        case SmtpStep::kEhlo:
            return {"EHLO refusé", "EHLO"};
        case SmtpStep::kStartTls:
            return {"STARTTLS refusé", "STARTTLS"};
        case SmtpStep::kAuth:
            return {"authentification refusée", "AUTH"};
        case SmtpStep::kMail:
            return {"expéditeur refusé", "MAIL FROM"};
        case SmtpStep::kRcpt:
            return {"destinataire refusé", "RCPT TO"};
        case SmtpStep::kData:
            return {"DATA refusé", "DATA"};
        case SmtpStep::kEnd:
            return {"message refusé", "fin du message"};
    }
    return {"refusé", "?"};
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper;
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
    if (address.empty() || HasLineBreak(address) || HasLineBreak(name) ||
        address.find_first_of("<>") != std::string_view::npos) {
        return false;
    }
    m_to.emplace_back(address, name);
    return true;
}

std::optional<std::string> CSmtpClient::FormatHeader() const {
    if (m_to.empty()) {
        WriteDiagnostic("Please add a message recipient!\r\n");
        return std::nullopt;
    }
    if (BreaksHeader(m_from) || BreaksHeader(m_subject) || BreaksHeader(m_xMailer) ||
        BreaksHeader(m_replyTo) || BreaksHeader(m_to) || BreaksHeader(m_cc)) {
        WriteDiagnostic("Line break in a header text\r\n");
        return std::nullopt;
    }
    const std::time_t now = std::time(nullptr);
    std::string header;
    header.append("DATE: ").append(MailDate(now)).append("\r\n");
    header.append("Message-ID: ").append(MakeMessageId(now, LocalHostName())).append("\r\n");
    if (m_from) {
        header.append("FROM: ").append(EncodeMailboxText(*m_from)).append("\r\n");
    }
    header.append("To: ").append(JoinRecipients(m_to)).append("\r\n");
    if (!m_cc.empty()) {
        header.append("Cc: ").append(JoinRecipients(m_cc)).append("\r\n");
    }
    if (m_subject) {
        header.append("Subject: ").append(EncodeHeaderText(*m_subject)).append("\r\n");
    }
    if (m_xMailer) {
        header.append("X-Mailer: ").append(EncodeHeaderText(*m_xMailer)).append("\r\n");
    }
    if (m_replyTo) {
        header.append("Reply-To: ").append(EncodeMailboxText(*m_replyTo)).append("\r\n");
    }
    header.append(
        "MIME-Version: 1.0\r\n"
        "Content-type: text/html; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n");
    if (header.size() > kMaxHeaderLength) {
        WriteDiagnostic("Message header too long\r\n");
        return std::nullopt;
    }
    return header;
}

UniqueSocket CSmtpClient::OpenSocket(const std::string& server, std::uint16_t port) {
    if (port == 0) {
        port = m_tls == SmtpTls::kStartTls   ? kSubmissionPort
               : m_tls == SmtpTls::kImplicit ? kSubmissionsPort
                                             : DefaultPort();
    }
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(server.c_str(), service.c_str(), &hints, &found);
        error != 0) {
        Fail("serveur smtp introuvable : " + server + " (" +
             (error == EAI_SYSTEM ? ErrorText(errno) : ::gai_strerror(error)) + ")");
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
            WriteDiagnostic("Invalid socket\r\n");
            Fail("pas de socket : " + ErrorText(error));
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
    const std::string where = server + " port " + service;
    switch (lastError) {
        case ECONNREFUSED:
            Fail("connexion refusée par " + where);
            break;
        case ETIMEDOUT:
            Fail("délai de connexion dépassé vers " + where);
            break;
        default:
            Fail("connexion impossible à " + where + " (" + ErrorText(lastError) + ")");
            break;
    }
    return UniqueSocket();
}

bool CSmtpClient::Connect(const std::string& server, std::uint16_t port) {
    if (m_connected) {
        Disconnect();
    }
    Close();
    m_lastError.clear();
    m_extensions.clear();
    if (!m_user.empty() && m_tls == SmtpTls::kNone) {
        // The password would cross the network in clear.
        WriteDiagnostic("Authentication needs TLS\r\n");
        Fail("identifiant smtp donné sans chiffrement : choisir starttls ou tls");
        return false;
    }
    UniqueSocket socket;
    if (!server.empty() && !HasLineBreak(server)) {
        socket = OpenSocket(server, port);
    } else {
        Fail("nom de serveur smtp invalide");
    }
    if (!socket.IsValid()) {
        WriteDiagnostic("Invalid socket\r\n");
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
    if (m_tls == SmtpTls::kNone && m_user.empty()) {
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
            WriteDiagnostic("STARTTLS not offered\r\n");
            Fail("le serveur ne propose pas STARTTLS : rien n'a été envoyé en clair");
            QuitAndClose(true);
            return false;
        }
        if (!Exchange("STARTTLS\r\n", m_timeouts.helo, {220}, SmtpStep::kStartTls)) {
            return false;
        }
        if (m_connection->HasPendingInput()) {
            // Text sent before the handshake would pass for replies made under TLS.
            WriteDiagnostic("Data after the STARTTLS reply\r\n");
            Fail("réponse inattendue du serveur avant la négociation TLS");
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
    const std::string failure = m_connection->StartTls(server, m_caFile, m_timeouts.tls);
    if (failure.empty()) {
        return true;
    }
    WriteDiagnostic("TLS failed\r\n");
    Fail(failure);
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
    WriteDiagnostic("No AUTH PLAIN or LOGIN offered\r\n");
    Fail(m_extensions.empty() || !Offers("AUTH")
             ? "le serveur ne propose pas d'authentification"
             : "le serveur ne propose ni AUTH PLAIN ni AUTH LOGIN");
    QuitAndClose(true);
    return false;
}

bool CSmtpClient::SendMail() {
    m_lastError.clear();
    if (!m_senderAddress) {
        WriteDiagnostic("Please specifiy a sender email address\r\n");
        Fail("pas d'adresse d'expéditeur");
        return false;
    }
    const std::optional<std::string> header = FormatHeader();
    if (!header) {
        WriteDiagnostic("Failed to format message header\r\n");
        Fail(m_to.empty() ? "pas de destinataire valide"
                          : "en-tête du message impossible à écrire");
        return false;
    }
    if (HasLineBreak(*m_senderAddress) ||
        m_senderAddress->find_first_of("<>") != std::string::npos) {
        WriteDiagnostic("Invalid sender address\r\n");
        Fail("adresse d'expéditeur invalide");
        return false;
    }
    if (!m_connection) {
        WriteDiagnostic("Not connected to server!\r\n");
        Fail("pas connecté au serveur smtp");
        return false;
    }
    if (!Exchange("MAIL FROM: <" + *m_senderAddress + ">\r\n", m_timeouts.mail, {250},
                  SmtpStep::kMail)) {
        return false;
    }
    for (const auto* list : {&m_to, &m_cc, &m_bcc}) {
        for (const CMailRecipient& entry : *list) {
            if (!Exchange("RCPT TO: <" + entry.GetAddress() + ">\r\n", m_timeouts.rcpt, {250, 251},
                          SmtpStep::kRcpt)) {
                return false;
            }
        }
    }
    if (!Exchange("DATA\r\n", m_timeouts.data, {354}, SmtpStep::kData)) {
        return false;
    }
    std::string content = DotStuff(*header + EncodeQuotedPrintable(m_body.value_or("")));
    if (!content.ends_with("\r\n")) {
        content += "\r\n";
    }
    content += ".\r\n";
    if (const int error = m_connection->Send(content, m_timeouts.dataBlock); error != 0) {
        WriteSendError(error);
        Fail("erreur d'envoi du message : " + ErrorText(error));
        Close();
        return false;
    }
    return Exchange({}, m_timeouts.dataEnd, {250}, SmtpStep::kEnd);
}

bool CSmtpClient::Disconnect() {
    if (!m_connected) {
        WriteDiagnostic("Not connected to server!\r\n");
        return false;
    }
    if (const int error = m_connection->Send("QUIT\r\n", m_timeouts.quit); error != 0) {
        WriteSendError(error);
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
    const StepWords words = WordsOf(step);
    if (!command.empty()) {
        if (const int error = m_connection->Send(command, timeout); error != 0) {
            WriteSendError(error);
            Fail(std::string("erreur d'envoi (") + words.name + ") : " + ErrorText(error));
            Close();
            return false;
        }
    }
    const SmtpReply reply = m_connection->ReadReply(timeout);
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
                return true;
            }
            WriteDiagnostic(reply.text);
            Fail(std::string(words.refused) + " : " + OneLine(reply.text));
            QuitAndClose(true);
            return false;
        case SmtpReply::Status::kMalformed:
            WriteDiagnostic(reply.text);
            WriteDiagnostic("Invalid server reply\r\n");
            Fail(std::string("réponse invalide du serveur (") + words.name +
                 ") : " + OneLine(reply.text));
            // What follows in the stream cannot be trusted to answer QUIT.
            QuitAndClose(false);
            return false;
        case SmtpReply::Status::kClosed:
            WriteDiagnostic(reply.text);
            WriteDiagnostic("Connection closed by server\r\n");
            Fail(std::string("connexion fermée par le serveur (") + words.name + ")");
            break;
        case SmtpReply::Status::kTimedOut:
            WriteDiagnostic(reply.text);
            WriteDiagnostic("Server reply timed out\r\n");
            Fail(std::string("délai dépassé : pas de réponse du serveur (") + words.name + ")");
            break;
        case SmtpReply::Status::kReadError:
            WriteDiagnostic("Socket receive error: " + std::to_string(reply.error) + "\r\n");
            Fail(std::string("erreur de réception (") + words.name +
                 ") : " + ErrorText(reply.error));
            break;
    }
    Close();
    return false;
}

void CSmtpClient::Fail(std::string reason) { m_lastError = std::move(reason); }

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
