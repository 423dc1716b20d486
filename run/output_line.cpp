#include "run/output_line.h"

#include <atomic>
#include <string>

#include "text/visible_text.h"

namespace sylke {
namespace {

std::atomic<int> g_verdictStatus{-1};

}  // namespace

void WriteLine(std::FILE* stream, std::string_view text) {
    const std::string line = VisibleText(text) + "\n";
    // One call per line: lines of several threads never interleave within a line.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void WriteTroubleLine(std::string_view what) { WriteLine(stderr, "sylke: " + std::string(what)); }

void WriteVerdictLine(std::string_view line, int status) {
    // A run that a signal ends may have its verdict said by two threads at once: one line.
    int none = -1;
    if (!g_verdictStatus.compare_exchange_strong(none, status)) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int VerdictStatus() { return g_verdictStatus.load(); }

}  // namespace sylke
