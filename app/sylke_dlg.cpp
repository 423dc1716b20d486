#include "app/sylke_dlg.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/auto_mode.h"
#include "app/control_ids.h"
#include "app/output_line.h"
#include "app/dialog_builder.h"
#include "app/listing_widget.h"
#include "app/main_dialog_layout.h"
#include "app/qt_translations.h"
#include "app/send_options_dlg.h"
#include "app/sylke_icon.h"
#include "app/control_ids.h"
#include "core/pairing.h"
#include "core/text.h"
#include "core/verdict.h"

namespace sylke {
namespace {

// Rows and status texts of a running walk are painted at most this often.
constexpr std::chrono::milliseconds kRepaint{60};
// A growing listing follows its last row at most this often: scrolling lays out every row.
constexpr std::chrono::milliseconds kScrollPeriod{250};

// Settings give bytes; an edit keeps them beside the text it shows, so that a path that is not
// valid UTF-8 reaches the scan unchanged as long as nobody edits it.
constexpr const char* kRawTextProperty = "rawText";

template <class W>
W* As(const std::unordered_map<int, QWidget*>& controls, int id) {
    const auto it = controls.find(id);
    return it == controls.end() ? nullptr : qobject_cast<W*>(it->second);
}

}  // namespace

CSylkeDlg::CSylkeDlg(bool autoMode, QWidget* parent)
    : QDialog(parent), autoMode_(autoMode), presenter_(this) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    LoadQtFrenchTranslations();
    const BuiltDialog built = BuildDialog(*this, MainDialogTemplate());
    controls_ = built.byId;
    resize(LayOutMainDialog(*this, built));
    m_listSource = As<QTreeWidget>(controls_, IDC_LIST_SOURCE);
    m_editSource = As<QLineEdit>(controls_, IDC_SOURCE);
    m_editMirror = As<QLineEdit>(controls_, IDC_MIRROR);
    m_editEmail = As<QLineEdit>(controls_, IDC_EMAIL);
    m_editEmail->setToolTip(QStringLiteral("Une ou plusieurs adresses, séparées par « , » ou « ; »"));
    m_editSmtpServer = As<QLineEdit>(controls_, IDC_SMTP_SERVER);
    m_btnScan = As<QPushButton>(controls_, IDC_SCAN);
    m_btnQuit = As<QPushButton>(controls_, IDC_QUIT);
    m_editStatus = As<QLineEdit>(controls_, IDC_STATUS);
    m_listMirror = As<QTreeWidget>(controls_, IDC_LIST_MIRROR);
    m_checkFile = As<QCheckBox>(controls_, IDC_CHECK_FILE);
    m_checkEmail = As<QCheckBox>(controls_, IDC_CHECK_EMAIL);
    m_editFileName = As<QLineEdit>(controls_, IDC_FILE_NAME);
    m_editFrom = As<QLineEdit>(controls_, IDC_FROM);
    ConnectHandlers();

    // Started only when something waits, so an idle window never wakes up for them.
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kRepaint);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { FlushPending(); });
    scrollTimer_.setSingleShot(true);
    scrollTimer_.setInterval(kScrollPeriod);
    connect(&scrollTimer_, &QTimer::timeout, this, [this] { ScrollListings(); });
    // The elapsed time moves on even while one big folder keeps the rows from coming.
    progressTimer_.setInterval(1000);
    connect(&progressTimer_, &QTimer::timeout, this, [this] { ShowProgress(); });
    OnInitDialog();
}

CSylkeDlg::~CSylkeDlg() { StopScans(std::chrono::seconds(2)); }

void CSylkeDlg::OnInitDialog() {
    m_hScanThread.reset();
    setWindowIcon(SylkeIcon());
    SetUpListingColumns(*m_listSource);
    SetUpListingColumns(*m_listMirror);
    if (autoMode_) {
        // The unattended run reads the settings itself and shows them here; nobody is there to
        // dismiss a box, so each becomes its line on standard error.
        setWindowTitle(QString::fromUtf8(kAutoModeCaption));
        setEnabled(false);
        presenter_.SetLinesOnly(true);
        return;
    }
    ReadSettings(*this);
}

QWidget* CSylkeDlg::Control(int controlId) const {
    const auto it = controls_.find(controlId);
    return it == controls_.end() ? nullptr : it->second;
}

QLineEdit* CSylkeDlg::Edit(int controlId) const { return As<QLineEdit>(controls_, controlId); }

// --- SettingsTarget ---

void CSylkeDlg::SetControlText(int controlId, std::string_view text) {
    QLineEdit* edit = Edit(controlId);
    if (edit == nullptr) return;
    const QByteArray raw(text.data(), static_cast<qsizetype>(text.size()));
    edit->setText(QString::fromUtf8(raw));
    edit->setProperty(kRawTextProperty, raw);
}

void CSylkeDlg::CheckBox(int controlId) {
    if (auto* box = As<QCheckBox>(controls_, controlId)) box->setChecked(true);
}

void CSylkeDlg::DisableControl(int controlId) {
    if (QWidget* control = Control(controlId)) control->setEnabled(false);
}

