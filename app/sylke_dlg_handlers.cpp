// The reactions of the main window to the user.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "app/about_dlg.h"
#include "app/control_ids.h"
#include "app/differences_dlg.h"
#include "app/folder_browser.h"
#include "app/listing_widget.h"
#include "app/qt_child.h"
#include "app/send_options_dlg.h"
#include "app/sylke_dlg.h"
#include "delivery/report_worker.h"
#include "settings/settings_writer.h"

namespace sylke {

void CSylkeDlg::ConnectHandlers() {
    const auto onClick = [this](int id, auto handler) {
        connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
                handler);
    };
    onClick(IDC_QUIT, [this] { OnQuit(); });
    onClick(IDC_BROWSE_SOURCE, [this] { OnBrowse(IDC_SOURCE); });
    onClick(IDC_BROWSE_MIRROR, [this] { OnBrowse(IDC_MIRROR); });
    onClick(IDC_SCAN, [this] { OnScan(); });
    onClick(IDC_ABOUT, [this] { OnAbout(); });
    onClick(IDC_REPORT, [this] { OnReportButton(); });
    onClick(IDC_CANCEL_CLEAR, [this] { OnCancelClear(); });
    onClick(IDC_CHECK_FILE, [this] { OnFileToggled(); });
    onClick(IDC_CHECK_EMAIL, [this] { OnEmailToggled(); });
    onClick(IDC_SEND_OPTIONS, [this] { OnSendOptions(); });
    onClick(IDC_SAVE_SETTINGS, [this] { OnSaveSettings(); });
    // A double click on a row, or Enter, shows where it differs, without blocking the window.
    for (QTreeWidget* list : {listSource_, listMirror_})
        connect(list, &QTreeWidget::itemActivated, this,
                [this, list](QTreeWidgetItem* item) { OnRowActivated(list, item); });
    PairListingViews();
    for (int field : {IDC_SOURCE, IDC_MIRROR}) {
        connect(Edit(field), &QLineEdit::textEdited, this,
                [this, field] { OnFolderEdited(field); });
        // Typed or pasted a folder, Enter scans: no need to look for the button.
        connect(Edit(field), &QLineEdit::returnPressed, this, [this] {
            if (!runningScan_) OnScan();
        });
    }
    Control(IDC_CANCEL_CLEAR)->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { ListingFocused(now); });

    const auto shortcut = [this](const QKeySequence& keys, auto handler) {
        auto* action = MakeChild<QAction>(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    shortcut(QKeySequence::Save, [this] { OnSaveSettings(); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), [this] { OpenSystemMenuAtFocus(); });
    shortcut(QKeySequence(Qt::Key_Menu), [this] { OpenSystemMenuAtFocus(); });
    Control(IDC_SAVE_SETTINGS)->setToolTip(QStringLiteral("Ctrl+S"));
}

// Aligned listings move together: the same line in view, the pair of a selected line selected.
// Only the list in use has a current line, so that a screen reader hears one focused line.
void CSylkeDlg::PairListingViews() {
    const auto follow = [this](QTreeWidget* from, QTreeWidget* to) {
        QScrollBar* fromBar = from->verticalScrollBar();
        QScrollBar* toBar = to->verticalScrollBar();
        connect(fromBar, &QScrollBar::valueChanged, toBar, &QScrollBar::setValue);
        // A list lays out its new rows later than the other may have scrolled: once its range
        // has grown, it takes the other's place again rather than stay a row short.
        connect(toBar, &QScrollBar::rangeChanged, this,
                [fromBar, toBar] { toBar->setValue(fromBar->value()); });
        connect(
            from, &QTreeWidget::currentItemChanged, this, [this, from, to](QTreeWidgetItem* item) {
                if (syncingViews_ || item == nullptr) return;
                QTreeWidgetItem* pair = to->topLevelItem(from->indexOfTopLevelItem(item));
                syncingViews_ = true;
                to->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
                if (pair != nullptr) pair->setSelected(true);
                syncingViews_ = false;
            });
    };
    follow(listSource_, listMirror_);
    follow(listMirror_, listSource_);
}

// A list entered by Tab goes on from the line selected in it, not from its first line.
void CSylkeDlg::ListingFocused(QWidget* now) {
    auto* list = qobject_cast<QTreeWidget*>(now);
    if (list != listSource_ && list != listMirror_) return;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (!selected.isEmpty() && list->currentItem() != selected.front())
        list->setCurrentItem(selected.front());
}

void CSylkeDlg::OnRowActivated(QTreeWidget* list, QTreeWidgetItem* item) {
    const ListingRow* row = ListingRowOf(item);
    if (row == nullptr) {
        QTreeWidget* other = list == listSource_ ? listMirror_ : listSource_;
        row = ListingRowOf(other->topLevelItem(list->indexOfTopLevelItem(item)));
    }
    if (row == nullptr) return;
    ShowRowDifferences(scanResult_, row->path, this, settings_.watch.historyPath);
}

// A listing made from the folder a field held no longer answers for it. A running scan would
// leave one side partial: it is cancelled, and both sides go.
void CSylkeDlg::ForgetListingOf(int fieldId) {
    if (runningScan_) {
        CancelScan();
        ClearListings();
        SetStatusText(QStringLiteral("Scan annulé"));
        return;
    }
    const bool source = fieldId == IDC_SOURCE;
    ClearListing(source ? ListingId::Source : ListingId::Mirror);
    // The other side keeps its rows, but no longer its marks nor the blanks facing this one.
    ShowUnaligned(source ? ListingId::Mirror : ListingId::Source);
    SetStatusText({});
}

void CSylkeDlg::ShowUnaligned(ListingId listing) {
    const bool source = listing == ListingId::Source;
    QTreeWidget* list = source ? listSource_ : listMirror_;
    list->clear();
    AppendListingRows(*list, source ? scanResult_.source : scanResult_.mirror);
}

void CSylkeDlg::OnFolderEdited(int fieldId) {
    Edit(fieldId)->setProperty("rawText", QVariant());  // the typed text is what counts now
    ForgetListingOf(fieldId);
}

void CSylkeDlg::OnSendOptions() {
    // The mail settings that the window has no field for; kept until the window closes.
    CSendOptionsDlg dialog(settings_.mail, this);
    if (dialog.exec() == QDialog::Accepted) settings_.mail = dialog.Options();
}

void CSylkeDlg::ClearListings() {
    ClearListing(ListingId::Source);
    ClearListing(ListingId::Mirror);
}

void CSylkeDlg::ClearListing(ListingId listing) {
    {
        // Rows still on their way belong to what is cleared.
        const std::lock_guard lock(pending_.mutex);
        std::erase_if(pending_.rows,
                      [listing](const QueuedRow& r) { return r.listing == listing; });
    }
    (listing == ListingId::Source ? listSource_ : listMirror_)->clear();
    const bool source = listing == ListingId::Source;
    (source ? scanResult_.source : scanResult_.mirror).clear();
    // Not "cond ? a : b = {}": GCC 12 leaves the strings of that temporary unmade.
    RootSummary& root = source ? scanResult_.sourceRoot : scanResult_.mirrorRoot;
    root = RootSummary();
    scanResult_.localisations.clear();  // they pair both sides
    scanResult_.content.reset();
    scanResult_.Pair();
}

void CSylkeDlg::CancelScan() {
    runningScan_->RequestStop();
    runningScan_.reset();
    UpdateScanControls();
}

namespace {

// What a scan started from the window tells it. Nothing of a cancelled scan lands: rows and
// status carry its stop token, and its boxes are not posted once it is stopped.
class ScanWatch final : public WorkerEvents {
  public:
    ScanWatch(CSylkeDlg& dlg, std::stop_token scan) : dlg_(dlg), scan_(std::move(scan)) {}
    void RowListed(ListingId listing, const ListingRow& row) override {
        dlg_.AppendRow(listing, row, scan_);
    }
    void Status(std::string_view text) override { dlg_.SetScanStatus(text, scan_); }
    void Trouble(std::string_view) override { dlg_.NoteTrouble(); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        if (!scan_.stop_requested()) dlg_.PostMessage(text, caption, icon, true);
    }

  private:
    CSylkeDlg& dlg_;
    const std::stop_token scan_;
};

// What the report worker tells the window: its boxes.
class ReportWatch final : public WorkerEvents {
  public:
    explicit ReportWatch(CSylkeDlg& dlg) : dlg_(dlg) {}
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        dlg_.PostMessage(text, caption, icon);
    }

  private:
    CSylkeDlg& dlg_;
};

}  // namespace

