#pragma once

#include <string>
#include <vector>

namespace sylke {

// The steps of the dialogue, for the words of a failure.
enum class SmtpStep { kGreeting, kHelo, kEhlo, kStartTls, kAuth, kMail, kRcpt, kData, kEnd };

enum class SmtpErrorKind {
    kNone,
    kNoSender,           // no envelope sender set, or not an address
    kNoRecipient,        // the To list is empty
    kBadHeader,          // a header text cannot be written (detail says which)
    kBadServerName,      // empty, or a line break in it
    kLoginWithoutTls,    // a password would travel in clear
    kCaFile,             // ca_smtp missing, unreadable or not PEM (detail says why)
    kResolve,            // the server's name was not found (detail: the resolver's words)
    kSocket,             // no socket at all (error)
    kConnect,            // no connection (error: ECONNREFUSED, ETIMEDOUT, ...)
    kSend,               // a send failed (error; ETIMEDOUT: detail, the time it had)
    kReceive,            // a read failed (error)
    kClosed,             // the server closed the connection
    kTimeout,            // no reply in time
    kRefused,            // a reply code other than the expected ones (reply)
    kMalformed,          // a reply that is not SMTP (reply)
    kTls,                // the handshake or the verification failed (detail: why)
    kNoStartTls,         // STARTTLS asked, not offered
    kNoAuth,             // a login asked, no usable mechanism offered (detail)
    kPlainOnTlsPort,     // TLS asked, the server speaks SMTP in clear
    kTlsOnPlainPort,     // clear text asked, the server waits for TLS
    kNoSmtpUtf8,         // a local part past ASCII, the server without SMTPUTF8 (detail: it)
    kRecipientsRefused,  // some RCPT refused (refused; detail: who got it, if anyone)
};

struct RefusedRecipient {
    std::string address;
    std::string reply;
};

// Why a Connect or a SendMail failed: what happened, at which step, and the server's own
// reply. The caller words it once (DescribeSmtpError); the client says nothing itself.
struct SmtpError {
    SmtpErrorKind kind = SmtpErrorKind::kNone;
    SmtpStep step = SmtpStep::kGreeting;
    std::string reply;   // the server's reply as received, CR LF line ends
    std::string detail;  // the server and port, the file, TLS's reason, an address
    int error = 0;       // errno of a failed system call
    std::vector<RefusedRecipient> refused;

    explicit operator bool() const { return kind != SmtpErrorKind::kNone; }
};

// The failure on one line, in the user's words, the server's reply quoted with its control
// characters and stray bytes escaped. Never holds a password: no error carries one.
std::string DescribeSmtpError(const SmtpError& error);

// A server's reply on one line: lines joined by " / ", escaped, cut at a few hundred bytes.
std::string QuotedReply(std::string_view reply);

}  // namespace sylke
