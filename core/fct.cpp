#include "core/fct.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content_scan.h"
#include "core/control_ids.h"
#include "core/localise.h"
#include "core/pairing.h"
#include "core/report_file.h"
#include "core/report_html.h"
#include "core/report_text.h"
#include "core/parallel_walk.h"
#include "core/text.h"
#include "core/verdict.h"
#include "core/walk_syscalls.h"
#include "mail/CSmtpClient.h"
#include "mail/mail_address.h"
#include "mail/visible_text.h"

namespace sylke {

namespace {

// SYLKE_WALK_THREADS fixes the walk's pool size, for a benchmark or a slow network share.
unsigned WalkThreadsFromEnvironment() {
    if (const char* env = std::getenv("SYLKE_WALK_THREADS")) {
        const long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    return 0;
}

// Folders waiting to be listed keep their parent open; take what the hard limit allows, once.
void RaiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

ParallelWalk MakeWalk(WalkObserver& observer, std::stop_token stop) {
    RaiseDescriptorLimit();
    const unsigned fixed = WalkThreadsFromEnvironment();
    return ParallelWalk(observer, std::move(stop), fixed, fixed);
}

const char* FrenchError(int error) {
    switch (error) {
        case EACCES: return "accès refusé";
        case EPERM: return "opération non permise";
        case EIO: return "erreur d'entrée-sortie";
        case ELOOP: return "trop de niveaux de liens symboliques";
        case ENAMETOOLONG: return "nom trop long";
        case EMFILE:
        case ENFILE: return "trop de fichiers ouverts";
        case ENOENT: return "introuvable";
        case ENOTDIR: return "n'est pas un dossier";
        case ENOMEM: return "mémoire insuffisante";
        case EOVERFLOW: return "taille impossible à compter";
        case ESTALE: return "partage réseau perdu";
        default: return nullptr;
    }
}

}  // namespace

std::string ErrorText(int error) {
    const char* name = ::strerrorname_np(error);
    const char* french = FrenchError(error);
    std::string text = french != nullptr ? french : std::error_code(error, std::generic_category()).message();
    if (name != nullptr) text += std::string(" (") + name + ")";
    return text;
}

std::string ShortTotalReason(int error, std::int64_t entries) {
    if (entries == 0 && error == EOVERFLOW) return "total trop grand : " + ErrorText(error);
    if (entries == 0) return "dossier illisible : " + ErrorText(error);
    return GroupDigits(std::to_string(entries)) +
           (entries == 1 ? " entrée illisible : " : " entrées illisibles : ") + ErrorText(error);
}

namespace {

// GetFolderSize's own observer: passes the facts on, and tells of a folder that cannot be
// opened in a box when asked to.
class FolderSizeObserver final : public WalkObserver {
public:
    FolderSizeObserver(WalkObserver& window, bool showMessages)
        : window_(window), showMessages_(showMessages) {}
    void FolderFinished(std::string_view path) override { window_.FolderFinished(path); }
    bool WantsFinishedFolder() override { return window_.WantsFinishedFolder(); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        window_.ShowMessage(text, caption, icon);
    }
    void Unreadable(std::string_view path, int error, std::int64_t entries) override {
        window_.Unreadable(path, error, entries);
        if (showMessages_ && entries == 0)
            window_.ShowMessage("Repertoire inexistant !", ErrorCaptionWithItem(325, path),
                                MessageIcon::Error);
    }

private:
    WalkObserver& window_;
    bool showMessages_;
};

}  // namespace

std::int64_t GetFolderSize(const char* path, WalkObserver& statusWindow, bool showMessages,
                           std::stop_token stop) {
    if (path == nullptr) return 0;
    FolderSizeObserver observer(statusWindow, showMessages);
    ParallelWalk walk = MakeWalk(observer, std::move(stop));
    return walk.WalkPath(path).bytes;
}

namespace {

// The status line shows at most this many paths a second of a running walk; building a
// path for every folder of a very deep tree would cost more than the walk.
constexpr std::chrono::milliseconds kStatusInterval{25};

// Routes what the walk of one root reports to the window, tagged with the scan's stop token
// so that nothing of a cancelled scan lands after the cancel, and keeps the short totals for
// the root's summary.
class ScanObserver final : public WalkObserver {
public:
    ScanObserver(SylkeView& view, const std::stop_token& stop, bool showMessages,
                 std::vector<ShortTotal>& shortTotals)
        : view_(view), stop_(stop), showMessages_(showMessages), shortTotals_(shortTotals) {}
    void FolderFinished(std::string_view path) override {
        view_.SetScanStatus(path, stop_);
        lastStatus_ = std::chrono::steady_clock::now();
    }
    bool WantsFinishedFolder() override {
        return std::chrono::steady_clock::now() - lastStatus_ >= kStatusInterval;
    }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        view_.ShowMessage(text, caption, icon);
    }
    void Unreadable(std::string_view path, int error, std::int64_t entries) override {
        const std::string reason = ShortTotalReason(error, entries);
        shortTotals_.push_back({std::string(path), reason});
        view_.ReportTrouble("total incomplet : " + std::string(path) + " : " + reason);
        if (showMessages_ && entries == 0)
            view_.ShowMessage("Repertoire inexistant !", ErrorCaptionWithItem(325, path),
                              MessageIcon::Error);
    }

private:
    SylkeView& view_;
    const std::stop_token& stop_;
    bool showMessages_;
    std::vector<ShortTotal>& shortTotals_;
    std::chrono::steady_clock::time_point lastStatus_{};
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

// A root's own entries: the folders to walk (links to folders included, as the user sees
// them), in ascending byte order, the order in which the report pairs them; and the total of
// everything else directly in it.
struct RootEntries {
    std::vector<std::string> folders;
    FolderTotal files;
    FolderDigest filesDigest;
    std::int64_t failed = 0;
    int firstError = 0;
    bool overflowed = false;
};

RootEntries ListRootEntries(DIR* dir) {
    RootEntries root;
    EntrySum files;
    const int fd = ::dirfd(dir);
    for (;;) {
        errno = 0;  // readdir tells its end from its failure only by errno
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0 && root.failed++ == 0) root.firstError = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (entry->d_type == DT_DIR) {
            root.folders.emplace_back(name);
            continue;
        }
        struct stat st{};
        if (StatEntry(fd, name, &st) != 0) {
            if (errno != ENOENT && root.failed++ == 0) root.firstError = errno;
            continue;
        }
        struct stat target{};
        if (S_ISDIR(st.st_mode) ||
            (S_ISLNK(st.st_mode) && ::fstatat(fd, name, &target, 0) == 0 &&
             S_ISDIR(target.st_mode))) {
            root.folders.emplace_back(name);
            continue;
        }
        files.Add(EntryDigest(name, KindOfMode(st.st_mode), st.st_size));
        if (st.st_size < 0 || __builtin_add_overflow(root.files.bytes, st.st_size, &root.files.bytes)) {
            root.files.bytes = INT64_MAX;
            root.overflowed = true;
        }
        ++root.files.files;
    }
    root.filesDigest = files.Digest();
    std::sort(root.folders.begin(), root.folders.end());
    return root;
}

struct RootSide {
    int controlId;
    ListingId listing;
    int line;
    bool captionNamesRoot;
};

// What the scan keeps of a root for the pass that localises differences.
struct ListedRoot {
    Listing rows;
    RootSummary summary;
    std::optional<std::pair<dev_t, ino_t>> identity{};  // of the root folder, once open
};

std::string SameFolderText(const std::string& mirror, const std::string& source) {
    return "le miroir est le dossier source lui-même : " + mirror + " (source : " + source + ")";
}

// `source`: the source's listing, when this root is the mirror.
ListedRoot ListRoot(SylkeView& view, const RootSide& side, bool showMessages,
                    const std::stop_token& stop, const ListedRoot* source = nullptr) {
    ListedRoot listed;
    std::string root = view.ControlText(side.controlId);
    const std::string typed = root;
    if (root.empty() || root.back() != '/') root += '/';
    RootSummary& summary = listed.summary;
    summary.path = root;

    // An empty field must not become "/", the whole file system.
    const int fd = typed.empty() ? (errno = ENOENT, -1) : OpenFolder(AT_FDCWD, root.c_str(), true);
    DirStream dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
    if (dir.get() == nullptr) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (stop.stop_requested()) return {};  // nothing of a cancelled scan is said afterwards
        view.ReportTrouble("Repertoire inexistant : " + typed + " (" + ErrorText(err) + ")");
        if (showMessages)
            view.ShowMessage("Repertoire inexistant !",
                             side.captionNamesRoot ? ErrorCaptionWithItem(side.line, typed)
                                                   : ErrorCaption(side.line),
                             MessageIcon::Error);
        summary.shortTotals.push_back({typed, ShortTotalReason(err, 0)});
        view.SetRootSummary(side.listing, summary, stop);
        return listed;
    }

