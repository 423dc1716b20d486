#include "core/fct.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control_ids.h"
#include "core/pairing.h"
#include "core/report_file.h"
#include "core/report_html.h"
#include "core/parallel_walk.h"
#include "core/text.h"
#include "mail/CSmtpClient.h"
#include "mail/mail_address.h"

namespace sylke {

std::int64_t GetFolderSize(const char* path, WalkObserver& statusWindow, bool showMessages,
                           std::stop_token stop) {
    if (path == nullptr) return 0;
    ParallelWalk walk(statusWindow, showMessages, std::move(stop));
    return walk.WalkPath(path);
}

namespace {

// Routes what the walk reports to the window, tagged with the scan's stop token so that
// nothing of a cancelled scan lands after the cancel.
class ScanObserver final : public WalkObserver {
public:
    ScanObserver(SylkeView& view, const std::stop_token& stop) : view_(view), stop_(stop) {}
    void FolderFinished(std::string_view path) override { view_.SetScanStatus(path, stop_); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        view_.ShowMessage(text, caption, icon);
    }
    void FolderUnreadable(std::string_view path, int error) override {
        view_.ReportTrouble("Dossier illisible, total incomplet : " + std::string(path) + " (" +
                            std::strerror(error) + ")");
    }

private:
    SylkeView& view_;
    const std::stop_token& stop_;
};

class DirStream {
public:
    explicit DirStream(DIR* dir) : dir_(dir) {}
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Names of the folders directly in `dir` (links to folders included), as unsigned bytes
// in ascending order, the order in which the report pairs them.
std::vector<std::string> FirstLevelFolders(DIR* dir) {
    std::vector<std::string> names;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            folder = ::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct RootSide {
    int controlId;
    ListingId listing;
    int line;
    bool captionNamesRoot;
};

void ListRoot(SylkeView& view, const RootSide& side, bool showMessages,
              const std::stop_token& stop) {
    std::string root = view.ControlText(side.controlId);
    const std::string typed = root;
    if (root.empty() || root.back() != '/') root += '/';

    // An empty field must not become "/", the whole file system.
    const int fd = typed.empty() ? (errno = ENOENT, -1)
                                 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DirStream dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
    if (dir.get() == nullptr) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (stop.stop_requested()) return;  // nothing of a cancelled scan is said afterwards
        view.ReportTrouble("Repertoire inexistant : " + typed + " (" + std::strerror(err) + ")");
        if (showMessages)
            view.ShowMessage("Repertoire inexistant !",
                             side.captionNamesRoot ? ErrorCaptionWithItem(side.line, typed)
                                                   : ErrorCaption(side.line),
                             MessageIcon::Error);
        return;
    }

    const std::vector<std::string> names = FirstLevelFolders(dir.get());
    ScanObserver observer(view, stop);
    ParallelWalk walk(observer, showMessages, stop);
    walk.WalkChildren(::dirfd(dir.get()), root, names, [&](std::size_t i, std::int64_t total) {
        std::string path = root + names[i];
        view.AppendRow(side.listing, ListingRow{path, SizeText(total)}, stop);
        view.SetScanStatus(path, stop);
    });
}

}  // namespace

int ScanThreadProc(WorkerParams* params, std::stop_token stop) {
    SylkeView& view = *params->pDlg;
    ListRoot(view, {IDC_SOURCE, ListingId::Source, 28, true}, params->bShowMessages != 0, stop);
    if (stop.stop_requested()) return 0;
    // The mirror's text is read only now: a change made during the source listing counts.
    ListRoot(view, {IDC_MIRROR, ListingId::Mirror, 78, false}, params->bShowMessages != 0, stop);
    if (stop.stop_requested()) return 0;
    view.SetScanStatus("Scan terminé", stop);
    return 0;
}

namespace {

SmtpTls TlsOf(SmtpSecurity security) {
    switch (security) {
        case SmtpSecurity::StartTls: return SmtpTls::kStartTls;
        case SmtpSecurity::Tls: return SmtpTls::kImplicit;
        case SmtpSecurity::None: break;
    }
    return SmtpTls::kNone;
}

// The e-mail step. Returns true when the mail was accepted by the server; appends the mail
// footer to the report once a connection is made. The subject ends with `verdict`, so that
// the outcome shows without opening the mail.
bool MailReport(SylkeView& view, CSmtpClient& smtp, std::string& report, const std::string& server,
                const std::string& email, const std::string& from, std::string_view verdict,
                bool showMessages) {
    const MailOptions options = view.SendOptions();
    smtp.SetSecurity(TlsOf(options.security), options.caFile);
    smtp.SetLogin(options.user, options.password);
    bool connected = false;
    std::string failure;
    if (options.port < 0 || options.port > 65535) {
        failure = "port smtp invalide : " + std::to_string(options.port);
    } else {
        try {
            connected = smtp.Connect(server, static_cast<std::uint16_t>(options.port));
            failure = smtp.LastError();
        } catch (const std::exception& e) {
            failure = smtp.LastError().empty() ? e.what() : smtp.LastError();
        }
    }
    bool sent = false;
    if (connected) {
        smtp.SetFrom(from);
        // Servers that check the sender's domain refuse the fixed address; the From text's own
        // address passes them.
        smtp.SetSenderAddress(EnvelopeAddressIn(from).value_or(kReportSenderAddress));
        smtp.SetSubject("Rapport auto : " + FormatLocalTime(std::time(nullptr), "%d/%m/%Y") +
                        std::string(verdict));
        report += MailFooter();
        // "Name <addr>" names the recipient; any other text goes to the server as typed.
        const std::optional<NamedAddress> mailbox =
            email.find('<') != std::string::npos ? SplitMailbox(email) : std::nullopt;
        if (mailbox && !mailbox->name.empty()) {
            smtp.AddRecipient(mailbox->address, mailbox->name + " ");
        } else {
            smtp.AddRecipient(mailbox ? mailbox->address : email, "");
        }
        smtp.SetBody(report);
        if (smtp.IsConnected()) {
            sent = smtp.SendMail();
            failure = smtp.LastError();
            // A refused mail has already ended the connection (with its QUIT).
            if (smtp.IsConnected()) smtp.Disconnect();
        }
    }
    if (sent) {
        if (showMessages) view.ShowMessage("Email bien envoye !", "Good for you", MessageIcon::None);
        return true;
    }
    // One line says why, whether or not the connection was made; the box is the window's.
    view.ReportTrouble("Echec d'envoi du mail ! a " + email + " par " + server + " : " + failure);
    if (showMessages) {
        view.ShowMessage("Echec d'envoi du mail !", ErrorCaptionWithRecipient(272, email),
                         MessageIcon::Error);
    }
    return false;
}

// The file step. Returns true when the report file was written.
bool WriteReport(SylkeView& view, std::string& report, bool showMessages) {
    std::string name = view.ControlText(IDC_FILE_NAME);
    if (name.find(".html") == std::string::npos) name += ".html";
    report += FileEnding(FormatLocalTime(std::time(nullptr), "%d/%m/%Y"));
    if (const int err = ReplaceFileAtomically(name, report); err != 0) {
        view.ReportTrouble("Echec d'écriture du rapport " + name + " (" + std::strerror(err) + ")");
        view.ShowMessage("Echec d'écriture du rapport !", name, MessageIcon::Error);
        return false;
    }
    if (showMessages) view.ShowMessage("Rapport créé", name, MessageIcon::None);
    return true;
}

// A check that ends the worker: told in a box with messages, and always as trouble.
ReportOutcome Refuse(SylkeView& view, const char* text, bool showMessages) {
    view.ReportTrouble(text);
    if (showMessages) view.ShowMessage(text, "Erreur", MessageIcon::Error);
    return {};
}

}  // namespace

ReportOutcome ReportThreadProc(WorkerParams* params) {
    SylkeView& view = *params->pDlg;
    const bool showMessages = params->bShowMessages != 0;
    CSmtpClient smtp;
    const std::int64_t elapsed = view.ElapsedSeconds();
    const std::string email = view.ControlText(IDC_EMAIL);
    const std::string server = view.ControlText(IDC_SMTP_SERVER);
    const std::string from = view.ControlText(IDC_FROM);
    const ListingSnapshot listings = view.SnapshotListings();

    const bool noFolders = listings.source.empty() && listings.mirror.empty();
    if (noFolders && showMessages) {
        view.ShowMessage("Aucun rapport a envoyer", "Erreur", MessageIcon::Error);
        return {};
    }
    if (server.empty()) return Refuse(view, "Un serveur smtp doit etre précisé", showMessages);
    if (email.empty()) return Refuse(view, "Un email doit etre précisé", showMessages);

    const std::vector<ReportRow> rows = PairListings(listings.source, listings.mirror);
    std::string report = BuildReportText(rows, elapsed, std::time(nullptr), noFolders);

    ReportOutcome outcome{true, IsConcordant(rows), true, {}};
    if (view.IsChecked(IDC_CHECK_EMAIL) &&
        !MailReport(view, smtp, report, server, email, from,
                    IsConcordant(rows) ? " - concordant" : " - DIFFERENT", showMessages))
        outcome.delivered = false;
    if (view.IsChecked(IDC_CHECK_FILE) && !WriteReport(view, report, showMessages))
        outcome.delivered = false;
    return outcome;
}

}  // namespace sylke