void CSylkeDlg::SetMailOptions(const MailOptions& options) { mailOptions_ = options; }

// --- The fields ---

std::string CSylkeDlg::ControlText(int controlId) const {
    const QLineEdit* edit = Edit(controlId);
    if (edit == nullptr) return {};
    const QByteArray raw = edit->property(kRawTextProperty).toByteArray();
    if (!raw.isEmpty() && QString::fromUtf8(raw) == edit->text()) return raw.toStdString();
    return edit->text().toStdString();
}

bool CSylkeDlg::IsChecked(int controlId) const {
    const auto* box = As<QCheckBox>(controls_, controlId);
    return box != nullptr && box->checkState() == Qt::Checked;
}

SavedSettings CSylkeDlg::FieldSettings() const {
    SavedSettings settings;
    settings.source = ControlText(IDC_SOURCE);
    settings.mirror = ControlText(IDC_MIRROR);
    settings.email = ControlText(IDC_EMAIL);
    settings.smtpServer = ControlText(IDC_SMTP_SERVER);
    settings.from = ControlText(IDC_FROM);
    settings.fileName = ControlText(IDC_FILE_NAME);
    settings.fileOutput = IsChecked(IDC_CHECK_FILE);
    settings.emailOutput = IsChecked(IDC_CHECK_EMAIL);
    settings.mail = mailOptions_;
    settings.contentSlices = contentSlices_;
    return settings;
}

// --- What the workers tell ---

void CSylkeDlg::AppendRow(ListingId listing, ListingRow row, const std::stop_token& scan) {
    if (closing_.load()) return;
    bool post = false;
    {
        const std::lock_guard lock(pending_.mutex);
        pending_.rows.push_back({listing, std::move(row), scan});
        post = !std::exchange(pending_.posted, true);
    }
    if (QThread::currentThread() == thread()) {
        FlushPending();  // nothing to wait for on this thread
    } else if (post) {
        PostPending();
    }
}

void CSylkeDlg::SetScanStatus(std::string_view text, const std::stop_token& scan) {
    bool post = false;
    {
        const std::lock_guard lock(pending_.mutex);
        pending_.status.assign(text);
        pending_.statusScan = scan;
        pending_.hasStatus = true;
        post = !std::exchange(pending_.posted, true);
    }
    if (post) PostPending();
}

// One post per flush, one flush per repaint period at most: what arrives meanwhile joins
// what waits. After a quiet period the first arrival is painted at once.
void CSylkeDlg::PostPending() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (flushTimer_.isActive()) return;
            const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kRepaint.count();
            if (since >= kRepaint.count()) {
                FlushPending();
            } else {
                flushTimer_.start(static_cast<int>(kRepaint.count() - since));
            }
        },
        Qt::QueuedConnection);
}

void CSylkeDlg::FlushPending() {
    sinceFlush_.start();
    std::vector<QueuedRow> rows;
    std::string status;
    bool hasStatus = false;
    {
        const std::lock_guard lock(pending_.mutex);
        rows.swap(pending_.rows);
        // A cancel runs on this thread, so what a cancelled scan left is dropped right here.
        if (pending_.hasStatus && !pending_.statusScan.stop_requested()) {
            status.swap(pending_.status);
            hasStatus = true;
        }
        pending_.hasStatus = false;
        pending_.posted = false;
    }
    std::vector<ListingRow> source, mirror;
    for (QueuedRow& queued : rows) {
        if (queued.scan.stop_requested()) continue;
        ++progress_.folders;
        progress_.files += queued.row.files;
        const bool toSource = queued.listing == ListingId::Source;
        (toSource ? m_scanResult.source : m_scanResult.mirror).push_back(queued.row);
        (toSource ? source : mirror).push_back(std::move(queued.row));
    }
    scrollSource_ = scrollSource_ || !source.empty();
    scrollMirror_ = scrollMirror_ || !mirror.empty();
    AppendListingRows(*m_listSource, std::move(source));
    AppendListingRows(*m_listMirror, std::move(mirror));
    if ((scrollSource_ || scrollMirror_) && !scrollTimer_.isActive()) {
        ScrollListings();
        scrollTimer_.start();  // the next scroll waits a period at least
    }
    if (hasStatus) {
        progress_.current = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
        if (m_hScanThread) {
            ShowProgress();
        } else {
            SetStatusText(progress_.current);
        }
    } else if (m_hScanThread && !rows.empty()) {
        ShowProgress();
    }
}

