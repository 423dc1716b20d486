// Figures of the window: time from process start to a visible window, and with roots given,
// the wall time of a scan of them and the largest delay of a GUI timer meanwhile.
// sylke_scan_bench [source [mirror]]  (the mirror defaults to the source)
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/control_ids.h"
#include "app/sylke_app.h"
#include "app/sylke_dlg.h"

namespace {

double MillisecondsSinceProcessStart() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The process's start time, in clock ticks since boot, is field 22 of /proc/self/stat.
    std::FILE* stat = std::fopen("/proc/self/stat", "r");
    unsigned long long startTicks = 0;
    if (stat != nullptr) {
        char buffer[1024] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
        std::fclose(stat);
        buffer[n] = '\0';
        const char* p = std::strrchr(buffer, ')');
        for (int field = 2; p != nullptr && field < 22; ++field) p = std::strchr(p + 1, ' ');
        if (p != nullptr) startTicks = std::strtoull(p + 1, nullptr, 10);
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (now.tv_sec + now.tv_nsec / 1e9 - startTicks / ticks) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    sylke::SelectPlatformForDisplay();
    QApplication app(argc, argv);
    sylke::CSylkeDlg dialog;
    dialog.show();
    while (!dialog.isVisible() || !dialog.windowHandle() || !dialog.windowHandle()->isExposed())
        QApplication::processEvents();
    std::printf("visible window after %.0f ms from process start\n",
                MillisecondsSinceProcessStart());
    if (argc < 2) return 0;

    dialog.SetControlText(sylke::IDC_SOURCE, argv[1]);
    dialog.SetControlText(sylke::IDC_MIRROR, argc > 2 ? argv[2] : argv[1]);
    QElapsedTimer wall;
    QElapsedTimer tick;
    qint64 worst = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { worst = std::max(worst, tick.restart() - 10); });
    wall.start();
    tick.start();
    probe.start();
    dialog.OnScan();
    while (dialog.ScanRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const sylke::ScanResult listed = dialog.Result();
    std::printf("scan of source and mirror: %lld ms, %zu rows; largest GUI timer delay: %lld ms\n",
                static_cast<long long>(wall.elapsed()), listed.source.size() + listed.mirror.size(),
                static_cast<long long>(worst));
    return 0;
}
