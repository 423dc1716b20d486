// The report as a browser draws it: headless Chromium takes a screenshot of each kind of
// report, and the picture is read back for the verdict's box above the table and the marked
// rows. The pages and screenshots stay in "report-render" beside the test, to be looked at.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "core/report/report_html.h"
#include "core/report/verdict.h"
#include "text/text.h"

using namespace sylke;

Q_DECLARE_METATYPE(sylke::Listing)

namespace {

constexpr QRgb kDiffersRow = 0xFDE2E2;  // TR.ecart TD, and the box of a "différent" verdict
constexpr QRgb kUnknownRow = 0xFFF4CE;  // TR.inconnu TD, and the box of an incident
constexpr QRgb kConcordant = 0xE6F4EA;  // the box of a "concordant" verdict
constexpr QRgb kTableHead = 0xEEEEEE;   // TABLE.sylke TH
constexpr int kWidth = 900, kHeight = 420;

ListingRow Row(const char* path, std::int64_t bytes) {
    return ListingRow{path, SizeText(bytes), bytes, 1};
}

RootSummary Root(const char* path, bool listed) {
    RootSummary root;
    root.path = path;
    root.listed = listed;
    if (!listed) root.shortTotals.push_back({path, "dossier illisible : Aucun fichier ou dossier"});
    return root;
}

// The y ranges, top to bottom, where a row of pixels holds `colour` on a good part of the
// width (text and borders excluded).
QList<QPair<int, int>> Bands(const QImage& image, QRgb colour) {
    QList<QPair<int, int>> bands;
    for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == colour;
        if (n < 100) continue;
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({y, y});
    }
    return bands;
}

}  // namespace

class ReportRenderTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        chromium_ = QStandardPaths::findExecutable("chromium");
        if (chromium_.isEmpty())
            QSKIP(
                "chromium is not installed (Debian package chromium): the report is not "
                "rendered");
        QVERIFY(profile_.isValid());
        QVERIFY(QDir().mkpath(shots_.path()));
        qInfo("screenshots in %s", qPrintable(shots_.absolutePath()));
    }

    void drawsTheVerdictAboveTheTableAndMarksTheRows_data() {
        QTest::addColumn<Listing>("source");
        QTest::addColumn<Listing>("mirror");
        QTest::addColumn<bool>("mirrorListed");
        QTest::addColumn<uint>("verdictColour");
        QTest::addColumn<int>("differing");  // rows drawn in the "différent" colour
        QTest::addColumn<int>("unknown");    // rows drawn in the "cannot say" colour

        const Listing source{Row("/srv/data/Documents", 1264640), Row("/srv/data/Musique", 53248),
                             Row("/srv/data/Photos", 5368709120), Row("/srv/data/R&D", 3072)};
        QTest::newRow("concordant")
            << source
            << Listing{Row("/mnt/backup/Documents", 1264640), Row("/mnt/backup/Musique", 53248),
                       Row("/mnt/backup/Photos", 5368709120), Row("/mnt/backup/R&D", 3072)}
            << true << uint(kConcordant) << 0 << 0;
        QTest::newRow("different")
            << source
            << Listing{Row("/mnt/backup/Documents", 1024000), Row("/mnt/backup/Photos", 5368709120),
                       Row("/mnt/backup/R&D", 3072), Row("/mnt/backup/Vidéos", 12288)}
            << true << uint(kDiffersRow) << 3 << 0;
        QTest::newRow("mirror-unreadable")
            << source << Listing{} << false << uint(kUnknownRow) << 0 << 4;
    }

    void drawsTheVerdictAboveTheTableAndMarksTheRows() {
        QFETCH(Listing, source);
        QFETCH(Listing, mirror);
        QFETCH(bool, mirrorListed);
        QFETCH(uint, verdictColour);
        QFETCH(int, differing);
        QFETCH(int, unknown);

        ScanResult s;
        s.source = source;
        s.mirror = mirror;
        s.sourceRoot = Root("/srv/data", true);
        s.mirrorRoot = Root("/mnt/backup", mirrorListed);
        const std::vector<ReportRow> rows = PairListings(s.source, s.mirror);
        const std::string html =
            BuildReportText(rows, s, JudgeListings(rows, s), 125, 1796567400, false) +
            ReportNotesHtml(rows, s) + FileEnding("06/12/2026");

        const QString name = QTest::currentDataTag();
        const QString page = shots_.filePath(name + ".html");
        const QString png = shots_.filePath(name + ".png");
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(html.data(), static_cast<qint64>(html.size()));
        file.close();

        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(chromium_,
                      {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                       "--force-device-scale-factor=1", "--user-data-dir=" + profile_.path(),
                       QString("--window-size=%1,%2").arg(kWidth).arg(kHeight),
                       "--screenshot=" + png, QUrl::fromLocalFile(page).toString()});
        QVERIFY(browser.waitForFinished(120000));
        const QImage image(png);
        QVERIFY2(!image.isNull(), browser.readAll().constData());
        QCOMPARE(image.size(), QSize(kWidth, kHeight));

        // The verdict's box comes first, then the table's head, then the rows.
        const QList<QPair<int, int>> head = Bands(image, kTableHead);
        QVERIFY(!head.isEmpty());
        const QList<QPair<int, int>> box = Bands(image, verdictColour);
        QVERIFY(!box.isEmpty());
        QVERIFY2(box.first().second < head.first().first, "the verdict is above the table");

        const auto rowsBelowHead = [&](QRgb colour) {
            int n = 0;
            for (const auto& band : Bands(image, colour)) n += band.first > head.first().second;
            return n;
        };
        QCOMPARE(rowsBelowHead(kDiffersRow), differing);
        QCOMPARE(rowsBelowHead(kUnknownRow), unknown);
        if (verdictColour != kConcordant) QCOMPARE(rowsBelowHead(kConcordant), 0);
    }

  private:
    QString chromium_;
    QDir shots_{QDir::current().filePath("report-render")};
    QTemporaryDir profile_;  // the browser's own files
};

QTEST_MAIN(ReportRenderTest)
#include "report_render_qtest.moc"
