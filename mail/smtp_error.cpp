/*
 * Turns an SmtpError into one French line for the user. WordsOf gives each dialogue step a refusal
 * phrase and a short name shown in parentheses. DescribeSmtpError picks the wording by kind, using
 * detail, errno or the server's reply as that kind fills them. QuotedReply folds a multi-line
 * reply into one escaped line of bounded length.
 */
#include "mail/smtp_error.h"

#include <cerrno>
#include <system_error>

#include "text/visible_text.h"

namespace sylke {

namespace {

// A failure line quotes at most this much of a server's reply.
constexpr std::size_t kMaxQuotedReply = 300;

struct StepWords {
    const char* refused;
    const char* name;
};

// The return after the switch covers a value outside the listed steps, such as one cast from an
// integer.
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

// The generic category gives the standard text for an errno value such as ECONNREFUSED.
std::string ErrorText(int error) { return std::generic_category().message(error); }

}  // namespace

// Each line loses its CR and is escaped through VisibleText. A reply ending in CR LF leaves no
// empty last piece, as the loop stops once nothing remains.
std::string QuotedReply(std::string_view reply) {
    std::string line;
    while (!reply.empty()) {
        std::size_t end = reply.find('\n');
        std::string_view one = reply.substr(0, end);
        if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
        if (!line.empty()) line += " / ";
        line += VisibleText(one);
        if (end == std::string_view::npos) break;
        reply.remove_prefix(end + 1);
    }
    if (line.size() > kMaxQuotedReply) {
        // Cut before an escape or a character, never inside one.
        std::size_t cut = kMaxQuotedReply;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        const std::size_t escape = line.rfind('\\', cut);
        // A backslash fewer than four bytes before the cut is taken as the start of an escape the
        // cut would split, so the cut moves back to it; "..." then marks the cut.
        if (escape != std::string::npos && cut - escape < 4) cut = escape;
        line.resize(cut);
        line += "...";
    }
    return line;
}

std::string DescribeSmtpError(const SmtpError& e) {
    const StepWords words = WordsOf(e.step);
    const std::string step = std::string(" (") + words.name + ")";
    switch (e.kind) {
        case SmtpErrorKind::kNone:
            return {};
        case SmtpErrorKind::kNoSender:
            // The detail is appended only when present, so an unset sender reads without a
            // dangling colon.
            return "pas d'adresse d'expéditeur" + (e.detail.empty() ? "" : " : " + e.detail);
        case SmtpErrorKind::kNoRecipient:
            return "pas de destinataire valide";
        case SmtpErrorKind::kBadHeader:
            return "en-tête du message impossible à écrire : " + e.detail;
        case SmtpErrorKind::kBadServerName:
            return "nom de serveur smtp invalide";
        case SmtpErrorKind::kLoginWithoutTls:
            return "identifiant smtp donné sans chiffrement : choisir starttls ou tls";
        case SmtpErrorKind::kCaFile:
            return e.detail;
        case SmtpErrorKind::kResolve:
            return "serveur smtp introuvable : " + e.detail;
        case SmtpErrorKind::kSocket:
            return "pas de socket : " + ErrorText(e.error);
        case SmtpErrorKind::kConnect:
            // ECONNREFUSED and ETIMEDOUT get their own words; any other errno is quoted after the
            // server that detail names.
            if (e.error == ECONNREFUSED) return "connexion refusée par " + e.detail;
            if (e.error == ETIMEDOUT) return "délai de connexion dépassé vers " + e.detail;
            return "connexion impossible à " + e.detail + " (" + ErrorText(e.error) + ")";
        case SmtpErrorKind::kSend:
            if (e.error == ETIMEDOUT) {
                // For a send timeout, detail holds the time the send was given, shown as a
                // maximum.
                return "délai dépassé : le serveur ne prend pas l'envoi" + step +
                       (e.detail.empty() ? "" : " : " + e.detail + " au plus");
            }
            return std::string("erreur d'envoi") + step + " : " + ErrorText(e.error);
        case SmtpErrorKind::kReceive:
            return std::string("erreur de réception") + step + " : " + ErrorText(e.error);
        case SmtpErrorKind::kClosed:
            return "connexion fermée par le serveur" + step;
        case SmtpErrorKind::kTimeout:
            return "délai dépassé : pas de réponse du serveur" + step;
        case SmtpErrorKind::kRefused:
            // A refusal names the step through its own phrase and quotes the server's reply
            // instead of the step name.
            return std::string(words.refused) + " : " + QuotedReply(e.reply);
        case SmtpErrorKind::kMalformed:
            return "réponse invalide du serveur" + step + " : " + QuotedReply(e.reply);
        case SmtpErrorKind::kTls:
            return e.detail;
        case SmtpErrorKind::kNoStartTls:
            return "le serveur ne propose pas STARTTLS : rien n'a été envoyé en clair";
        case SmtpErrorKind::kNoAuth:
            return e.detail;
        case SmtpErrorKind::kPlainOnTlsPort:
            return e.detail +
                   " parle SMTP en clair, pas TLS : securite_smtp=starttls pour le "
                   "port 587 (ou aucune pour le 25), tls seulement pour le port 465";
        case SmtpErrorKind::kTlsOnPlainPort:
            return e.detail +
                   " attend TLS dès le premier octet : securite_smtp=tls pour le port "
                   "465 (starttls pour le port 587)";
        case SmtpErrorKind::kNoSmtpUtf8:
            // The address is escaped because its non-ASCII local part is exactly what this kind
            // reports.
            return "le serveur ne propose pas SMTPUTF8, nécessaire pour l'adresse " +
                   VisibleText(e.detail) + " : rien n'a été envoyé";
        case SmtpErrorKind::kRecipientsRefused: {
            std::string text =
                e.refused.size() == 1 ? "destinataire refusé : " : "destinataires refusés : ";
            for (const RefusedRecipient& r : e.refused) {
                // Comparing with the first element's address puts "; " only between entries. The
                // heading is singular or plural by count, and detail, when set, names who did
                // receive the mail.
                if (&r != &e.refused.front()) text += "; ";
                text += VisibleText(r.address) + " : " + QuotedReply(r.reply);
            }
            if (!e.detail.empty()) text += " (envoyé à " + VisibleText(e.detail) + ")";
            return text;
        }
    }
    return "erreur inconnue";
}

}  // namespace sylke
