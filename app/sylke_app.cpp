#include "app/sylke_app.h"

#include <unistd.h>

#include <QApplication>
#include <QThreadPool>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/abnormal_end.h"
#include "app/sylke_dlg.h"
#include "app/watched_run.h"
#include "core/remote/distant.h"
#include "core/report_file.h"
#include "run/auto_mode.h"
#include "run/output_line.h"
#include "settings/command_line.h"
#include "settings/settings_record.h"

namespace sylke {

namespace {

bool Unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

bool DisplayNamed() { return !Unset("DISPLAY") || !Unset("WAYLAND_DISPLAY"); }

// Lost when nobody reads: a closed pipe or a full disk must not stop a delivery.
void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Keeps Qt's notes about the session (cron has no runtime folder) out of the lines an
// unattended run writes: standard error is for what went wrong. While the platform is chosen,
// the notes of a display that cannot be opened are dropped too: the program says it itself.
QtMessageHandler g_qtHandler = nullptr;
bool g_quietPlatform = false;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: "))) return;
    if (g_quietPlatform && type != QtFatalMsg && context.category != nullptr &&
        QLatin1String(context.category).startsWith(QLatin1String("qt.qpa.")))
        return;
    if (g_qtHandler != nullptr) {
        g_qtHandler(type, context, text);
    } else {
        WriteLine(stderr, qFormatLogMessage(type, context, text).toStdString());
    }
}

// The platforms to try, in order: those of the displays named, then offscreen when the run
// must go on without one. Empty when the user chose a platform for a window.
std::string PlatformList(bool fallBackOffscreen) {
    if (!Unset("QT_QPA_PLATFORM")) {
        const std::string chosen = std::getenv("QT_QPA_PLATFORM");
        if (!fallBackOffscreen || chosen.find("offscreen") != std::string::npos) return chosen;
        return chosen + ";offscreen";
    }
    std::string list;
    if (!Unset("WAYLAND_DISPLAY")) list += "wayland;";
    if (!Unset("DISPLAY")) list += "xcb;";
    return list + "offscreen";
}

std::string DisplayName() {
    return Unset("DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : std::getenv("DISPLAY");
}

void SayUsage(const std::string& why) {
    WriteLine(stderr, "sylke: " + why);
    Write(stderr, UsageText());
}

// Qt's image code hands slices of a large image to the global pool and waits for them; a
// slice whose thread could not be started is waited for forever. So the pool gets its one
// thread now, for good, or the program knows that it has none.
void KeepOneImageThread() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> started = ran->get_future();
    pool->start([ran] { ran->set_value(); });
    if (started.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// A worker that will not end must not keep the process alive, nor leave a half written report
// beside the earlier one.
[[noreturn]] void ExitLeavingWorkers(int status) {
    RemovePendingTempFiles();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

void SelectPlatformForDisplay() {
    if (!DisplayNamed() && Unset("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

CSylkeApp::CSylkeApp(int& argc, char** argv) : argc_(argc), argv_(argv) {}

int CSylkeApp::Run() {
    // A report is delivered whoever reads standard error, and a file-size limit is a failed
    // write, said as such, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    RemoveTempFilesOnTermination();

    const Command command = ParseCommandLine(argc_, argv_);
    if (command == Command::Unknown) {
        SayUsage("argument inconnu : « " + UnknownArgument(argc_, argv_) + " »");
        return kAutoTrouble;
    }
    if (command == Command::Help) {
        Write(stdout, UsageText());
        return 0;
    }
    if (command == Command::Version) {
        Write(stdout, VersionText());
        return 0;
    }
    // The other end of an ssh link: no settings, no display, nothing but the request.
    if (command == Command::Distant) return RunDistant(STDIN_FILENO, STDOUT_FILENO);
    const bool autoMode = command == Command::Auto;
    EndAbnormalRunsAsTrouble(autoMode);
    const std::string userPlatform = Unset("QT_QPA_PLATFORM") ? "" : std::getenv("QT_QPA_PLATFORM");
    if (autoMode) return RunAuto(userPlatform);
    if (!DisplayNamed() && userPlatform.empty()) {
        SayUsage("pas d'affichage pour la fenêtre (DISPLAY et WAYLAND_DISPLAY vides)");
        return kAutoTrouble;
    }
    ::setenv("QT_QPA_PLATFORM", PlatformList(false).c_str(), 1);

    g_qtHandler = qInstallMessageHandler(FilterQtMessages);
    g_quietPlatform = true;
    QApplication app(argc_, argv_);
    g_quietPlatform = false;
    if (DisplayNamed() && QGuiApplication::platformName() == QLatin1String("offscreen") &&
        userPlatform.find("offscreen") == std::string::npos) {
        SayUsage("impossible d'ouvrir l'affichage " + DisplayName());
        return kAutoTrouble;
    }
    try {
        KeepOneImageThread();
        return RunDialog();
    } catch (const std::system_error& e) {
        // The window's own threads could not be had. No box either: painting one may wait for
        // a thread. Nor an orderly end: Qt's pool would wait for its thread at exit.
        WriteTroubleLine(std::string("impossible de créer un thread : ") + e.what());
        std::_Exit(kAutoTrouble);
    }
}

int CSylkeApp::RunDialog() {
    CSylkeDlg dialog;
    dialog.Run();
    if (!dialog.StopScans(std::chrono::seconds(2))) ExitLeavingWorkers(0);
    return 0;
}

namespace {

// The run's end, said on standard output; its status is the process's.
int SayVerdict(const AutoRun& run) {
    WriteVerdictLine(run.VerdictLine(), run.ExitStatus());
    return run.ExitStatus();
}

// The run on this thread, with no window and no Qt.
int RunWithoutWindow(AutoRun& run) {
    run.Run();
    return SayVerdict(run);
}

// The run on a thread of its own while the window watches it. A close before the delivery
// cancels the run; once the delivery has begun it is waited for, asleep.
int RunWatched(AutoRun& run) {
    CSylkeDlg dialog(true);
    WatchedRun watched(run, dialog);
    dialog.Run();
    const bool ended = watched.End(std::chrono::seconds(2));
    const bool stopped = dialog.StopScans(std::chrono::seconds(2));
    const int status = SayVerdict(run);
    if (!ended || !stopped) ExitLeavingWorkers(status);
    return status;
}

}  // namespace

int CSylkeApp::RunAuto(const std::string& userPlatform) {
    // The settings are read once, before anything else: the run and its window use the same.
    SettingsRecord settings;
    SettingsResult read = ReadSettings(settings);
    AutoRun run(std::move(read), std::move(settings));
    const InterruptWatch interrupts(run);
    if (!DisplayNamed() || userPlatform.find("offscreen") != std::string::npos ||
        userPlatform == "minimal")
        return RunWithoutWindow(run);

    ::setenv("QT_QPA_PLATFORM", PlatformList(true).c_str(), 1);
    g_qtHandler = qInstallMessageHandler(FilterQtMessages);
    g_quietPlatform = true;
    QApplication app(argc_, argv_);
    g_quietPlatform = false;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // A note, not trouble: only trouble lines begin "sylke: ".
        WriteLine(stderr, "affichage " + DisplayName() + " inaccessible : exécution sans fenêtre");
        return RunWithoutWindow(run);
    }
    try {
        KeepOneImageThread();
        return RunWatched(run);
    } catch (const std::system_error& e) {
        // The window's own threads could not be had. No box either: painting one may wait for
        // a thread. Nor an orderly end: Qt's pool would wait for its thread at exit.
        if (VerdictStatus() >= 0) std::_Exit(VerdictStatus());  // its end is said
        WriteTroubleLine(std::string("impossible de créer un thread : ") + e.what());
        WriteVerdictLine(AutoVerdictLine(kAutoTrouble, {}, TroubleLinesWritten()), kAutoTrouble);
        std::_Exit(kAutoTrouble);
    }
}

}  // namespace sylke
