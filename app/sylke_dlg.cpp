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

#include "app/control_ids.h"
#include "app/listing_widget.h"
#include "app/main_dialog.h"
#include "app/qt_translations.h"
#include "app/scan_view_pace.h"
#include "app/send_options_dlg.h"
#include "app/sylke_icon.h"
#include "core/report/pairing.h"
#include "core/report/verdict.h"
#include "run/auto_mode.h"
#include "run/output_line.h"
#include "settings/settings_reader.h"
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
    MainDialogControls built = BuildMainDialog(*this);
    controls_ = std::move(built.byId);
    resize(built.openingSize);
    listSource_ = As<QTreeWidget>(controls_, IDC_LIST_SOURCE);
    editSource_ = As<QLineEdit>(controls_, IDC_SOURCE);
    editMirror_ = As<QLineEdit>(controls_, IDC_MIRROR);
    editEmail_ = As<QLineEdit>(controls_, IDC_EMAIL);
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
    const SettingsRead read = ReadSettings();
    ShowSettings(read.settings);
    TellSettingsNotes(read.notes);
}

// What the settings file could not give, in one box, with the lines -auto would write: a
// value that the window silently dropped would be used by nobody, unnoticed.
void CSylkeDlg::TellSettingsNotes(const SettingsNotes& notes) {
    std::string text;
    if (!notes.Readable() && notes.openError != ENOENT) text = UnreadSettingsText(notes) + "\n";
    for (const SettingsNote& note : notes.errors) text += FormatSettingsNote(note) + "\n";
    for (const SettingsNote& note : notes.warnings) text += FormatSettingsNote(note) + "\n";
    if (text.empty()) return;
    text.pop_back();
    // Once the window is up, in front of it.
    QTimer::singleShot(0, this,
                       [this, text] { PostMessage(text, kSettingsFileName, MessageIcon::Error); });
}

QWidget* CSylkeDlg::Control(int controlId) const {
    const auto it = controls_.find(controlId);
    return it == controls_.end() ? nullptr : it->second;
}

QLineEdit* CSylkeDlg::Edit(int controlId) const { return As<QLineEdit>(controls_, controlId); }

// --- The settings ---

namespace {

// Which field shows which text setting: the one place that knows.
struct TextField {
    int controlId;
    std::string Settings::*value;
};
constexpr TextField kTextFields[] = {
    {IDC_SOURCE, &Settings::source}, {IDC_MIRROR, &Settings::mirror},
    {IDC_EMAIL, &Settings::email},   {IDC_SMTP_SERVER, &Settings::smtpServer},
    {IDC_FROM, &Settings::from},     {IDC_FILE_NAME, &Settings::fileName},
};

}  // namespace

void CSylkeDlg::ShowSettings(const Settings& settings) {
    settings_ = settings;
    for (const TextField& field : kTextFields)
        if (const std::string& text = settings.*field.value; !text.empty())
            SetControlText(field.controlId, text);
    if (settings.fileOutput) CheckBox(IDC_CHECK_FILE);
    if (settings.emailOutput) CheckBox(IDC_CHECK_EMAIL);
    // An output type from the file greys what that type does not use.
    std::vector<int> unused;
    if (settings.emailOutput && !settings.fileOutput) unused = {IDC_FILE_NAME};
    if (settings.fileOutput && !settings.emailOutput)
        unused = {IDC_FROM, IDC_SMTP_SERVER, IDC_EMAIL};
    for (const int id : unused)
        if (QWidget* control = Control(id)) control->setEnabled(false);
    SetContentCheck(settings.contentSlices);
}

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

Settings CSylkeDlg::FieldSettings() const {
    Settings settings = settings_;
    for (const TextField& field : kTextFields) settings.*field.value = ControlText(field.controlId);
    settings.fileOutput = IsChecked(IDC_CHECK_FILE);
    settings.emailOutput = IsChecked(IDC_CHECK_EMAIL);
    settings.contentSlices =
        static_cast<unsigned>(As<QSpinBox>(controls_, IDC_CONTENT_CHECK)->value());
    return settings;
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
