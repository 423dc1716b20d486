#include "app/abnormal_end.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "core/report_file.h"
#include "run/auto_mode.h"
#include "run/output_line.h"
#include "text/visible_text.h"

namespace sylke {
namespace {

bool g_autoMode = false;
std::atomic<const AutoRun*> g_run{nullptr};
std::atomic<bool> g_ending{false};

// Nothing here may allocate: memory is what ran out.
void WriteRaw(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void WriteRaw(int fd, const char* text) { WriteRaw(fd, text, std::strlen(text)); }

[[noreturn]] void EndAsTrouble(const char* why, const char* detail) {
    // A second thread that fails meanwhile waits for the first to end the process.
    if (g_ending.exchange(true))
        for (;;) ::pause();
    RemovePendingTempFiles();
    // Past its verdict the run has said how it ended, and delivered: that stands.
    if (g_autoMode && VerdictStatus() >= 0) std::_Exit(VerdictStatus());
    WriteRaw(STDERR_FILENO, "sylke: ");
    WriteRaw(STDERR_FILENO, why);
    if (detail != nullptr) WriteRaw(STDERR_FILENO, detail);
    WriteRaw(STDERR_FILENO, "\n");
    if (g_autoMode) {
        char count[16];
        std::size_t at = sizeof count;
        const AutoRun* run = g_run.load();
        int n = (run != nullptr ? run->TroubleCount() : 0) + 1;
        do {
            count[--at] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0 && at > 0);
        WriteRaw(STDOUT_FILENO, "sylke: incident: ");
        WriteRaw(STDOUT_FILENO, count + at, sizeof count - at);
        WriteRaw(STDOUT_FILENO, " problème(s)\n");
    }
    std::_Exit(2);
}

constexpr const char* kNoMemory = "mémoire insuffisante (ENOMEM) : exécution arrêtée";

void OnAllocationFailure() { EndAsTrouble(kNoMemory, nullptr); }

void OnTerminate() {
    // Looking at the exception may itself fail for want of memory, which ends here again.
    static std::atomic<bool> looking{false};
    if (looking.exchange(true)) EndAsTrouble(kNoMemory, nullptr);
    try {
        if (const std::exception_ptr pending = std::current_exception())
            std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
        EndAsTrouble(kNoMemory, nullptr);
    } catch (const std::length_error&) {
        EndAsTrouble(kNoMemory, nullptr);
    } catch (const std::exception& e) {
        std::string detail;
        try {
            detail = " : " + VisibleText(e.what());
        } catch (...) {
        }
        EndAsTrouble("erreur interne : exécution arrêtée", detail.c_str());
    } catch (...) {
    }
    EndAsTrouble("erreur interne : exécution arrêtée", nullptr);
}

// Libraries that meet a failed allocation where they cannot throw abort (GLib) or go on with
// what they did not get until they crash (an image that was never made). Unattended, that too
// is trouble, said in one line.
void OnFatalSignal(int signal) {
    switch (signal) {
        case SIGABRT:
            EndAsTrouble("arrêt anormal (SIGABRT) : exécution arrêtée", nullptr);
        case SIGBUS:
            EndAsTrouble("arrêt anormal (SIGBUS) : exécution arrêtée", nullptr);
        default:
            EndAsTrouble("arrêt anormal (SIGSEGV) : exécution arrêtée", nullptr);
    }
}

void CatchFatalSignals() {
    // Its own stack: a crash may come from a stack that has no room left.
    static std::array<char, 64 * 1024> alternate;
    stack_t stack{};
    stack.ss_sp = alternate.data();
    stack.ss_size = alternate.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (const int signal : {SIGABRT, SIGBUS, SIGSEGV}) ::sigaction(signal, &action, nullptr);
}

std::atomic<bool> g_mainBegun{false};

// A library's own initialiser that gives up (libgomp, under Qt, when memory is short) calls
// exit(1) before main: status 1 would read as "different" in a log. It is trouble.
void OnExitBeforeMain() {
    if (g_mainBegun.load()) return;
    EndAsTrouble("arrêt au démarrage par une bibliothèque (mémoire insuffisante ?)", nullptr);
}

}  // namespace

void EndAbnormalRunsAsTrouble(bool autoMode) {
    g_autoMode = autoMode;
    std::set_new_handler(OnAllocationFailure);
    std::set_terminate(OnTerminate);
    if (autoMode) {
        CatchFatalSignals();
        std::atexit(OnExitBeforeMain);
    }
}

void MainHasBegun() { g_mainBegun.store(true); }

void CountTroublesOf(const AutoRun* run) { g_run.store(run); }

}  // namespace sylke
