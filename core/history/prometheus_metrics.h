#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/history/run_record.h"

namespace sylke {

// What the content check of a run read.
struct ContentFigures {
    unsigned slice = 0;  // 0-based; exported 1-based, as the report counts
    unsigned slices = 1;
    std::uint64_t filesCompared = 0;
    std::uint64_t bytesCompared = 0;
};

// Which pair a metrics file speaks for: its name, the `pair` label, and the roots that tell
// two pairs of one name apart.
struct MetricsPair {
    std::string name;
    std::string source, mirror;
};

// What a run exports for Prometheus through node_exporter's textfile collector.
struct RunMetrics {
    MetricsPair pair;
    std::int64_t startTime = 0;  // when the run began, seconds since the epoch
    RunRecord run;               // time (its end), outcome, duration and each side's totals
    bool scanned = false;        // the totals mean something only when the run got to scan
    int differingFolders = 0;
    int troubleLines = 0;
    std::optional<bool> alarm;              // none: the run never got to judge the source
    std::optional<ContentFigures> content;  // none: no content check read to its end
};

// The metrics in the text exposition format, one family after another, each with its HELP and
// TYPE lines.
std::string PrometheusText(const RunMetrics& metrics);

// Writes the metrics file so that the collector never reads half of one: beside, then renamed.
// Empty on success, else the trouble line.
std::string WritePrometheusFile(const std::string& path, const RunMetrics& metrics);

// At a run's start: the file keeps the last run's figures and gets this run's start time, so
// that a long run is seen running. Empty on success, else the trouble line.
std::string WritePrometheusStart(const std::string& path, const MetricsPair& pair,
                                 std::int64_t startTime);

// Another metrics file in the folder of `path` whose pair has this name but other roots (the
// collector would keep one of the two series in silence), or the file at `path` written by a
// pair of another name and other roots (each would replace the other's). Empty when there is
// none, else the trouble line that refuses the metrics.
std::string PairNameTaken(const std::string& path, const MetricsPair& pair);

}  // namespace sylke
