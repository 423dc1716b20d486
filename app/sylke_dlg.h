#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "app/message_presenter.h"
#include "app/scan_job.h"
#include "app/thread_reaper.h"
#include "core/history/watch_options.h"
#include "core/scan_result.h"
#include "core/worker_events.h"
#include "settings/settings_reader.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sylke {

// The main window. It holds the last scan's result and shows it; the workers take requests
// made from its fields when they start and tell it what they find through WorkerEvents,
// whose calls it carries out on its own thread without making them wait.
class CSylkeDlg final : public QDialog {
    Q_OBJECT

  public:
    static constexpr unsigned kAboutCommand = 0x0010;

    // `autoMode`: the window of an unattended run, which it only watches.
    explicit CSylkeDlg(bool autoMode = false, QWidget* parent = nullptr);
    ~CSylkeDlg() override;

    // Shows the window and serves it until it ends; returns its result. Unlike exec(), the
    // window does not block the others of the program: the workers' boxes stay usable.
    int Run();

    // The fields as the workers' requests take them: a field's bytes, a box's state. GUI thread.
    std::string ControlText(int controlId) const;
    bool IsChecked(int controlId) const;
    // The settings shown, as the fields and the send options now hold them.
    Settings FieldSettings() const;
    // The mail settings that have no field in the window.
    MailOptions SendOptions() const { return settings_.mail; }

    // What the running scan has told, and then its whole result; after a scan, the last
    // result, less what a changed folder field took away. GUI thread.
    const ScanResult& Result() const { return scanResult_; }
    std::int64_t ElapsedSeconds() const { return scanResult_.elapsedSeconds; }

