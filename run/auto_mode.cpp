#include "run/auto_mode.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "core/content/content_slice.h"
#include "core/history/run_memory.h"
#include "core/report/run_verdict.h"
#include "core/report_file.h"
#include "core/scan_worker.h"
#include "delivery/report_worker.h"
#include "run/output_line.h"
#include "run/run_json.h"
#include "text/visible_text.h"

namespace sylke {

std::string AutoVerdictLine(int status, std::string_view verdict, int troubles) {
    if (status == kAutoTrouble)
        return "sylke: incident: " + std::to_string(troubles) + " problème(s)\n";
    if (verdict.empty()) verdict = status == kAutoConcordant ? "concordant" : "différent";
    // The names in a verdict are shown escaped: a name can neither add a line nor end this one.
    return "sylke: " + VisibleText(verdict) + "\n";
}

namespace {

const char* SignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

}  // namespace

std::string InterruptedVerdictLine(int signal) {
    return std::string("sylke: incident: interrompu (") + SignalName(signal) + ")\n";
}

// What the workers of an unattended run say: trouble becomes its line, a box the line it
// would have been, and the rows and status go on to the window that watches, if any.
class AutoRun::Events final : public WorkerEvents {
  public:
    explicit Events(AutoRun& run) : run_(run) {}
    void RowListed(ListingId listing, const ListingRow& row) override {
        if (run_.watcher_ != nullptr) run_.watcher_->RowListed(listing, row);
    }
    void Status(std::string_view text) override {
        if (run_.watcher_ != nullptr) run_.watcher_->Status(text);
    }
    void Trouble(std::string_view what) override { run_.Trouble(what); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon) override {
        WriteLine(stderr, std::string(caption) + ": " + std::string(text));
    }

  private:
    AutoRun& run_;
};

namespace {

// The pair's name for the metrics: nom=, else the folder that holds its sylke.ini, as the
// packaged service's instances are named.
MetricsPair PairOf(const Settings& settings) {
    MetricsPair pair{settings.watch.pairName, settings.source, settings.mirror};
    if (pair.name.empty()) {
        std::error_code ignored;
        pair.name = std::filesystem::current_path(ignored).filename().string();
    }
    if (pair.name.empty()) pair.name = "sylke";
    return pair;
}

}  // namespace

AutoRun::AutoRun(SettingsRead read)
    : settingsNotes_(std::move(read.notes)),
      settings_(std::move(read.settings)),
      pair_(PairOf(settings_)),
      startTime_(std::time(nullptr)),
      began_(std::chrono::steady_clock::now()) {}

void AutoRun::Trouble(std::string_view what) {
    troubles_.fetch_add(1);
    {
        const std::lock_guard lock(alarmMutex_);
        troubleTexts_.emplace_back(what);
    }
    WriteTroubleLine(what);
}

// The run's result for scripts, written whole or not at all, like the report.
void AutoRun::WriteJson(const ScanResult& scan, const RunVerdict& decided) {
    const std::string& path = settings_.watch.jsonPath;
    if (path.empty()) return;
    RunSummary summary;
    summary.time = std::time(nullptr);
    summary.status = decided.status;
    summary.outcome = OutcomeName(decided.outcome);
    // The verdict line's own words.
    std::string line = AutoVerdictLine(decided.status, decided.words, troubles_.load());
    if (line.starts_with("sylke: ")) line.erase(0, 7);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    summary.verdict = line;
    summary.alarm = decided.alarm;
    {
        const std::lock_guard lock(alarmMutex_);
        summary.troubles = troubleTexts_;
    }
    if (const int error = ReplaceFileAtomically(path, RunJson(scan, summary)); error != 0)
        Trouble("json non écrit : " + path + " (" + std::strerror(error) + ")");
}

// Warnings are said and the run goes on; anything the run cannot do without is trouble.
bool AutoRun::TellSettings() {
    const SettingsNotes& settings = settingsNotes_;
    if (!settings.Readable()) {
        Trouble(UnreadSettingsText(settings));
        return false;
    }
    for (const SettingsNote& note : settings.warnings) WriteLine(stderr, FormatSettingsNote(note));
    for (const SettingsNote& note : settings.errors) Trouble(FormatSettingsNote(note));
    return settings.errors.empty();
}

bool AutoRun::BeginDelivery() {
    int running = kRunning;
    return phase_.compare_exchange_strong(running, kDelivering);
}

bool AutoRun::Cancel() {
    int running = kRunning;
    if (!phase_.compare_exchange_strong(running, kCancelled)) return false;
    stop_.request_stop();
    Trouble("exécution annulée : la fenêtre a été fermée avant la fin");
    // Said now: a run stuck in a file system call may never reach End, and the process then
    // ends without it.
    const std::lock_guard lock(mutex_);
    exitStatus_.store(kAutoTrouble);
    verdictLine_ = AutoVerdictLine(kAutoTrouble, {}, troubles_.load());
    return true;
}

void AutoRun::End(int status, std::string_view verdict) {
    const std::string line = status == kAutoTrouble
                                 ? TroubleVerdictLine()
                                 : AutoVerdictLine(status, verdict, troubles_.load());
    int phase = phase_.load();
    bool finished = false;
    while (phase != kCancelled && !finished)
        finished = phase_.compare_exchange_weak(phase, kFinished);
    {
        const std::lock_guard lock(mutex_);
        if (finished) {
            exitStatus_.store(status);
            verdictLine_ = line;
        } else {
            exitStatus_.store(kAutoTrouble);
            verdictLine_ = TroubleVerdictLine();
        }
        ended_ = true;
    }
    endedCv_.notify_all();
    // An interrupted run's window closes too: the process is to end.
    if ((finished || interrupted_.load() != 0) && onFinished_) onFinished_();
}

std::string AutoRun::TroubleVerdictLine() const {
    // Trouble never hides a fall of what was read whole: said first, for a log to grep.
    std::string alarm;
    {
        const std::lock_guard lock(alarmMutex_);
        if (!alarmInTrouble_.empty())
            alarm = "sylke: alerte: " + VisibleText(alarmInTrouble_) + "\n";
    }
    if (const int signal = interrupted_.load(); signal != 0)
        return alarm + InterruptedVerdictLine(signal);
    return alarm + AutoVerdictLine(kAutoTrouble, {}, troubles_.load());
}

double AutoRun::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
}

