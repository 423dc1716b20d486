#include "app/sylke_dlg.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

#include "app/auto_mode.h"
#include "app/dialog_builder.h"
#include "app/gui_call.h"
#include "app/listing_widget.h"
#include "app/send_options_dlg.h"
#include "app/sylke_icon.h"
#include "core/control_ids.h"

namespace sylke {
namespace {

// Status texts of a running walk are painted at most this often.
constexpr std::chrono::milliseconds kStatusRepaint{60};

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
                   Qt::WindowCloseButtonHint);
    controls_ = BuildDialog(*this, MainDialogTemplate()).byId;
    m_listSource = As<QTreeWidget>(controls_, IDC_LIST_SOURCE);
    m_editSource = As<QLineEdit>(controls_, IDC_SOURCE);
    m_editMirror = As<QLineEdit>(controls_, IDC_MIRROR);
    m_editEmail = As<QLineEdit>(controls_, IDC_EMAIL);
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

    // Started only when a status text waits, so an idle window never wakes up for it.
    statusTimer_.setSingleShot(true);
    statusTimer_.setInterval(kStatusRepaint);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { PaintPendingStatus(); });
    OnInitDialog();
}

CSylkeDlg::~CSylkeDlg() { StopScans(std::chrono::seconds(2)); }

void CSylkeDlg::OnInitDialog() {
    m_hScanThread.reset();
    m_scanTimer.phThread = &m_hScanThread;
    setWindowIcon(SylkeIcon());
    ReadSettings(*this);
    SetUpListingColumns(*m_listSource);
    SetUpListingColumns(*m_listMirror);
    if (autoMode_) reaper_.Adopt(std::jthread([this] { AutoModeThreadProc(this); }));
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

// --- SylkeView ---

std::string CSylkeDlg::ControlText(int controlId) {
    return CallOnGui(this, [this, controlId]() -> std::string {
        const QLineEdit* edit = Edit(controlId);
        if (edit == nullptr) return {};
        const QByteArray raw = edit->property(kRawTextProperty).toByteArray();
        if (!raw.isEmpty() && QString::fromUtf8(raw) == edit->text()) return raw.toStdString();
        return edit->text().toStdString();
    });
}

bool CSylkeDlg::IsChecked(int controlId) {
    return CallOnGui(this, [this, controlId] {
        const auto* box = As<QCheckBox>(controls_, controlId);
        return box != nullptr && box->checkState() == Qt::Checked;
    });
}

void CSylkeDlg::AppendRow(ListingId listing, ListingRow row, const std::stop_token& scan) {
    if (closing_.load()) return;
    CallOnGui(this, [&] {
        // A cancel runs on this thread, so a row of a cancelled scan is dropped right here.
        if (scan.stop_requested()) return;
        AppendListingRow(listing == ListingId::Source ? *m_listSource : *m_listMirror, row);
    });
}

void CSylkeDlg::SetScanStatus(std::string_view text, const std::stop_token& scan) {
    bool firstPending = false;
    {
        const std::lock_guard lock(status_.mutex);
        status_.text.assign(text);
        status_.scan = scan;
        firstPending = !status_.pending;
        status_.pending = true;
    }
    // The texts that follow until the repaint only replace this one: one post per repaint.
    if (firstPending)
        QMetaObject::invokeMethod(this, [this] { statusTimer_.start(); }, Qt::QueuedConnection);
}

void CSylkeDlg::PaintPendingStatus() {
    std::string text;
    {
        const std::lock_guard lock(status_.mutex);
        if (!status_.pending) return;
        status_.pending = false;
        if (status_.scan.stop_requested()) return;
        text.swap(status_.text);
    }
    m_editStatus->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CSylkeDlg::SetRootSummary(ListingId listing, RootSummary summary,
                               const std::stop_token& scan) {
    if (closing_.load()) return;
    CallOnGui(this, [&] {
        if (scan.stop_requested()) return;
        (listing == ListingId::Source ? sourceRoot_ : mirrorRoot_) = std::move(summary);
    });
}

void CSylkeDlg::SetLocalisations(std::vector<RowLocalisation> localisations,
                                 const std::stop_token& scan) {
    if (closing_.load()) return;
    CallOnGui(this, [&] {
        if (scan.stop_requested()) return;
        localisations_ = std::move(localisations);
    });
}

ListingSnapshot CSylkeDlg::SnapshotListings() {
    return CallOnGui(this, [this] {
        return ListingSnapshot{ReadListing(*m_listSource), ReadListing(*m_listMirror), sourceRoot_,
                               mirrorRoot_, localisations_};
    });
}

MailOptions CSylkeDlg::SendOptions() {
    return CallOnGui(this, [this] { return mailOptions_; });
}

std::int64_t CSylkeDlg::ElapsedSeconds() { return m_scanTimer.elapsedSeconds.load(); }

void CSylkeDlg::ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) {
    presenter_.ShowUnowned(text, caption, icon);
}

void CSylkeDlg::ReportTrouble(std::string_view what) {
    troubles_.fetch_add(1);
    if (!autoMode_) return;
    const std::string line = "sylke: " + std::string(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// --- For the unattended sequence ---

void CSylkeDlg::SetCaption(std::string_view caption) {
    const QString text = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    CallOnGui(this, [this, &text] { setWindowTitle(text); });
}

void CSylkeDlg::DisableWindow() {
    CallOnGui(this, [this] { setEnabled(false); });
}

void CSylkeDlg::RunScanAction() {
    CallOnGui(this, [this] { OnScan(); });
}

std::shared_ptr<ScanJob> CSylkeDlg::CurrentScan() {
    return CallOnGui(this, [this] { return m_hScanThread; });
}

void CSylkeDlg::ClearScanIfCurrent(const std::shared_ptr<ScanJob>& job) {
    CallOnGui(this, [this, &job] {
        if (m_hScanThread == job) m_hScanThread.reset();
    });
}

void CSylkeDlg::EndDialog(int result) {
    CallOnGui(this, [this, result] { done(result); });
}

// --- Ending ---

bool CSylkeDlg::StopScans(std::chrono::milliseconds bound) {
    closing_.store(true);
    if (m_hScanThread) m_hScanThread->RequestStop();
    presenter_.CloseAll();
    QElapsedTimer clock;
    clock.start();
    // A worker may be waiting for this thread: keep serving it until the threads are gone.
    while (!reaper_.Idle() && clock.elapsed() < bound.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reaper_.Idle();
}

void CSylkeDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            accept();
            return;
        case Qt::Key_Escape:
            reject();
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
    // The mail settings that the window has no field for; kept until the window closes.
    QAction* sendOptions = menu->addAction(QStringLiteral("Options d'envoi..."));
    connect(sendOptions, &QAction::triggered, this, [this] {
        CSendOptionsDlg dialog(mailOptions_, this);
        if (dialog.exec() == QDialog::Accepted) mailOptions_ = dialog.Options();
    });
    return menu;
}

void CSylkeDlg::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu = CreateSystemMenu();
    menu->exec(event->globalPos());
}

}  // namespace sylke