    // From any thread. The scan's writes carry its stop token: once the scan is cancelled
    // (which happens on the window's thread), a write that arrives later is dropped there.
    void AppendRow(ListingId listing, ListingRow row, const std::stop_token& scan);
    // May be coalesced: the newest text wins.
    void SetScanStatus(std::string_view text, const std::stop_token& scan);
    // A worker's box: opened on the window's thread; the worker does not wait for it.
    void PostMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                     bool fromWalk = false);
    // A short total and the like, which the window counts.
    void NoteTrouble() { troubles_.fetch_add(1); }
    int TroubleCount() const { return troubles_.load(); }

    // The window of an unattended run: what it is told of the run, shown like a scan's.
    WorkerEvents& AutoRunWatcher();
    // Shows the unattended run's scan result. Any thread.
    void ShowRunResult(const ScanResult& result);
    // Ends the window once the unattended run has finished. Any thread.
    void EndFromRun();

    // Shows `settings` in the fields; what has no field is kept for the requests. The output
    // type a file gave disables the fields it does not use. GUI thread, during set-up.
    void ShowSettings(const Settings& settings);
    // One field or setting at a time. GUI thread.
    void SetControlText(int controlId, std::string_view text);
    void CheckBox(int controlId);
    void SetMailOptions(const MailOptions& options) { settings_.mail = options; }
    void SetContentCheck(unsigned slices);

    std::shared_ptr<ScanJob> CurrentScan() const { return runningScan_; }  // GUI thread

    // Handlers (GUI thread).
    void OnScan();
    void OnCancelClear();
    void OnReportButton();
    void OnReport();  // starts the report worker
    void OnFileToggled();
    void OnEmailToggled();
    void OnBrowse(int fieldId);
    void OnAbout();
    void OnSysCommand(unsigned command);
    void OnQuit();
    void OnSaveSettings();  // asks where, then SaveSettingsTo
    void OnSendOptions();
    // A folder field changed by hand: its listing no longer answers for it.
    void OnFolderEdited(int fieldId);
    // Opens the "Écarts" window of a line of either listing (a blank line: its pair's).
    void OnRowActivated(QTreeWidget* list, QTreeWidgetItem* item);

    // Writes the fields, the check boxes and the mail options as a settings file that the
    // reader takes back unchanged. Empty, or the reason it was not written. GUI thread.
    std::string SaveSettingsTo(const std::string& path);

    // Asks every scan to stop and waits until their threads have ended, at most `bound`.
    // True when they have. GUI thread.
    bool StopScans(std::chrono::milliseconds bound);

    // The context menu that stands in for the system menu (right click on the background).
    std::unique_ptr<QMenu> CreateSystemMenu();

    // Every message box goes to `hook` instead of the screen (tests).
    void SetMessageHook(MessagePresenter::Hook hook) { presenter_.SetHook(std::move(hook)); }
    // Every question goes to `hook`, which answers it (tests).
    void SetAskHook(MessagePresenter::AskHook hook) { presenter_.SetAskHook(std::move(hook)); }
    QWidget* Control(int controlId) const;
    bool ScanRunning() const { return runningScan_ != nullptr; }  // GUI thread

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void OpenSystemMenuAtFocus();

  private:
    void OnInitDialog();
    void TellSettingsNotes(const SettingsNotes& notes);
    void ConnectHandlers();
    void ClearListings();
    void ClearListing(ListingId listing);
    void ForgetListingOf(int fieldId);
    void CancelScan();
    void ThreadRefused(const std::string& what, const std::system_error& e);
    void PostPending();
    void FlushPending();
    void ScrollListings();
    void OnScanEnded(const std::shared_ptr<ScanJob>& job);
    void ShowResult();
    void UpdateScanControls();
    void ShowProgress();
    void SetStatusText(const QString& text);
    void PairListingViews();
    void ListingFocused(QWidget* now);
    void ShowUnaligned(ListingId listing);
    void ShowFirstDifference();
    QString ResultStatus() const;
    QLineEdit* Edit(int controlId) const;

    struct QueuedRow {
        ListingId listing;
        ListingRow row;
        std::stop_token scan;
    };
    // What the workers leave for the GUI thread, which takes it at a human rate: rows in
    // the order they came, and the newest status text.
    struct Pending {
        std::mutex mutex;
        std::vector<QueuedRow> rows;
        std::string status;
        std::stop_token statusScan;
        bool hasStatus = false;
        bool posted = false;  // a flush is on its way
    };

    const bool autoMode_;
    MessagePresenter presenter_;
    std::unordered_map<int, QWidget*> controls_;

    QTreeWidget* listSource_ = nullptr;
    QTreeWidget* listMirror_ = nullptr;
    QLineEdit* editSource_ = nullptr;
    QLineEdit* editMirror_ = nullptr;
    QLineEdit* editEmail_ = nullptr;
    QLineEdit* editSmtpServer_ = nullptr;
    QLineEdit* editStatus_ = nullptr;
    QPushButton* btnQuit_ = nullptr;
    QPushButton* btnScan_ = nullptr;
    std::shared_ptr<ScanJob> runningScan_;  // GUI thread only
    QCheckBox* checkFile_ = nullptr;
    QCheckBox* checkEmail_ = nullptr;
    QLineEdit* editFileName_ = nullptr;
    QLineEdit* editFrom_ = nullptr;

    ScanResult scanResult_;  // GUI thread only
    Settings settings_;      // what the fields do not show; GUI thread only
    std::unique_ptr<WorkerEvents> autoRunWatcher_;
    Pending pending_;
    QTimer flushTimer_;
    QElapsedTimer sinceFlush_;
    QTimer scrollTimer_;
    bool scrollSource_ = false;  // rows were added since the last scroll
    bool scrollMirror_ = false;
    // What the running scan has counted so far, for its progress line.
    struct Progress {
        QElapsedTimer clock;
        std::int64_t folders = 0;
        std::int64_t files = 0;
        QString current;
    } progress_;
    QTimer progressTimer_;
    bool syncingViews_ = false;    // one listing follows the other
    bool clearByKey_ = false;      // "Annuler/Effacer" was last pressed from the keyboard
    bool focusAfterScan_ = false;  // the scan was started from a focused "Scanner"
    std::atomic<int> troubles_{0};
    std::atomic<bool> closing_{false};
    ThreadReaper reaper_;  // last: joins the workers' threads before the members they use go
};

}  // namespace sylke
