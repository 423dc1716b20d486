// Writes the program's icon as <folder>/<n>x<n>/apps/sylke.png for each size given, the
// layout of the hicolor icon theme. Usage: sylke_make_icons <folder> <size>...
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "app/sylke_icon.h"

namespace {

// A build has no session: Qt's note about the missing runtime folder is only noise there.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: "))) return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sylke_make_icons <folder> <size>...\n");
        return 2;
    }
    // Runs during the build, where there may be no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(QuietMessages);
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "sylke_make_icons: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + QStringLiteral("/sylke.png");
        if (!QDir().mkpath(folder) || !sylke::SylkeIconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "sylke_make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
