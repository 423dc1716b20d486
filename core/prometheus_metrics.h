#pragma once

#include <string>

#include "core/run_record.h"

namespace sylke {

// What a run exports for Prometheus through node_exporter's textfile collector.
struct RunMetrics {
    std::string pair;      // the pair's name, the label that tells pairs and hosts' files apart
    RunRecord run;         // time, outcome, duration and the totals of each side
    bool scanned = false;  // the totals mean something only when the run got to scan
    int differingFolders = 0;
    int troubleLines = 0;
};

// The metrics in the text exposition format, one family after another, each with its HELP and
// TYPE lines.
std::string PrometheusText(const RunMetrics& metrics);

// Writes the metrics file so that the collector never reads half of one: beside, then renamed.
// Empty on success, else the trouble line.
std::string WritePrometheusFile(const std::string& path, const RunMetrics& metrics);

}  // namespace sylke