    struct stat rootStat{};
    if (::fstat(::dirfd(dir.get()), &rootStat) == 0)
        listed.identity = std::make_pair(rootStat.st_dev, rootStat.st_ino);
    // The mirror's field may have been changed to the source during the source's walk.
    if (source != nullptr && listed.identity && listed.identity == source->identity) {
        const std::string text = SameFolderText(typed, source->summary.path);
        view.ReportTrouble(text);
        if (showMessages) view.ShowMessage(text, "Erreur", MessageIcon::Error);
        summary.sameAsSource = true;
        view.SetRootSummary(side.listing, summary, stop);
        return listed;
    }

    const RootEntries entries = ListRootEntries(dir.get());
    summary.listed = true;
    summary.fileBytes = entries.files.bytes;
    summary.files = entries.files.files;
    summary.filesDigest = entries.filesDigest;
    ScanObserver observer(view, stop, showMessages, summary.shortTotals);
    if (entries.failed > 0) observer.Unreadable(typed, entries.firstError, entries.failed);
    if (entries.overflowed) observer.Unreadable(typed, EOVERFLOW, 0);
    auto index = std::make_shared<FolderIndex>();
    ParallelWalk walk = MakeWalk(observer, stop);
    walk.SetIndex(index.get());
    // A mirror inside the source is all reached by the source's walk: it differs as it always
    // has, by its rows, not as a folder shared with the source.
    const FolderIndex* sourceIndex = source != nullptr ? source->summary.index.get() : nullptr;
    if (sourceIndex != nullptr && listed.identity &&
        !sourceIndex->Contains(listed.identity->first, listed.identity->second))
        walk.SetSourceIndex(sourceIndex);
    const std::vector<std::string>& names = entries.folders;
    walk.WalkChildren(::dirfd(dir.get()), root, names, [&](std::size_t i, const FolderOutcome& total) {
        ListingRow row{root + names[i], SizeText(total.bytes), total.bytes, total.files,
                       total.digest, total.sharedWithSource};
        view.AppendRow(side.listing, row, stop);
        view.SetScanStatus(row.path, stop);
        listed.rows.push_back(std::move(row));
    });
    if (stop.stop_requested()) return {};
    summary.index = std::move(index);
    view.SetRootSummary(side.listing, summary, stop);
    return listed;
}

}  // namespace

