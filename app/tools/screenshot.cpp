// Draws the main window offscreen with a sample settings file and a scanned fixture, and saves
// it as a PNG: sylke_screenshot <output.png>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>

#include "app/sylke_dlg.h"

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

void MakeTree(const QString& root, const QStringList& folders, int seed) {
    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = root + "/" + folders[i];
        QDir().mkpath(folder + "/sub");
        WriteFile(folder + "/data.bin", QByteArray((i + 1) * 150000 + seed, 'x'));
        WriteFile(folder + "/sub/more.bin", QByteArray((i + 2) * 70000, 'y'));
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: sylke_screenshot <output.png>\n", stderr);
        return 2;
    }
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    // A fixed, readable place for the sample folders; removed again at the end.
    QDir work(QDir::tempPath() + "/sylke-demo");
    work.removeRecursively();
    QDir().mkpath(work.path());
    // Roots as a NAS and its snapshots name them: longer than a listing's column.
    const QString source = work.path() + "/srv/partage/photos";
    const QString mirror = work.path() + "/mnt/nas/snapshots/daily/2026-12-13_0230/photos";
    // A mirror that differs in every way a row can: a folder missing, one extra, one smaller,
    // one with a file missing deep inside, one whose bytes alone differ (the content check).
    MakeTree(source, {"2023", "2024", "2025", "famille", "mariage", "voyages"}, 0);
    MakeTree(mirror, {"2023", "2024", "2025", "archives", "famille", "mariage"}, 0);
    QFile::remove(mirror + "/2025/sub/more.bin");
    WriteFile(mirror + "/famille/data.bin", QByteArray(90000, 'x'));
    // Its place in the list gave the mirror's copy other sizes: the source's again, other bytes.
    WriteFile(mirror + "/mariage/data.bin", QByteArray(5 * 150000, 'z'));
    WriteFile(mirror + "/mariage/sub/more.bin", QByteArray(6 * 70000, 'y'));
    WriteFile(work.path() + "/sylke.ini", "source=" + source.toUtf8() +
                                              "\nmirroir=" + mirror.toUtf8() +
                                              "\ntype_sortie=1\nnomfichier=rapport\n"
                                              "verification_contenu=1\n");
    QDir::setCurrent(work.path());

    sylke::CSylkeDlg dialog;
    dialog.resize(980, 560);
    dialog.show();
    dialog.OnScan();
    QElapsedTimer clock;
    clock.start();
    while ((dialog.ScanRunning() || clock.elapsed() < 300) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool saved = dialog.grab().save(output);
    work.removeRecursively();
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
