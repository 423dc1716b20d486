#include "app/sylke_app.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/sylke_dlg.h"

namespace sylke {

void SelectPlatformForDisplay() {
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

namespace {

// Keeps Qt's notes about the session (cron has no runtime folder) out of the lines an
// unattended run writes: standard error is for what went wrong.
QtMessageHandler g_qtHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: "))) return;
    if (g_qtHandler != nullptr) {
        g_qtHandler(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

}  // namespace

CSylkeApp::CSylkeApp(int& argc, char** argv) : argc_(argc), argv_(argv) {}

int CSylkeApp::Run() {
    SelectPlatformForDisplay();
    g_qtHandler = qInstallMessageHandler(FilterQtMessages);
    const bool autoMode = IsAutoMode(argc_, argv_);
    QApplication app(argc_, argv_);
    CSylkeDlg dialog(autoMode);
    dialog.Run();
    if (!dialog.StopScans(std::chrono::seconds(2))) {
        // A worker that will not end must not keep the process alive.
        std::fflush(nullptr);
        std::_Exit(dialog.ExitStatus());
    }
    return dialog.ExitStatus();
}

}  // namespace sylke