void CSylkeDlg::OnScan() {
    // Refused before anything is touched: the running scan keeps its listings whole.
    if (runningScan_) {
        presenter_.ShowOwned("Un scan a la fois", "Scan en cours", MessageIcon::None);
        return;
    }
    const ScanRequest request = ScanRequestOf(FieldSettings(), false);
    ClearListings();
    if (request.mirror.empty() || request.source.empty()) {
        presenter_.ShowOwned("Selectionner un dossier source et destination", "Erreur",
                             MessageIcon::Error);
        return;
    }
    scanResult_ = ScanResult();
    // "Scanner" is disabled while the scan runs, which moves the focus on: it comes back at
    // the end, to the first line that differs.
    focusAfterScan_ = btnScan_->hasFocus();
    // Meanwhile it waits on the progress line, where a second Enter cancels nothing.
    if (focusAfterScan_) editStatus_->setFocus(Qt::OtherFocusReason);
    // The request is the job's own: nothing the worker reads is rewritten later.
    auto job = std::make_shared<ScanJob>(request, true);
    auto events = std::make_unique<ScanWatch>(*this, job->StopToken());
    try {
        // The job is handed back to this thread by identity only: if it was cancelled
        // meanwhile, its end changes nothing here.
        reaper_.Adopt(StartScanThread(job, std::move(events), [this, ended = std::weak_ptr(job)] {
            QMetaObject::invokeMethod(
                this,
                [this, ended] {
                    if (const std::shared_ptr<ScanJob> job = ended.lock()) OnScanEnded(job);
                },
                Qt::QueuedConnection);
        }));
    } catch (const std::system_error& e) {
        ThreadRefused("Impossible de lancer le scan", e);
        return;
    }
    runningScan_ = std::move(job);
    UpdateScanControls();
}