void AutoRun::Interrupt(int signal) {
    if (Ended()) return;  // its verdict is said: a late signal changes nothing
    int none = 0;
    if (!interrupted_.compare_exchange_strong(none, signal)) return;  // the first one says it
    Trouble(std::string("interrompu (") + SignalName(signal) + ")");
    int running = kRunning;
    phase_.compare_exchange_strong(running, kCancelled);
    stop_.request_stop();
}

bool AutoRun::CloseInterrupted() {
    if (!ClaimClosing()) return false;
    CloseAsInterrupted();
    return true;
}

void AutoRun::WaitForTheProcessEnd() {
    // The thread that claimed the close ends the process; this one has nothing left to do.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// What a stopped run leaves: a history row and metrics of trouble, with the time it stopped.
// Nothing of the scan is kept: its figures are partial.
void AutoRun::CloseAsInterrupted() {
    RunRecord run;
    run.time = std::time(nullptr);
    run.durationSeconds = Seconds();
    run.outcome = RunOutcome::Trouble;
    if (const std::string& path = settings_.watch.historyPath; !path.empty()) {
        // A reader that holds the database must not keep the process past its second.
        RunHistory::Opened opened = RunHistory::Open(path, 300);
        std::string error = opened.history ? opened.history->Append(run) : opened.error;
        if (!error.empty()) Trouble(error);
    }
    RunMetrics metrics;
    metrics.run = run;
    ExportMetrics(std::move(metrics), kAutoTrouble);
    End(kAutoTrouble, {});
}

void AutoRun::StartMetrics() {
    const std::string& path = settings_.watch.prometheusPath;
    if (path.empty()) return;
    std::string refusal = PairNameTaken(path, pair_);
    if (refusal.empty()) refusal = WritePrometheusStart(path, pair_, startTime_);
    if (refusal.empty()) return;
    metricsRefused_.store(true);
    Trouble(refusal);
}

void AutoRun::ExportMetrics(RunMetrics metrics, int status) {
    const std::string& path = settings_.watch.prometheusPath;
    if (path.empty() || metricsRefused_.load()) return;
    metrics.pair = pair_;
    metrics.startTime = startTime_;
    if (status == kAutoTrouble) metrics.run.outcome = RunOutcome::Trouble;
    metrics.troubleLines = troubles_.load();
    std::string error = PairNameTaken(path, pair_);
    if (error.empty()) error = WritePrometheusFile(path, metrics);
    if (!error.empty()) Trouble(error);
}

bool AutoRun::WaitEnded(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return endedCv_.wait_for(lock, bound, [this] { return ended_; });
}

bool AutoRun::Ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

std::string AutoRun::VerdictLine() const {
    const std::lock_guard lock(mutex_);
    return verdictLine_;
}

// The slice of the content check, when it has several: the rotation's turn, kept where the
// run keeps state, or the day's when no state can be written, which the report then says.
std::optional<SliceTurn> TakeTurn(unsigned slices, ScanRequest& request) {
    if (slices <= 1) return std::nullopt;
    SliceTurn turn = TakeSliceTurn(SliceStatePath(std::getenv("STATE_DIRECTORY")), slices,
                                   std::chrono::system_clock::now());
    if (!turn.kept)
        WriteLine(stderr, "rotation de la vérification du contenu non notée (" + turn.problem +
                              ") : tranche choisie d'après la date");
    request.content.slice = turn.slice;
    request.content.sliceByDate = !turn.kept;
    return turn;
}

std::optional<ContentFigures> FiguresOf(const std::optional<ContentResult>& content) {
    if (!content) return std::nullopt;
    return ContentFigures{content->slice, content->slices, content->filesCompared,
                          content->bytesCompared};
}

// What the run recalls of earlier runs, and the row it adds to them.
struct AutoRun::Memory {
    RunRecord run;
    std::optional<RunHistory> history;
    RunRecall recall;
};

void AutoRun::Run() {
    Events events(*this);
    if (!TellSettings()) return EndBeforeScan();
    if (settings_.source.empty() || settings_.mirror.empty()) {
        Trouble(
            "Selectionner un dossier source et destination : source ou mirroir manque dans "
            "sylke.ini");
        return EndBeforeScan();
    }
    StartMetrics();

    ScanRequest scanRequest = ScanRequestOf(settings_, true);
    const std::optional<SliceTurn> turn = TakeTurn(settings_.contentSlices, scanRequest);
    const ScanResult scan = Scan(scanRequest, WorkerAudience{&events, false}, stop_.get_token());
    if (onScanned_ && !stop_.stop_requested()) onScanned_(scan);
    // Listings of a scan stopped by the closing window are partial: nothing is delivered.
    if (!BeginDelivery()) {
        if (interrupted_.load() == 0) return End(kAutoTrouble, {});
        if (!ClaimClosing()) WaitForTheProcessEnd();
        return CloseAsInterrupted();
    }
    if (turn && scan.content) {
        if (std::string error = PassSliceTurn(SliceStatePath(std::getenv("STATE_DIRECTORY")), *turn,
                                              settings_.contentSlices);
            !error.empty())
            Trouble("rotation de la vérification du contenu non notée : " + error);
    }

    // The history is read before the report, which says what fell since the last run.
    Memory memory = Remember(scan);
    ReportRequest request = ReportRequestOf(settings_);
    request.memory = {memory.recall.alarm, memory.recall.sinceLastHtml};
    const ReportOutcome outcome =
        BuildAndDeliverReport(request, scan, WorkerAudience{&events, false});
    // A signal during the delivery stops the run here, unless its own thread closes it first.
    if (!ClaimClosing()) WaitForTheProcessEnd();
    if (interrupted_.load() != 0) return CloseAsInterrupted();
    Close(scan, outcome, memory);
}

// A run that never scanned still exports its trouble.
void AutoRun::EndBeforeScan() {
    if (!ClaimClosing()) WaitForTheProcessEnd();
    if (interrupted_.load() != 0) return CloseAsInterrupted();
    RunMetrics metrics;
    metrics.run.time = std::time(nullptr);
    metrics.run.durationSeconds = Seconds();
    ExportMetrics(std::move(metrics), kAutoTrouble);
    End(kAutoTrouble, {});
}

// The history opened and recalled. The figures per folder serve the history and the metrics
// alone.
AutoRun::Memory AutoRun::Remember(const ScanResult& scan) {
    const WatchOptions& watch = settings_.watch;
    const bool remembered = !watch.historyPath.empty() || !watch.prometheusPath.empty();
    Memory memory;
    memory.run = remembered ? RecordOfScan(scan) : RunRecord{};
    if (!watch.historyPath.empty()) {
        RunHistory::Opened opened = RunHistory::Open(watch.historyPath);
        if (opened.history)
            memory.history = std::move(opened.history);
        else
            Trouble(opened.error);
    }
    std::string trouble;
    memory.recall = Recall(memory.history ? &*memory.history : nullptr, memory.run,
                           watch.shrinkPercent, trouble, watch.windowDays);
    if (!trouble.empty()) Trouble(trouble);
    if (!memory.recall.note.empty()) WriteLine(stderr, memory.recall.note);
    const std::lock_guard lock(alarmMutex_);
    alarmInTrouble_ = memory.recall.alarm;
    return memory;
}

// The verdict, and every output of it: the history's row, the metrics, the JSON, the line.
void AutoRun::Close(const ScanResult& scan, const ReportOutcome& outcome, Memory& memory) {
    // A run that ends short says why once, when nothing said it yet.
    if (troubles_.load() == 0 && (!outcome.delivered || !outcome.tree.complete))
        Trouble(!outcome.delivered ? "rapport non livré" : "comparaison incomplète");
    // Decided in one place, again after each output, since an output that fails is trouble.
    const auto decide = [&] {
        return DecideRun(outcome.tree, memory.recall.alarm, outcome.delivered, troubles_.load());
    };
    const RunVerdict decided = decide();
    RunRecord& run = memory.run;
    run.time = std::time(nullptr);
    run.durationSeconds = Seconds();
    run.outcome = decided.outcome;
    run.alarm = !memory.recall.falls.empty();
    if (memory.history) {
        if (std::string error = memory.history->Append(run); !error.empty()) Trouble(error);
    }
    RunMetrics metrics;
    metrics.run = std::move(run);
    metrics.scanned = true;
    metrics.differingFolders = static_cast<int>(decided.differingFolders);
    // Judged on what the run read, trouble or not; the report's alarm is the same judgement.
    metrics.alarm = !decided.alarm.empty();
    metrics.content = FiguresOf(scan.content);
    ExportMetrics(std::move(metrics), decide().status);
    WriteJson(scan, decide());
    const RunVerdict final = decide();
    End(final.status, final.words);
}

InterruptWatch::InterruptWatch(AutoRun& run) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    signals_ = UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    // Without them the handlers stay: the temporary files go, the run ends as the signal would.
    if (!signals_.valid() || !wake_.valid()) return;
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::jthread([this, &run] { Watch(run); });
}

InterruptWatch::~InterruptWatch() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void InterruptWatch::Watch(AutoRun& run) const {
    std::array<pollfd, 2> fds{{{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
    signalfd_siginfo info{};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) break;
    }
    run.Interrupt(static_cast<int>(info.ssi_signo));
    // The scan stops at its next entry, and the run closes itself.
    if (run.WaitEnded(std::chrono::milliseconds(600))) return;
    // Stuck in a system call or a delivery: it is closed from here, and the process ends
    // without it.
    if (!run.CloseInterrupted() && run.WaitEnded(std::chrono::milliseconds(300))) return;
    WriteVerdictLine(run.VerdictLine().empty()
                         ? InterruptedVerdictLine(static_cast<int>(info.ssi_signo))
                         : run.VerdictLine(),
                     kAutoTrouble);
    RemovePendingTempFiles();
    std::fflush(nullptr);
    std::_Exit(kAutoTrouble);
}

}  // namespace sylke
