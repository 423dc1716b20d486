#include "core/run_memory.h"

#include "core/report_html.h"
#include "core/text.h"

namespace sylke {
namespace {

// Totals are held in 64 bits; a sum that could not be is pinned to the largest figure, which
// only a run that already said "taille impossible à compter" can reach.
std::int64_t Add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// The digest as the history stores it: its 16 bytes, low half first, little-endian.
std::string DigestBytes(const FolderDigest& digest) {
    std::string bytes(16, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((digest.low >> (8 * i)) & 0xFF);
        bytes[8 + i] = static_cast<char>((digest.high >> (8 * i)) & 0xFF);
    }
    return bytes;
}

void FillSide(const Listing& rows, const RootSummary& root, std::vector<FolderFigures>& figures,
              std::int64_t& bytes, std::int64_t& files) {
    figures.push_back({"", root.fileBytes, root.files, DigestBytes(root.filesDigest)});
    bytes = root.fileBytes;
    files = root.files;
    for (const ListingRow& row : rows) {
        figures.push_back({LastPathPart(row.path), row.bytes, row.files, DigestBytes(row.digest)});
        bytes = Add(bytes, row.bytes);
        files = Add(files, row.files);
    }
}

}  // namespace

RunRecord RecordOfScan(const ScanResult& listings) {
    RunRecord run;
    FillSide(listings.source, listings.sourceRoot, run.source, run.sourceBytes, run.sourceFiles);
    FillSide(listings.mirror, listings.mirrorRoot, run.mirror, run.mirrorBytes, run.mirrorFiles);
    return run;
}

RunRecall Recall(RunHistory* history, const RunRecord& now, int shrinkPercent,
                 std::string& trouble) {
    RunRecall recall;
    if (history == nullptr) return recall;
    RunHistory::Previous previous = history->LastCompleteRun();
    if (!previous.error.empty()) {
        trouble = previous.error;
        return recall;
    }
    if (!previous.run) return recall;
    recall.falls = FindShrinkage(*previous.run, now, shrinkPercent);
    recall.alarm = DescribeShrinkage(recall.falls);
    recall.sinceLastHtml = SinceLastCheckHtml(*previous.run, now);
    recall.previous = std::move(previous.run);
    return recall;
}

}  // namespace sylke
