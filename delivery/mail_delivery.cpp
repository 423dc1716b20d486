/*
 * Checks a report request's addresses and port, then hands the mail to CSmtpClient and turns its
 * result into a MailDelivery. The recipients, the sender and the port are all checked before the
 * client is built, so a bad value never opens a connection. Connect, SendMail and Disconnect run
 * in that order, and a thrown exception ends up in `failure` like any other error. `connected` is
 * reported on its own because the caller adds the mail footer to the report whenever the server
 * was reached, even if the mail was then refused.
 */
#include "delivery/mail_delivery.h"

#include <ctime>
#include <exception>

#include "core/report/report_html.h"
#include "mail/CSmtpClient.h"
#include "mail/mail_address.h"
#include "text/text.h"
#include "text/visible_text.h"

namespace sylke {
namespace {

// Maps the request's security setting onto the client's TLS mode; None, and any value the switch
// does not list, falls through to no TLS.
SmtpTls TlsOf(SmtpSecurity security) {
    switch (security) {
        case SmtpSecurity::StartTls:
            return SmtpTls::kStartTls;
        case SmtpSecurity::Tls:
            return SmtpTls::kImplicit;
        case SmtpSecurity::None:
            break;
    }
    return SmtpTls::kNone;
}

}  // namespace

MailDelivery MailReport(const ReportRequest& request, const std::string& html,
                        const std::string& plain, std::string_view subjectVerdict) {
    const MailOptions& options = request.mail;
    const std::string& from = request.from;
    // An empty From falls back to the fixed report address, which then serves both as the header
    // line and as the envelope sender.
    const std::string fromLine = from.empty() ? std::string(kReportSenderAddress) : from;
    MailDelivery result;
    // A typo never reaches the server.
    const ParsedMailboxList recipients = ParseMailboxList(request.email);
    const ParsedMailbox sender = ParseMailbox(fromLine);
    if (!recipients.error.empty()) {
        result.failure = "email invalide : " + recipients.error;
        return result;
    }
    if (!sender.mailbox) {
        result.failure = "from « " + VisibleText(from) + " » invalide : " + sender.error;
        return result;
    }
    // Checked here because the cast below would silently wrap a value such as 70000. A port of 0
    // passes, and the client then picks a default port for the chosen security.
    if (options.port < 0 || options.port > 65535) {
        result.failure = "port smtp invalide : " + std::to_string(options.port);
        return result;
    }
    CSmtpClient smtp;
    smtp.SetSecurity(TlsOf(options.security), options.caFile);
    smtp.SetLogin(options.user, options.password);
    smtp.SetFrom(fromLine);
    smtp.SetSenderAddress(sender.mailbox->Address());
    smtp.SetSubject("Rapport auto : " + FormatLocalTime(std::time(nullptr), "%d/%m/%Y") +
                    std::string(subjectVerdict));
    for (const MailAddress& recipient : recipients.mailboxes) smtp.AddRecipient(recipient);
    smtp.SetBody(html + MailFooter());
    smtp.SetTextBody(plain);
    try {
        if (smtp.Connect(request.smtpServer, static_cast<std::uint16_t>(options.port))) {
            result.connected = true;
            result.sent = smtp.SendMail();
        }
        // Filled whatever the outcome, from the client's recorded error; callers go by `sent`, not
        // by whether this is empty.
        result.failure = DescribeSmtpError(smtp.Error());
    } catch (const std::exception& e) {
        // The client's own recorded error is preferred, because it names the SMTP step, over the
        // exception's bare text.
        result.failure = smtp.Error() ? DescribeSmtpError(smtp.Error()) : e.what();
    }
    // A refused mail has already ended the connection (with its QUIT).
    if (smtp.IsConnected()) smtp.Disconnect();
    return result;
}

}  // namespace sylke