namespace {

// Whether both texts name one folder, however written (a trailing "/", "..", a link, a bind
// mount): same device and inode.
bool SameFolder(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa{}, sb{};
    return ::stat((a + "/").c_str(), &sa) == 0 && ::stat((b + "/").c_str(), &sb) == 0 &&
           S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int ScanThreadProc(WorkerParams* params, std::stop_token stop) {
    SylkeView& view = *params->pDlg;
    const bool showMessages = params->bShowMessages != 0;
    // A mirror that is the source would concord with itself every night: no walk at all.
    if (const std::string sourceText = view.ControlText(IDC_SOURCE),
        mirrorText = view.ControlText(IDC_MIRROR);
        SameFolder(sourceText, mirrorText)) {
        const std::string text = SameFolderText(mirrorText, sourceText);
        view.ReportTrouble(text);
        if (showMessages) view.ShowMessage(text, "Erreur", MessageIcon::Error);
        RootSummary source, mirror;
        source.path = sourceText;
        mirror.path = mirrorText;
        mirror.sameAsSource = true;
        view.SetRootSummary(ListingId::Source, source, stop);
        view.SetRootSummary(ListingId::Mirror, mirror, stop);
        view.SetScanStatus("Scan terminé", stop);
        return 0;
    }
    ListedRoot source = ListRoot(view, {IDC_SOURCE, ListingId::Source, 28, true}, showMessages, stop);
    if (stop.stop_requested()) return 0;
    // The mirror's text is read only now: a change made during the source listing counts.
    ListedRoot mirror = ListRoot(view, {IDC_MIRROR, ListingId::Mirror, 78, false}, showMessages,
                                 stop, &source);
    if (stop.stop_requested()) return 0;

    // Where the rows that differ differ, while the folders are still in the cache.
    const ListingSnapshot listed{std::move(source.rows), std::move(mirror.rows),
                                 std::move(source.summary), std::move(mirror.summary)};
    const std::vector<ReportRow> rows = PairListings(listed.source, listed.mirror);
    std::vector<RowLocalisation> localisations = LocaliseDifferences(rows, listed, stop);
    if (stop.stop_requested()) return 0;
    view.SetLocalisations(std::move(localisations), stop);
    // The contents last, when asked: the listing and its totals are shown meanwhile.
    if (const ContentSettings content = view.ContentCheck(); content.slices > 0) {
        std::optional<ContentResult> found = RunContentCheck(view, content, listed, rows, stop);
        if (stop.stop_requested()) return 0;
        if (found) view.SetContentResult(std::move(*found), stop);
    }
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

// The e-mail step. Returns true when the mail was accepted by the server for every
// recipient; appends the mail footer to the report once a connection is made. The subject ends with `verdict`, so
// that the outcome shows without opening the mail.
bool MailReport(SylkeView& view, CSmtpClient& smtp, std::string& report, const std::string& text,
                const std::string& server, const std::string& email, const std::string& from,
                std::string_view verdict, bool showMessages) {
    const MailOptions options = view.SendOptions();
    smtp.SetSecurity(TlsOf(options.security), options.caFile);
    smtp.SetLogin(options.user, options.password);
    std::string failure;
    // The addresses are checked before a connection: a typo never reaches the server.
    const ParsedMailboxList recipients = ParseMailboxList(email);
    const ParsedMailbox sender = from.empty() ? ParseMailbox(kReportSenderAddress) : ParseMailbox(from);
    if (!recipients.error.empty()) {
        failure = "email invalide : " + recipients.error;
    } else if (!sender.mailbox) {
        failure = "from « " + VisibleText(from) + " » invalide : " + sender.error;
    } else if (options.port < 0 || options.port > 65535) {
        failure = "port smtp invalide : " + std::to_string(options.port);
    }
    bool sent = false;
    if (failure.empty()) {
        smtp.SetFrom(from.empty() ? std::string(kReportSenderAddress) : from);
        smtp.SetSenderAddress(sender.mailbox->Address());
        smtp.SetSubject("Rapport auto : " + FormatLocalTime(std::time(nullptr), "%d/%m/%Y") +
                        std::string(verdict));
        for (const MailAddress& recipient : recipients.mailboxes) smtp.AddRecipient(recipient);
        smtp.SetBody(report + MailFooter());
        smtp.SetTextBody(text);
        try {
            if (smtp.Connect(server, static_cast<std::uint16_t>(options.port))) {
                report += MailFooter();
                sent = smtp.SendMail();
            }
            failure = DescribeSmtpError(smtp.Error());
        } catch (const std::exception& e) {
            failure = smtp.Error() ? DescribeSmtpError(smtp.Error()) : e.what();
        }
        // A refused mail has already ended the connection (with its QUIT).
        if (smtp.IsConnected()) smtp.Disconnect();
    }
    if (sent) {
        if (showMessages) view.ShowMessage("Email bien envoye !", "Good for you", MessageIcon::None);
        return true;
    }
    // One line says why, whether or not the connection was made; the box is the window's.
    view.ReportTrouble("Echec d'envoi du mail a " + VisibleText(email) + " par " +
                       VisibleText(server) + " : " + failure);
    if (showMessages) {
        // The cause, as the unattended line gives it, below the box's own words.
        view.ShowMessage("Echec d'envoi du mail !\n" + failure,
                         ErrorCaptionWithRecipient(272, email), MessageIcon::Error);
    }
    return false;
}

std::string AbsolutePath(const std::string& name) {
    if (name.starts_with('/')) return name;
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return name;
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd + (cwd.ends_with('/') ? "" : "/") + name;
}

// The file step. Returns true when the report file was written.
bool WriteReport(SylkeView& view, const std::string& fileName, std::string& report,
                 bool showMessages) {
    std::string name = fileName;
    if (!name.ends_with(".html")) name += ".html";
    report += FileEnding(FormatLocalTime(std::time(nullptr), "%d/%m/%Y"));
    if (const int err = ReplaceFileAtomically(name, report); err != 0) {
        view.ReportTrouble("Echec d'écriture du rapport " + name + " (" + ErrorText(err) + ")");
        // Without messages the trouble line says it all; a box would say it twice.
        if (showMessages) view.ShowMessage("Echec d'écriture du rapport !", name, MessageIcon::Error);
        return false;
    }
    // Where it went, in full: a relative name lands in whatever folder the program started in.
    if (showMessages)
        view.ShowMessage("Rapport créé\n" + AbsolutePath(name), name, MessageIcon::None);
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
    const bool wantMail = view.IsChecked(IDC_CHECK_EMAIL);
    const bool wantFile = view.IsChecked(IDC_CHECK_FILE);
    const std::string email = view.ControlText(IDC_EMAIL);
    const std::string server = view.ControlText(IDC_SMTP_SERVER);
    const std::string from = view.ControlText(IDC_FROM);
    const std::string fileName = view.ControlText(IDC_FILE_NAME);
    const ListingSnapshot listings = view.SnapshotListings();

    // Said when the scan found it; nothing is delivered that would call it a comparison.
    if (listings.mirrorRoot.sameAsSource) {
        if (showMessages)
            view.ShowMessage("le miroir est le dossier source lui-même : " + listings.mirrorRoot.path,
                             "Erreur", MessageIcon::Error);
        return {};
    }
    const bool noFolders = listings.source.empty() && listings.mirror.empty();
    const bool nothingAtAll =
        noFolders && listings.sourceRoot.files == 0 && listings.mirrorRoot.files == 0;
    if (nothingAtAll && showMessages) {
        view.ShowMessage("Aucun rapport a envoyer", "Erreur", MessageIcon::Error);
        return {};
    }
    // The address checks concern the mail alone: a report for a file needs neither.
    if (wantMail && server.empty())
        return Refuse(view, "Un serveur smtp doit etre précisé", showMessages);
    if (wantMail && email.empty()) return Refuse(view, "Un email doit etre précisé", showMessages);
    if (wantFile && fileName.empty())
        return Refuse(view, "Un nom de fichier doit etre précisé", showMessages);
    if (!wantMail && !wantFile)
        return Refuse(view, "Une sortie doit etre précisée (Fichier ou Email)", showMessages);

    const std::vector<ReportRow> rows = PairListings(listings.source, listings.mirror);
    const Verdict verdict = JudgeListings(rows, listings);
    if (listings.sourceRoot.listed && listings.mirrorRoot.listed && !verdict.comparable)
        view.ReportTrouble("rien à comparer : la source et le miroir sont vides");
    const ReportMemory memory = view.Memory();
    // The lead is the unattended run's; a window's report begins with <html>.
    std::string report = BuildReportText(rows, listings, verdict, elapsed, std::time(nullptr),
                                         noFolders && !showMessages, memory.alarm);
    report += ReportNotesHtml(rows, listings);
    report += memory.sinceLastHtml;

    ReportOutcome outcome{true, verdict.concordant, verdict.complete, verdict.line};
    outcome.alarm = !memory.alarm.empty();
    for (const ReportRow& row : rows) outcome.differingRows += row.SameTree() ? 0 : 1;
    // A run that could not read everything is an incident first: its falls may be its own.
    const char* subjectVerdict = !verdict.complete ? " - INCIDENT"
                                 : outcome.alarm   ? " - ALERTE"
                                 : verdict.concordant ? " - concordant"
                                                      : " - DIFFERENT";
    std::string plain = ReportPlainText(rows, listings, verdict);
    if (outcome.alarm) plain = "alerte: " + VisibleText(memory.alarm) + "\n" + plain;
    if (wantMail && !MailReport(view, smtp, report, std::move(plain), server, email, from,
                                subjectVerdict, showMessages))
        outcome.delivered = false;
    if (wantFile && !WriteReport(view, fileName, report, showMessages)) outcome.delivered = false;
    return outcome;
}

}  // namespace sylke