void CSylkeDlg::ShowProgress() {
    if (!m_hScanThread) return;
    const qint64 seconds = progress_.clock.isValid() ? progress_.clock.elapsed() / 1000 : 0;
    const auto count = [](std::int64_t n, const char* one, const char* many) {
        return QString::fromStdString(GroupDigits(std::to_string(n))) + QLatin1Char(' ') +
               QString::fromUtf8(n > 1 ? many : one);
    };
    QString line = count(progress_.folders, "dossier", "dossiers") + QStringLiteral(", ") +
                   count(progress_.files, "fichier", "fichiers") +
                   QStringLiteral(", %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (!progress_.current.isEmpty()) line += QStringLiteral(" — ") + progress_.current;
    SetStatusText(line);
}

// The beginning of a long text stays in view, the whole of it in the tooltip.
void CSylkeDlg::SetStatusText(const QString& text) {
    m_editStatus->setText(text);
    m_editStatus->setCursorPosition(0);
    m_editStatus->setToolTip(text);
}

void CSylkeDlg::UpdateScanControls() {
    const bool running = m_hScanThread != nullptr;
    m_btnScan->setEnabled(!running);
    if (running) {
        progress_ = Progress{};
        progress_.clock.start();
        progressTimer_.start();
    } else {
        progressTimer_.stop();
    }
}

// The scan has ended: its result replaces what its rows built up, and is shown whole.
void CSylkeDlg::OnScanEnded(const std::shared_ptr<ScanJob>& job) {
    if (m_hScanThread != job) return;  // cancelled meanwhile: its result is nobody's
    FlushPending();  // nothing of it is left waiting
    m_hScanThread.reset();
    UpdateScanControls();
    m_scanResult = job->TakeResult();
    ShowResult();
}

// The listings side by side, each pair on one line, and the verdict in the status line.
void CSylkeDlg::ShowResult() {
    AlignListings(*m_listSource, *m_listMirror, m_scanResult);
    const Verdict verdict = JudgeListings(m_scanResult.pairs, m_scanResult);
    SetStatusText(QStringLiteral("Scan terminé — ") + QString::fromStdString(verdict.line));
}

void CSylkeDlg::ScrollListings() {
    if (std::exchange(scrollSource_, false)) m_listSource->scrollToBottom();
    if (std::exchange(scrollMirror_, false)) m_listMirror->scrollToBottom();
}

void CSylkeDlg::PostMessage(std::string_view text, std::string_view caption, MessageIcon icon) {
    presenter_.Post(text, caption, icon);
}

namespace {

// What an unattended run tells the window that watches it: its rows and status, shown as a
// scan's. It has no stop of its own: a closing window drops what comes later.
class RunWatcher final : public WorkerEvents {
  public:
    explicit RunWatcher(CSylkeDlg& dlg) : dlg_(dlg) {}
    void RowListed(ListingId listing, const ListingRow& row) override {
        dlg_.AppendRow(listing, row, {});
    }
    void Status(std::string_view text) override { dlg_.SetScanStatus(text, {}); }

  private:
    CSylkeDlg& dlg_;
};

}  // namespace

WorkerEvents& CSylkeDlg::AutoRunWatcher() {
    if (!autoRunWatcher_) autoRunWatcher_ = std::make_unique<RunWatcher>(*this);
    return *autoRunWatcher_;
}

void CSylkeDlg::ShowRunResult(const ScanResult& result) {
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            if (closing_.load()) return;
            FlushPending();
            m_scanResult = result;
            ShowResult();
        },
        Qt::QueuedConnection);
}

void CSylkeDlg::EndFromRun() {
    QMetaObject::invokeMethod(this, [this] { done(0); }, Qt::QueuedConnection);
}

// --- Running and ending ---

int CSylkeDlg::Run() {
    QEventLoop loop;
    bool ended = false;
    connect(this, &QDialog::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    setModal(false);
    show();
    if (!ended) loop.exec();
    return result();
}

bool CSylkeDlg::StopScans(std::chrono::milliseconds bound) {
    closing_.store(true);
    if (m_hScanThread) m_hScanThread->RequestStop();
    presenter_.CloseAll();
    // No worker waits for this thread: a plain wait does.
    return reaper_.WaitIdle(bound);
}

// Only "Quitter" and the close box end the window: Enter and Escape would throw away a scan
// and everything typed. Enter presses the focused button; on a listing row it has already
// opened the row's window.
void CSylkeDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)
                if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                    button != nullptr && button->isEnabled())
                    button->click();
            event->accept();
            return;
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

std::unique_ptr<QMenu> CSylkeDlg::CreateSystemMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->addSeparator();
    QAction* about = menu->addAction(QStringLiteral("&À propos de Sylke..."));
    about->setData(kAboutCommand);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    QAction* save = menu->addAction(QStringLiteral("Enregistrer la configuration..."));
    connect(save, &QAction::triggered, this, [this] { OnSaveSettings(); });
    // The mail settings that the window has no field for; kept until the window closes.
    save->setShortcut(QKeySequence::Save);  // shown beside the entry; the window's own does it
    QAction* sendOptions = menu->addAction(QStringLiteral("Options d'envoi..."));
    connect(sendOptions, &QAction::triggered, this, [this] { OnSendOptions(); });
    return menu;
}

void CSylkeDlg::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu = CreateSystemMenu();
    menu->exec(event->globalPos());
}

// Shift+F10 and the Menu key: the same menu, at the control that has the focus.
void CSylkeDlg::OpenSystemMenuAtFocus() {
    const QWidget* anchor = focusWidget() != nullptr ? focusWidget() : this;
    const std::unique_ptr<QMenu> menu = CreateSystemMenu();
    menu->exec(anchor->mapToGlobal(anchor->rect().center()));
}

}  // namespace sylke