void CSylkeDlg::ThreadRefused(const std::string& what, const std::system_error& e) {
    presenter_.ShowOwned(what + " : " + e.what(), "Erreur", MessageIcon::Error);
}

void CSylkeDlg::OnCancelClear() {
    const bool byKey = std::exchange(clearByKey_, false);
    if (runningScan_) {
        CancelScan();
        ClearListings();
        SetStatusText(QStringLiteral("Scan annulé"));
        return;
    }
    const bool finished = !scanResult_.source.empty() || !scanResult_.mirror.empty() ||
                          scanResult_.sourceRoot.listed || scanResult_.mirrorRoot.listed;
    if (finished && byKey &&
        !presenter_.Ask("Effacer le résultat du scan ?", "Annuler/Effacer", "Effacer", "Garder"))
        return;
    ClearListings();
    SetStatusText({});  // the verdict went with the listings it was about
}

void CSylkeDlg::OnReportButton() {
    if (runningScan_) {
        presenter_.ShowOwned("Scan encore en cours", "Erreur", MessageIcon::Error);
        return;
    }
    // Said first: whether or not a scan was made, no box ticked is what stops the report.
    if (!IsChecked(IDC_CHECK_FILE) && !IsChecked(IDC_CHECK_EMAIL)) {
        presenter_.ShowOwned("Une sortie doit etre précisée (Fichier ou Email)", "Erreur",
                             MessageIcon::Error);
        return;
    }
    OnReport();
}

void CSylkeDlg::OnReport() {
    // The worker takes its request and a copy of the result now, and is not waited for; the
    // reaper joins it once it has ended. Its verdict, when it reaches one, is the status line's.
    ReportRequest request = ReportRequestOf(FieldSettings());
    try {
        reaper_.Adopt(std::jthread([this, request = std::move(request), scan = scanResult_] {
            ReportWatch events(*this);
            const ReportOutcome outcome =
                BuildAndDeliverReport(request, scan, WorkerAudience{&events, true});
            if (outcome.verdict.empty()) return;
            const QString verdict = QString::fromStdString(outcome.verdict);
            QMetaObject::invokeMethod(
                this, [this, verdict] { SetStatusText(verdict); }, Qt::QueuedConnection);
        }));
    } catch (const std::system_error& e) {
        ThreadRefused("Impossible de lancer le rapport", e);
    }
}

void CSylkeDlg::OnFileToggled() { editFileName_->setEnabled(checkFile_->isChecked()); }

void CSylkeDlg::OnEmailToggled() {
    const bool on = checkEmail_->isChecked();
    editFrom_->setEnabled(on);
    editEmail_->setEnabled(on);
    editSmtpServer_->setEnabled(on);
}

void CSylkeDlg::OnBrowse(int fieldId) {
    CFolderBrowser browser(ControlText(fieldId), 0, this);
    // Cancel keeps what the field held, and what was listed from it.
    if (browser.DoModal() != CFolderBrowser::kOk) return;
    SetControlText(fieldId, browser.GetFolderPath());
    ForgetListingOf(fieldId);
}

void CSylkeDlg::OnSaveSettings() {
    const QString start = QDir::current().filePath(QString::fromLatin1(kSettingsFileName));
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Enregistrer la configuration"), start,
        QStringLiteral("Configuration (*.ini);;Tous les fichiers (*)"), nullptr,
        // An existing file is brought up to date, its comments and other lines kept.
        QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return;
    const std::string problem = SaveSettingsTo(QFile::encodeName(chosen).toStdString());
    if (!problem.empty()) {
        presenter_.ShowOwned(problem, "Erreur", MessageIcon::Error);
        return;
    }
    // Where it went, in full: the dialog may have been left at a folder the person forgot.
    const QString where = QFileInfo(chosen).absoluteFilePath();
    presenter_.ShowOwned("Configuration enregistrée dans " + where.toStdString(),
                         "Enregistrer la configuration", MessageIcon::None);
}

std::string CSylkeDlg::SaveSettingsTo(const std::string& path) {
    const Settings settings = FieldSettings();
    // A value the file cannot carry as it is would come back different: nothing is written.
    if (const std::string key = UnsavableKey(settings); !key.empty())
        return "Configuration non enregistrée : la valeur de " + key +
               " commence ou finit par un blanc, ou tient sur plusieurs lignes";
    if (const int err = WriteSettingsFile(path, settings); err != 0)
        return "Configuration non enregistrée : " + path + " (" + std::strerror(err) + ")";
    return {};
}

void CSylkeDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CSylkeDlg::OnSysCommand(unsigned command) {
    if ((command & 0xFFF0u) == kAboutCommand) OnAbout();
}

void CSylkeDlg::OnQuit() {
    showMinimized();
    done(0);
}

}  // namespace sylke
