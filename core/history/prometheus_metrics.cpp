/*
 * Turns a run's figures into the Prometheus text exposition format and writes them where
 * node_exporter's textfile collector reads them. Each write replaces the file atomically with mode
 * 0644. Exposition gathers the text: each family gets its HELP and TYPE lines, and each sample
 * carries the pair label. PrometheusText renders a whole run at its end. WritePrometheusStart, at
 * a run's start, keeps the earlier file's lines when they hold exactly this pair's info line, and
 * swaps in the new start time. PairNameTaken refuses a file another pair wrote, or a folder whose
 * other files use this pair's name with other roots.
 */
#include "core/history/prometheus_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "core/error_text.h"
#include "core/report_file.h"
#include "core/unique_fd.h"
#include "text/visible_text.h"

namespace sylke {
namespace {

// WithoutStart, OwnFileTaken and PairNameTaken search files already written for these names, so a
// file written under other names is not recognised.
constexpr const char* kStartFamily = "sylke_run_start_timestamp_seconds";
constexpr const char* kPairFamily = "sylke_pair_info";
// Far more than any file of ours; a larger one is not ours and is not read.
constexpr std::size_t kMaxMetricsBytes = 1 << 20;

// Label values are UTF-8 with \\, \" and \n escaped; anything else that could break the
// line or the encoding becomes "?".
std::string LabelValue(std::string_view bytes) {
    // Walks the text one UTF-8 sequence at a time. A valid sequence is copied whole, while an
    // escape or a "?" replaces one byte. Example: a"b gives a\"b, a tab gives ?, and a lone 0xFF
    // byte, for which Utf8SequenceLength answers 0, gives ?.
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

std::string PairLabel(const MetricsPair& pair) { return "pair=\"" + LabelValue(pair.name) + "\""; }

// The one sample that names the pair's roots; two files whose lines differ speak for two pairs.
std::string PairInfoSample(const MetricsPair& pair) {
    // Example: name home, source /a and mirror /b give
    // sylke_pair_info{pair="home",source="/a",mirror="/b"} 1 with a line end. WritePrometheusStart
    // looks for this whole line, and OwnFileTaken splits it at its roots.
    return std::string(kPairFamily) + "{" + PairLabel(pair) + ",source=\"" +
           LabelValue(pair.source) + "\",mirror=\"" + LabelValue(pair.mirror) + "\"} 1\n";
}

// Holds the rendered pair label and the text built so far. Text works on an rvalue and moves the
// text out, so it is called once, last.
class Exposition {
  public:
    explicit Exposition(const MetricsPair& pair) : pair_(PairLabel(pair)) {}

    void Family(const char* name, const char* help) {
        text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        text_.append("# TYPE ").append(name).append(" gauge\n");
    }
    // Extra labels follow the pair label after a comma. With side="source", a value of 10 is
    // written as sylke_tree_bytes{pair="home",side="source"} 10.
    void Sample(const char* name, const std::string& value, std::string_view labels = {}) {
        text_.append(name).append("{").append(pair_);
        if (!labels.empty()) text_.append(",").append(labels);
        text_.append("} ").append(value).append("\n");
    }
    // Appends text as it is, with no pair label added.
    void Raw(std::string_view text) { text_.append(text); }
    std::string Text() && { return std::move(text_); }

  private:
    std::string pair_;
    std::string text_;
};

// Three decimals: 2.5 gives "2.500".
std::string Seconds(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

// Both the start file and the full file open with these two families, pair_info first.
// OwnFileTaken looks at the file's opening line first.
void PairAndStart(Exposition& out, const MetricsPair& pair, std::int64_t startTime) {
    out.Family(kPairFamily, "The roots of the pair: 1, with its source and mirror as labels.");
    out.Raw(PairInfoSample(pair));
    out.Family(kStartFamily, "When the last check of the pair began.");
    out.Sample(kStartFamily, std::to_string(startTime));
}

void ContentFamilies(Exposition& out, const ContentFigures& c) {
    out.Family("sylke_content_slice", "The slice the last content check read, from 1.");
    // The slice is stored from 0 and exported from 1, so slice 0 is written as 1.
    out.Sample("sylke_content_slice", std::to_string(c.slice + 1));
    out.Family("sylke_content_slices",
               "Slices of the content check: every slice is read once in so many runs.");
    out.Sample("sylke_content_slices", std::to_string(c.slices));
    out.Family("sylke_content_files_compared",
               "Files the last content check compared byte for byte.");
    out.Sample("sylke_content_files_compared", std::to_string(c.filesCompared));
    out.Family("sylke_content_bytes_compared", "Bytes the last content check compared.");
    out.Sample("sylke_content_bytes_compared", std::to_string(c.bytesCompared));
}

// A regular file's text, read without following a link or waiting on a FIFO. Empty with
// `error` 0 when the file does not exist.
std::string ReadSmallFile(const std::string& path, int& error) {
    // O_NOFOLLOW makes a link at the path fail instead of being read, and O_NONBLOCK keeps the
    // open from waiting on a FIFO. The size check then refuses anything not regular, or over 1
    // MiB, with EINVAL. The read loop retries EINTR, stops at end of file or on an error, and cuts
    // the text to what was read.
    error = 0;
    const UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        error = errno == ENOENT ? 0 : errno;
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxMetricsBytes) {
        error = EINVAL;
        return {};
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

// The lines of a metrics file that are not of the start family.
std::string WithoutStart(std::string_view text) {
    // Lines are taken with their line ends. Each prefix ends with a space or "{", so a family
    // whose name merely begins with the start family's name is kept. A last line without its end
    // gets one, so text appended after it starts on a line of its own.
    std::string kept;
    const std::string help = std::string("# HELP ") + kStartFamily + " ";
    const std::string type = std::string("# TYPE ") + kStartFamily + " ";
    const std::string sample = std::string(kStartFamily) + "{";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        if (!line.starts_with(help) && !line.starts_with(type) && !line.starts_with(sample))
            kept.append(line);
        at = end;
    }
    if (!kept.empty() && kept.back() != '\n') kept += '\n';
    return kept;
}

// Examples: metrics.prom gives ".", /x.prom gives "/", and /var/lib/x.prom gives /var/lib.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty on success, else a trouble line naming the path and the error.
std::string Written(const std::string& path, const std::string& text) {
    // The collector runs as another user; nothing here is secret, whatever the run's umask.
    ReplacementAttributes readable;
    readable.mode = 0644;
    const int error = ReplaceFileAtomically(path, text, readable);
    if (error == 0) return {};
    return "métriques Prometheus non écrites : " + path + " : " + ErrorText(error);
}

}  // namespace

// Families come in a fixed order: pair and start, end time, outcome, duration, trouble lines, then
// alarm when judged. The outcome family has one sample per outcome. For a Different run,
// outcome="different" is 1, and concordant, alarm and trouble are 0.
std::string PrometheusText(const RunMetrics& m) {
    Exposition out(m.pair);
    PairAndStart(out, m.pair, m.startTime);
    out.Family("sylke_last_run_timestamp_seconds", "When the last check of the pair ended.");
    out.Sample("sylke_last_run_timestamp_seconds", std::to_string(m.run.time));
    out.Family("sylke_outcome",
               "Outcome of the last check: 1 for the one it had, 0 for the others.");
    for (RunOutcome outcome :
         {RunOutcome::Concordant, RunOutcome::Different, RunOutcome::Alarm, RunOutcome::Trouble}) {
        out.Sample("sylke_outcome", outcome == m.run.outcome ? "1" : "0",
                   std::string("outcome=\"") + OutcomeName(outcome) + "\"");
    }
    out.Family("sylke_run_duration_seconds", "How long the last check took.");
    out.Sample("sylke_run_duration_seconds", Seconds(m.run.durationSeconds));
    out.Family("sylke_trouble_lines", "Trouble lines the last check wrote.");
    out.Sample("sylke_trouble_lines", std::to_string(m.troubleLines));
    if (m.alarm) {
        out.Family("sylke_alarm",
                   "1 when the last check found the source fallen past alerte_baisse.");
        out.Sample("sylke_alarm", *m.alarm ? "1" : "0");
    }
    // A run that never got to scan exports no tree, folder or content figures.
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
    if (m.content) ContentFamilies(out, *m.content);
    return std::move(out).Text();
}

std::string WritePrometheusFile(const std::string& path, const RunMetrics& metrics) {
    return Written(path, PrometheusText(metrics));
}

// A missing file reads as empty with error 0. The earlier lines, minus the start family, are kept
// only when they contain this pair's whole info line, names and roots alike. Kept lines already
// hold pair_info, so only the start family is appended. Otherwise the file is written anew with
// just pair_info and start.
std::string WritePrometheusStart(const std::string& path, const MetricsPair& pair,
                                 std::int64_t startTime) {
    int error = 0;
    const std::string earlier = ReadSmallFile(path, error);
    // The last run's figures stay only when they are this pair's: a renamed pair starts anew.
    std::string text;
    if (error == 0 && earlier.find(PairInfoSample(pair)) != std::string::npos)
        text = WithoutStart(earlier);
    Exposition out(pair);
    if (text.empty()) {
        PairAndStart(out, pair, startTime);
    } else {
        out.Family(kStartFamily, "When the last check of the pair began.");
        out.Sample(kStartFamily, std::to_string(startTime));
    }
    return Written(path, text + std::move(out).Text());
}

namespace {

// The file itself written by another pair, as when a sylke.ini is copied with its prometheus=:
// each run would replace the other pair's metrics. A pair renamed, or one whose roots moved,
// keeps its file.
std::string OwnFileTaken(const std::string& path, const MetricsPair& pair) {
    // Finds the first pair_info line, at the file's start or after a line end, and compares its
    // name part and roots part with this pair's. It refuses only when both differ. A file of pair
    // home with roots /a and /b is kept by home2 with the same roots, or by home with other roots,
    // but x with roots /c and /d is refused. A missing, unreadable or unmatched file is never
    // refused.
    int error = 0;
    const std::string text = ReadSmallFile(path, error);
    const std::string prefix = std::string(kPairFamily) + "{";
    std::size_t at = 0;
    if (!text.starts_with(prefix)) {
        at = text.find("\n" + prefix);
        if (at == std::string::npos) return {};
        ++at;
    }
    // The line may be the file's last, with no line end. find then gives npos, and the line runs
    // to the end.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    const std::string sample = PairInfoSample(pair);
    const std::string_view ours(sample.data(), sample.size() - 1);  // without its line end
    // A quote inside a label value is escaped: this closes the pair's name.
    constexpr std::string_view kRoots = "\",source=\"";
    const std::size_t split = line.find(kRoots);
    const std::size_t oursSplit = ours.find(kRoots);
    if (split == std::string_view::npos) return {};
    // Both sides split at the roots, so each name part includes the family and its opening brace.
    const bool sameName = line.substr(0, split) == ours.substr(0, oursSplit);
    const bool sameRoots = line.substr(split) == ours.substr(oursSplit);
    if (sameName || sameRoots) return {};
    return "métriques Prometheus non écrites : " + path +
           " : le fichier est celui d'une autre paire (autres nom et dossiers) ; le supprimer si "
           "elle n'existe plus";
}

}  // namespace

// After the file itself, every other .prom file in the folder is read. A line that starts with
// this pair's name label but is not exactly this pair's whole line means the name is taken by
// other roots, and the first such file found is named. Files that cannot be read read as empty and
// are passed over.
std::string PairNameTaken(const std::string& path, const MetricsPair& pair) {
    if (std::string refusal = OwnFileTaken(path, pair); !refusal.empty()) return refusal;
    const std::string folder = FolderOf(path);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return {};  // the write that follows says why the folder is of no use
    const std::string ours = PairInfoSample(pair);
    // Ends with the name's closing quote and a comma, so pair home never matches a line of pair
    // home2.
    const std::string sameName = std::string(kPairFamily) + "{" + PairLabel(pair) + ",";
    const std::string own = NameOf(path);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == own || !name.ends_with(".prom")) continue;
        int error = 0;
        const std::string text = ReadSmallFile(folder + "/" + name, error);
        for (std::size_t at = text.find(sameName); at != std::string::npos;
             at = text.find(sameName, at + 1)) {
            // Only a match at a line's start counts, so text inside another label's value is never
            // taken for the family.
            if ((at == 0 || text[at - 1] == '\n') && text.compare(at, ours.size(), ours) != 0)
                return "métriques Prometheus non écrites : " + path + " : la paire « " + pair.name +
                       " » est déjà celle d'autres dossiers dans " + folder + "/" + name +
                       " (réglage nom=)";
        }
    }
    return {};
}

}  // namespace sylke
