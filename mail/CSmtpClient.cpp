#include "mail/CSmtpClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include "mail/diagnostic.h"
#include "mail/mail_header.h"
#include "mail/quoted_printable.h"

namespace sylke {

namespace {

constexpr std::uint16_t kDefaultSmtpPort = 25;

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
        joined += entry.GetText().value_or("");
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

}  // namespace

CSmtpClient::~CSmtpClient() {
    if (m_connected) {
        Disconnect();
    }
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
        header.append("FROM: ").append(*m_from).append("\r\n");
    }
    header.append("To: ").append(JoinRecipients(m_to)).append("\r\n");
    header.append("Cc: ").append(JoinRecipients(m_cc)).append("\r\n");
    if (m_subject) {
        header.append("Subject: ").append(*m_subject).append("\r\n");
    }
    if (m_xMailer) {
        header.append("X-Mailer: ").append(*m_xMailer).append("\r\n");
    }
    if (m_replyTo) {
        header.append("Reply-To: ").append(*m_replyTo).append("\r\n");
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
    const std::string service = std::to_string(port != 0 ? port : DefaultPort());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(server.c_str(), service.c_str(), &hints, &found) != 0) {
        return UniqueSocket();
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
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
            throw std::system_error(error, std::generic_category(), "socket");
        }
        int error = 0;
        if (::connect(socket.Get(), address->ai_addr, address->ai_addrlen) != 0) {
            error = errno == EINPROGRESS ? FinishConnect(socket.Get(), m_timeouts.connect) : errno;
        }
        if (error == 0) {
            return socket;
        }
    }
    return UniqueSocket();
}

bool CSmtpClient::Connect(const std::string& server, std::uint16_t port) {
    if (m_connected) {
        Disconnect();
    }
    Close();
    UniqueSocket socket;
    if (!server.empty() && !HasLineBreak(server)) {
        socket = OpenSocket(server, port);
    }
    if (!socket.IsValid()) {
        WriteDiagnostic("Invalid socket\r\n");
        return false;
    }
    m_connection.emplace(std::move(socket));
    if (!Exchange({}, m_timeouts.greeting, {220})) {
        return false;
    }
    // Servers refuse a HELO that names them; the client names itself by its address.
    std::string literal = m_connection->LocalAddressLiteral();
    if (literal.empty()) {
        literal = "localhost";
    }
    if (!Exchange("HELO " + literal + "\r\n", m_timeouts.helo, {250})) {
        return false;
    }
    m_connected = true;
    return true;
}

bool CSmtpClient::SendMail() {
    if (!m_senderAddress) {
        WriteDiagnostic("Please specifiy a sender email address\r\n");
        return false;
    }
    const std::optional<std::string> header = FormatHeader();
    if (!header) {
        WriteDiagnostic("Failed to format message header\r\n");
        return false;
    }
    if (HasLineBreak(*m_senderAddress) ||
        m_senderAddress->find_first_of("<>") != std::string::npos) {
        WriteDiagnostic("Invalid sender address\r\n");
        return false;
    }
    if (!m_connection) {
        WriteDiagnostic("Not connected to server!\r\n");
        return false;
    }
    if (!Exchange("MAIL FROM: <" + *m_senderAddress + ">\r\n", m_timeouts.mail, {250})) {
        return false;
    }
    for (const auto* list : {&m_to, &m_cc, &m_bcc}) {
        for (const CMailRecipient& entry : *list) {
            if (!Exchange("RCPT TO: <" + entry.GetAddress() + ">\r\n", m_timeouts.rcpt,
                          {250, 251})) {
                return false;
            }
        }
    }
    if (!Exchange("DATA\r\n", m_timeouts.data, {354})) {
        return false;
    }
    std::string content = DotStuff(*header + EncodeQuotedPrintable(m_body.value_or("")));
    if (!content.ends_with("\r\n")) {
        content += "\r\n";
    }
    content += ".\r\n";
    if (const int error = m_connection->Send(content, m_timeouts.dataBlock); error != 0) {
        WriteSendError(error);
        Close();
        return false;
    }
    return Exchange({}, m_timeouts.dataEnd, {250});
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
                           std::initializer_list<int> accepted) {
    if (!command.empty()) {
        if (const int error = m_connection->Send(command, timeout); error != 0) {
            WriteSendError(error);
            Close();
            return false;
        }
    }
    const SmtpReply reply = m_connection->ReadReply(timeout);
    switch (reply.status) {
        case SmtpReply::Status::kComplete:
            if (std::find(accepted.begin(), accepted.end(), reply.code) != accepted.end()) {
                return true;
            }
            WriteDiagnostic(reply.text);
            QuitAndClose(true);
            return false;
        case SmtpReply::Status::kMalformed:
            WriteDiagnostic(reply.text);
            WriteDiagnostic("Invalid server reply\r\n");
            // What follows in the stream cannot be trusted to answer QUIT.
            QuitAndClose(false);
            return false;
        case SmtpReply::Status::kClosed:
            WriteDiagnostic(reply.text);
            WriteDiagnostic("Connection closed by server\r\n");
            break;
        case SmtpReply::Status::kTimedOut:
            WriteDiagnostic(reply.text);
            WriteDiagnostic("Server reply timed out\r\n");
            break;
        case SmtpReply::Status::kReadError:
            WriteDiagnostic("Socket receive error: " + std::to_string(reply.error) + "\r\n");
            break;
    }
    Close();
    return false;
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
