/*
 * Builds the text that node_exporter's textfile collector reads for one pair's last check, and
 * writes it to the collector's file. Exposition gathers the lines. Each Family call adds a HELP
 * and a TYPE line, and each Sample after it adds one line whose labels begin with the pair's
 * label, which is escaped once in the constructor. PrometheusText always emits the timestamp,
 * outcome, duration and trouble lines, and adds the tree totals and differing folders only when
 * the run scanned. WritePrometheusFile then replaces the file in one step.
 */
#include "core/prometheus_metrics.h"

#include <cstdio>
#include <string_view>

#include "core/error_text.h"
#include "core/report_file.h"
#include "mail/visible_text.h"

namespace sylke {
namespace {

// Label values are UTF-8 with \\, \" and \n escaped; anything else that could break the
// line or the encoding becomes "?".
std::string LabelValue(std::string_view bytes) {
    // Takes one UTF-8 sequence at a time, sized by Utf8SequenceLength. A printable sequence is
    // copied whole and skips its full length. Each escaped or replaced byte advances by one, so a
    // broken sequence (length 0) gives one '?' per bad byte. A tab becomes '?', and a backslash
    // becomes two backslashes.
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = Utf8SequenceLength(bytes, at);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '"') {
            out += "\\\"";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F || length == 0) {
            out += '?';
        } else {
            out.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        ++at;
    }
    return out;
}

class Exposition {
public:
    // The pair label is escaped here once and repeated at the front of every sample. Extra labels
    // passed to Sample are appended as they are, with no escaping, so callers pass ready-made
    // text.
    explicit Exposition(std::string pair) : pair_("pair=\"" + LabelValue(pair) + "\"") {}

    void Family(const char* name, const char* help) {
        text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        text_.append("# TYPE ").append(name).append(" gauge\n");
    }
    // Writes one line such as sylke_tree_files{pair="home",side="source"} 1200, with the pair
    // label always first.
    void Sample(const char* name, const std::string& value, std::string_view labels = {}) {
        text_.append(name).append("{").append(pair_);
        if (!labels.empty()) text_.append(",").append(labels);
        text_.append("} ").append(value).append("\n");
    }
    std::string Text() && { return std::move(text_); }

private:
    std::string pair_;
    std::string text_;
};

// Three decimals, so a duration of 1.23456 s is written as 1.235.
std::string Seconds(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

}  // namespace

std::string PrometheusText(const RunMetrics& m) {
    Exposition out(m.pair);
    out.Family("sylke_last_run_timestamp_seconds", "When the last check of the pair ended.");
    out.Sample("sylke_last_run_timestamp_seconds", std::to_string(m.run.time));
    out.Family("sylke_outcome",
               "Outcome of the last check: 1 for the one it had, 0 for the others.");
    for (RunOutcome outcome : {RunOutcome::Concordant, RunOutcome::Different, RunOutcome::Alarm,
                               RunOutcome::Trouble}) {
        out.Sample("sylke_outcome", outcome == m.run.outcome ? "1" : "0",
                   std::string("outcome=\"") + OutcomeName(outcome) + "\"");
    }
    out.Family("sylke_run_duration_seconds", "How long the last check took.");
    out.Sample("sylke_run_duration_seconds", Seconds(m.run.durationSeconds));
    out.Family("sylke_trouble_lines", "Trouble lines the last check wrote.");
    out.Sample("sylke_trouble_lines", std::to_string(m.troubleLines));
    // Without a scan, the byte, file and folder families are left out entirely, not written as
    // zeros that would look like real totals.
    if (!m.scanned) return std::move(out).Text();

    out.Family("sylke_tree_bytes", "Bytes below each side's root at the last check.");
    out.Sample("sylke_tree_bytes", std::to_string(m.run.sourceBytes), "side=\"source\"");
    out.Sample("sylke_tree_bytes", std::to_string(m.run.mirrorBytes), "side=\"mirror\"");
    out.Family("sylke_tree_files", "Files below each side's root at the last check.");
    out.Sample("sylke_tree_files", std::to_string(m.run.sourceFiles), "side=\"source\"");
    out.Sample("sylke_tree_files", std::to_string(m.run.mirrorFiles), "side=\"mirror\"");
    out.Family("sylke_differing_folders",
               "First-level folders that differ between source and mirror at the last check.");
    out.Sample("sylke_differing_folders", std::to_string(m.differingFolders));
    return std::move(out).Text();
}

std::string WritePrometheusFile(const std::string& path, const RunMetrics& metrics) {
    // The collector runs as another user; nothing here is secret, whatever the run's umask.
    ReplacementAttributes readable;
    // Readable by every user, so a collector running as another user can read it.
    readable.mode = 0644;
    const int error = ReplaceFileAtomically(path, PrometheusText(metrics), readable);
    if (error == 0) return {};
    return "métriques Prometheus non écrites : " + path + " : " + ErrorText(error);
}

}  // namespace sylke
