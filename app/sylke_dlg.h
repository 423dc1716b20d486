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

#include "app/auto_mode.h"
#include "app/message_presenter.h"
#include "app/scan_job.h"
#include "app/settings_reader.h"
#include "app/thread_reaper.h"
#include "core/view.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sylke {

// The main window. Workers reach it through SylkeView, whose calls are carried out on the GUI
// thread; the methods marked "any thread" below serve the unattended sequence.
class CSylkeDlg final : public QDialog, public SylkeView, public SettingsTarget {
    Q_OBJECT

  public:
    static constexpr unsigned kAboutCommand = 0x0010;

    explicit CSylkeDlg(bool autoMode = false, QWidget* parent = nullptr);
    ~CSylkeDlg() override;

    // Shows the window and serves it until it ends; returns its result. Unlike exec(), the
    // window does not block the others of the program: the workers' boxes stay usable.
    int Run();

    // SylkeView (any thread).
    std::string ControlText(int controlId) override;
    bool IsChecked(int controlId) override;
    void AppendRow(ListingId listing, ListingRow row, const std::stop_token& scan) override;
    void SetScanStatus(std::string_view text, const std::stop_token& scan) override;
    void SetRootSummary(ListingId listing, RootSummary summary,
                        const std::stop_token& scan) override;
    void SetLocalisations(std::vector<RowLocalisation> localisations,
                          const std::stop_token& scan) override;
    ContentSettings ContentCheck() override;
    void SetContentResult(ContentResult result, const std::stop_token& scan) override;
    ListingSnapshot SnapshotListings() override;
    std::int64_t ElapsedSeconds() override;
    MailOptions SendOptions() override;
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override;
    void ReportTrouble(std::string_view what) override;
    int TroubleCount() const { return troubles_.load(); }

    // SettingsTarget (GUI thread, during set-up).
    void SetControlText(int controlId, std::string_view text) override;
    void CheckBox(int controlId) override;
    void DisableControl(int controlId) override;
    void SetMailOptions(const MailOptions& options) override;
    void SetContentCheck(unsigned slices) override { contentSlices_ = slices; }
    void SetWatchOptions(const WatchOptions& options) override { watchOptions_ = options; }

    // For the unattended sequence (any thread).
    bool IsAutoMode() const { return autoMode_; }
    // What the settings file gave and could not give; read once, during set-up.
    const SettingsResult& SettingsRead() const { return settings_; }
    const WatchOptions& WatchOptionsRead() const { return watchOptions_; }
    // What the history gives the report of this run; set before the report worker starts.
    void SetReportMemory(ReportMemory memory);
    ReportMemory Memory() override;
    AutoRun& AutoRunState() { return autoRun_; }
    void SetCaption(std::string_view caption);
    void DisableWindow();
    // The Scanner action; the scan it started, if any.
    std::shared_ptr<ScanJob> RunScanAction();
    std::shared_ptr<ScanJob> CurrentScan();
    void ClearScanIfCurrent(const std::shared_ptr<ScanJob>& job);
    void StoreElapsedSeconds(std::int64_t seconds) { m_scanTimer.elapsedSeconds.store(seconds); }
    void EndDialog(int result);
    // The process's exit status: 0 except after an unattended run (see auto_mode.h).
    void SetExitStatus(int status) { exitStatus_.store(status); }
    int ExitStatus() const { return exitStatus_.load(); }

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

    // Asks every scan to stop and keeps the GUI serving them until their threads have ended,
    // at most `bound`. True when they have. GUI thread.
    bool StopScans(std::chrono::milliseconds bound);

    // The context menu that stands in for the system menu (right click on the background).
    std::unique_ptr<QMenu> CreateSystemMenu();

    // Every message box goes to `hook` instead of the screen (tests).
    void SetMessageHook(MessagePresenter::Hook hook) { presenter_.SetHook(std::move(hook)); }
    QWidget* Control(int controlId) const;
    bool ScanRunning() const { return m_hScanThread != nullptr; }  // GUI thread

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void OpenSystemMenuAtFocus();

  private:
    void OnInitDialog();
    void StartAutoMode();
    void ConnectHandlers();
    void ClearListings();
    void ClearListing(ListingId listing);
    void ForgetListingOf(int fieldId);
    void CancelScan();
    void StartScan();
    void StartScanTimer();
    void WatchScanFromGui(std::shared_ptr<ScanJob> job, std::int64_t start);
    void ThreadRefused(const std::string& what, const std::system_error& e);
    void PostPending();
    void FlushPending();
    void ScrollListings();
    void OnScanEnded();
    void UpdateScanControls();
    void ShowProgress();
    void SetStatusText(const QString& text);
    void PairListingViews();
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

    QTreeWidget* m_listSource = nullptr;
    QTreeWidget* m_listMirror = nullptr;
    QLineEdit* m_editSource = nullptr;
    QLineEdit* m_editMirror = nullptr;
    QLineEdit* m_editEmail = nullptr;
    QLineEdit* m_editSmtpServer = nullptr;
    QLineEdit* m_editStatus = nullptr;
    QPushButton* m_btnQuit = nullptr;
    QPushButton* m_btnScan = nullptr;
    std::shared_ptr<ScanJob> m_hScanThread;  // GUI thread only
    ScanTimer m_scanTimer;
    QCheckBox* m_checkFile = nullptr;
    QCheckBox* m_checkEmail = nullptr;
    QLineEdit* m_editFileName = nullptr;
    QLineEdit* m_editFrom = nullptr;

    MailOptions mailOptions_;  // GUI thread only
    unsigned contentSlices_ = 0;  // verification_contenu; GUI thread only
    WatchOptions watchOptions_;  // set once, before the unattended sequence starts
    std::mutex memoryMutex_;
    ReportMemory memory_;
    SettingsResult settings_;
    AutoRun autoRun_;
    RootSummary sourceRoot_;  // GUI thread only, like the listings they complete
    RootSummary mirrorRoot_;
    std::vector<RowLocalisation> localisations_;  // where paired rows differ
    std::optional<ContentResult> content_;        // what the content check found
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
    bool syncingViews_ = false;  // one listing follows the other
    std::atomic<int> troubles_{0};
    std::atomic<int> exitStatus_{0};
    std::atomic<bool> closing_{false};
    ThreadReaper reaper_;  // last: joins the scan threads before the members they use go
};

}  // namespace sylke
