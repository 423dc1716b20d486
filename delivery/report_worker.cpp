#include "delivery/report_worker.h"

#include "core/error_text.h"
#include "core/report/report_build.h"
#include "core/report/report_html.h"
#include "delivery/file_delivery.h"
#include "delivery/mail_delivery.h"
#include "text/text.h"
#include "text/visible_text.h"

namespace sylke {
namespace {

// A check that stops a step, or the whole worker: told in a box with messages, and always as
// trouble.
bool Refused(WorkerEvents& events, const char* text, bool showMessages) {
    events.Trouble(text);
    if (showMessages) events.ShowMessage(text, "Erreur", MessageIcon::Error);
    return false;
}

// Each file the content check could not read to its end, with its reason: the verdict names
// only the first, and a log must say which files a later run should look at.
void TellContentProblems(const ScanResult& scan, WorkerEvents& events) {
    if (!scan.content) return;
    for (const ContentProblem& p : scan.content->unreadable) {
        const std::string& root =
            p.side == ContentSide::Source ? scan.sourceRoot.path : scan.mirrorRoot.path;
        events.Trouble("contenu non comparé : " + root + (root.ends_with('/') ? "" : "/") + p.path +
                       " : " + FaultText(p));
    }
}

// The e-mail step. True when the server accepted the mail for every recipient; once a
// connection is made, the report gets the mail's footer.
bool MailStep(const ReportRequest& request, std::string& html, const BuiltReport& built,
              WorkerEvents& events, bool showMessages) {
    if (request.smtpServer.empty())
        return Refused(events, "Un serveur smtp doit etre précisé", showMessages);
    if (request.email.empty()) return Refused(events, "Un email doit etre précisé", showMessages);
    const MailDelivery mail = MailReport(request, html, built.plain, built.subjectVerdict);
    if (mail.connected) html += MailFooter();
    if (mail.sent) {
        if (showMessages)
            events.ShowMessage("Email bien envoye !", "Good for you", MessageIcon::None);
        return true;
    }
    // One line says why, whether or not the connection was made; the box is the window's.
    events.Trouble("Echec d'envoi du mail a " + VisibleText(request.email) + " par " +
                   VisibleText(request.smtpServer) + " : " + mail.failure);
    if (showMessages)
        events.ShowMessage("Echec d'envoi du mail !\n" + mail.failure,
                           ErrorCaptionWithRecipient(272, request.email), MessageIcon::Error);
    return false;
}

// The file step. True when the report file was written.
bool FileStep(const ReportRequest& request, std::string& html, WorkerEvents& events,
              bool showMessages) {
    if (request.fileName.empty())
        return Refused(events, "Un nom de fichier doit etre précisé", showMessages);
    const std::string name = ReportFileName(request.fileName);
    if (const int err = WriteReportFile(request.fileName, html); err != 0) {
        events.Trouble("Echec d'écriture du rapport " + name + " (" + ErrorText(err) + ")");
        // Without messages the trouble line says it all; a box would say it twice.
        if (showMessages)
            events.ShowMessage("Echec d'écriture du rapport !", name, MessageIcon::Error);
        return false;
    }
    if (showMessages)
        events.ShowMessage("Rapport créé\n" + AbsolutePath(name), name, MessageIcon::None);
    return true;
}

}  // namespace

ReportOutcome BuildAndDeliverReport(const ReportRequest& request, const ScanResult& scan,
                                    const WorkerAudience& audience) {
    WorkerEvents& events = *audience.events;
    const bool showMessages = audience.showMessages;
    // Said when the scan found it; nothing is delivered that would call it a comparison.
    if (scan.mirrorRoot.sameAsSource) {
        if (showMessages)
            events.ShowMessage("le miroir est le dossier source lui-même : " + scan.mirrorRoot.path,
                               "Erreur", MessageIcon::Error);
        return {};
    }
    const bool nothingAtAll = scan.source.empty() && scan.mirror.empty() &&
                              scan.sourceRoot.files == 0 && scan.mirrorRoot.files == 0;
    if (nothingAtAll && showMessages) {
        events.ShowMessage("Aucun rapport a envoyer", "Erreur", MessageIcon::Error);
        return {};
    }
    if (!request.wantMail && !request.wantFile) {
        Refused(events, "Une sortie doit etre précisée (Fichier ou Email)", showMessages);
        return {};
    }

    // The lead is the unattended run's; a window's report begins with <html>.
    BuiltReport built = BuildReport(scan, request.memory, !showMessages);
    if (scan.sourceRoot.listed && scan.mirrorRoot.listed && !built.verdict.comparable)
        events.Trouble("rien à comparer : la source et le miroir sont vides");
    TellContentProblems(scan, events);

    ReportOutcome outcome{true, built.verdict.concordant, built.verdict.complete,
                          built.verdict.line};
    outcome.alarm = built.alarm;
    outcome.differingRows = built.differingRows;
    outcome.tree = built.verdict;
    std::string html = std::move(built.html);
    // Each step stands alone: a mail that cannot go does not keep the file from being written.
    if (request.wantMail && !MailStep(request, html, built, events, showMessages))
        outcome.delivered = false;
    if (request.wantFile && !FileStep(request, html, events, showMessages))
        outcome.delivered = false;
    return outcome;
}

}  // namespace sylke
