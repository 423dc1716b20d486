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
#include <QSpinBox>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/dialog_builder.h"
#include "app/listing_widget.h"
#include "app/main_dialog_layout.h"
#include "app/qt_translations.h"
#include "app/scan_view_pace.h"
#include "app/send_options_dlg.h"
#include "app/sylke_icon.h"
#include "core/report/pairing.h"
#include "core/report/verdict.h"
#include "run/auto_mode.h"
#include "run/output_line.h"
#include "settings/control_ids.h"
#include "settings/settings_record.h"
#include "text/text.h"

namespace sylke {
namespace {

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
    listSource_ = As<QTreeWidget>(controls_, IDC_LIST_SOURCE);
    editSource_ = As<QLineEdit>(controls_, IDC_SOURCE);
    editMirror_ = As<QLineEdit>(controls_, IDC_MIRROR);
    editEmail_ = As<QLineEdit>(controls_, IDC_EMAIL);
    editEmail_->setToolTip(
        QStringLiteral("Une ou plusieurs adresses, séparées par « , » ou « ; »"));
    editSmtpServer_ = As<QLineEdit>(controls_, IDC_SMTP_SERVER);
    btnScan_ = As<QPushButton>(controls_, IDC_SCAN);
    btnQuit_ = As<QPushButton>(controls_, IDC_QUIT);
    editStatus_ = As<QLineEdit>(controls_, IDC_STATUS);
    listMirror_ = As<QTreeWidget>(controls_, IDC_LIST_MIRROR);
    checkFile_ = As<QCheckBox>(controls_, IDC_CHECK_FILE);
    checkEmail_ = As<QCheckBox>(controls_, IDC_CHECK_EMAIL);
    editFileName_ = As<QLineEdit>(controls_, IDC_FILE_NAME);
    editFrom_ = As<QLineEdit>(controls_, IDC_FROM);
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
    runningScan_.reset();
    setWindowIcon(SylkeIcon());
    SetUpListingColumns(*listSource_);
    SetUpListingColumns(*listMirror_);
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

void CSylkeDlg::SetContentCheck(unsigned slices) {
    As<QSpinBox>(controls_, IDC_CONTENT_CHECK)
        ->setValue(static_cast<int>(std::min(slices, kMaxContentSlices)));
}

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
    // Through the record, which alone knows which control holds which setting.
    SettingsRecord record;
    for (const int id : kTextFieldIds) record.SetControlText(id, ControlText(id));
    for (const int id : {IDC_CHECK_FILE, IDC_CHECK_EMAIL})
        if (IsChecked(id)) record.CheckBox(id);
    record.SetMailOptions(mailOptions_);
    record.SetContentCheck(
        static_cast<unsigned>(As<QSpinBox>(controls_, IDC_CONTENT_CHECK)->value()));
    record.SetCompareRule(compareRule_);
    return record.values;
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
    if (runningScan_) runningScan_->RequestStop();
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
                    button != nullptr && button->isEnabled()) {
                    clearByKey_ = true;
                    button->click();
                    clearByKey_ = false;
                }
            event->accept();
            return;
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

// Whether "Annuler/Effacer" is pressed by a key (Space, its Alt+letter) or by the mouse: a key
// pressed once too often must not throw a finished scan away unasked.
bool CSylkeDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Control(IDC_CANCEL_CLEAR)) {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::Shortcut:
                clearByKey_ = true;
                break;
            case QEvent::MouseButtonPress:
                clearByKey_ = false;
                break;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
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
