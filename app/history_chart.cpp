/*
 * Turns one folder's recorded runs into a chart widget. File counts and sizes in MiB are plotted
 * as two marked line series over a shared date axis, with files on the left value axis and MiB on
 * the right. ReadFolderHistory supplies those points from the history file, returning none when
 * the file is absent, unreadable or fails to open. The returned view owns the chart.
 */
#include "app/history_chart.h"

#include <unistd.h>

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

#include "app/qt_child.h"

namespace sylke {

std::unique_ptr<QWidget> MakeHistoryChart(const std::vector<RunHistory::Point>& points) {
    if (points.empty()) return nullptr;
    auto chart = std::make_unique<QChart>();
    chart->setTitle(QStringLiteral("Source au fil des vérifications"));
    auto* files = MakeChild<QLineSeries>(chart.get());
    files->setName(QStringLiteral("Fichiers"));
    auto* bytes = MakeChild<QLineSeries>(chart.get());
    bytes->setName(QStringLiteral("Mio"));
    // Starting at 1 keeps each value axis from collapsing to 0..0: all-zero runs give a range of 0
    // to 1.1.
    double mostFiles = 1, mostBytes = 1;
    for (const RunHistory::Point& p : points) {
        // Seconds times 1000 gives the milliseconds since the epoch that the date axis plots.
        const double when = static_cast<double>(p.time) * 1000.0;
        files->append(when, static_cast<double>(p.files));
        // Bytes are divided by 1048576: 5242880 bytes plots as 5 MiB.
        bytes->append(when, static_cast<double>(p.bytes) / (1024.0 * 1024.0));
        mostFiles = std::max(mostFiles, static_cast<double>(p.files));
        mostBytes = std::max(mostBytes, static_cast<double>(p.bytes) / (1024.0 * 1024.0));
    }
    // Markers too: a single run draws no line.
    files->setPointsVisible(true);
    bytes->setPointsVisible(true);
    chart->addSeries(files);
    chart->addSeries(bytes);

    auto* time = MakeChild<QDateTimeAxis>(chart.get());
    time->setFormat(QStringLiteral("dd/MM"));
    time->setTitleText(QStringLiteral("Date"));
    // front() and back() are taken as the earliest and latest runs. Half a day of padding on each
    // side (43200000 ms) gives a single run a one-day span around its marker.
    const qint64 first = points.front().time * 1000, last = points.back().time * 1000;
    time->setRange(QDateTime::fromMSecsSinceEpoch(first - 43200000),
                   QDateTime::fromMSecsSinceEpoch(last + 43200000));
    chart->addAxis(time, Qt::AlignBottom);
    auto* fileAxis = MakeChild<QValueAxis>(chart.get());
    fileAxis->setTitleText(QStringLiteral("Fichiers"));
    // 10% of headroom: a peak of 200 files gives an axis up to 220.
    fileAxis->setRange(0, mostFiles * 1.1);
    fileAxis->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(fileAxis, Qt::AlignLeft);
    auto* byteAxis = MakeChild<QValueAxis>(chart.get());
    byteAxis->setTitleText(QStringLiteral("Mio"));
    byteAxis->setRange(0, mostBytes * 1.1);
    chart->addAxis(byteAxis, Qt::AlignRight);
    // Both series and all axes are already added to the chart, which attachAxis requires. Each
    // series shares the time axis and takes its own value axis.
    files->attachAxis(time);
    files->attachAxis(fileAxis);
    bytes->attachAxis(time);
    bytes->attachAxis(byteAxis);

    auto view = std::make_unique<QChartView>(chart.release());  // the view owns its chart
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(220);
    view->setAccessibleName(QStringLiteral("Historique de la source"));
    return view;
}

std::vector<RunHistory::Point> ReadFolderHistory(const std::string& historyPath,
                                                 const std::string& folder) {
    // Open is reached only for a history file that exists and is readable.
    if (historyPath.empty() || ::access(historyPath.c_str(), R_OK) != 0) return {};
    RunHistory::Opened opened = RunHistory::Open(historyPath, 1000);
    // A history that fails to open gives no points, so no chart.
    if (!opened.history) return {};
    return opened.history->SourceSeries(folder);
}

}  // namespace sylke
