#include "core/history/run_memory.h"

#include <ctime>
#include <string_view>

#include "core/report/report_html.h"
#include "text/text.h"
#include "text/visible_text.h"

namespace sylke {
namespace {

// Totals are held in 64 bits; a sum that could not be is pinned to the largest figure, which
// only a run that already said "taille impossible à compter" can reach.
std::int64_t Add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// A short total at `path` or below it.
bool ShortAtOrBelow(const RootSummary& root, std::string_view path) {
    for (const ShortTotal& t : root.shortTotals) {
        const std::string_view at = t.path;
        if (at.starts_with(path) && (at.size() == path.size() || at[path.size()] == '/'))
            return true;
    }
    return false;
}

// A short total on the root itself: an entry of its first level could not be looked at.
bool RootEntryShort(const RootSummary& root) {
    const std::string own = PairRoot(root.path);
    for (const ShortTotal& t : root.shortTotals)
        if (PairRoot(t.path) == own) return true;
    return false;
}

struct SideFigures {
    std::vector<FolderFigures>& figures;
    std::int64_t& bytes;
    std::int64_t& files;
    bool& whole;
    bool& listed;
};

void FillSide(const Listing& rows, const RootSummary& root, const SideFigures& side) {
    side.listed = root.listed && !RootEntryShort(root);
    side.whole = root.listed && root.shortTotals.empty();
    side.bytes = side.files = 0;
    if (!root.listed) return;
    // No digest is kept: each run keys its digests with a secret of its own, so one run's
    // digest says nothing to the next, and kept it would make every folder look changed.
    side.figures.push_back({"", root.fileBytes, root.files, std::string(), side.listed});
    side.bytes = root.fileBytes;
    side.files = root.files;
    for (const ListingRow& row : rows) {
        side.figures.push_back({LastPathPart(row.path), row.bytes, row.files, std::string(),
                                !ShortAtOrBelow(root, row.path)});
        side.bytes = Add(side.bytes, row.bytes);
        side.files = Add(side.files, row.files);
    }
}

}  // namespace

RunRecord RecordOfScan(const ScanResult& listings) {
    RunRecord run;
    run.time = std::time(nullptr);
    run.sourceRoot = PairRoot(listings.sourceRoot.path);
    run.mirrorRoot = PairRoot(listings.mirrorRoot.path);
    FillSide(listings.source, listings.sourceRoot,
             {run.source, run.sourceBytes, run.sourceFiles, run.sourceWhole, run.sourceListed});
    FillSide(listings.mirror, listings.mirrorRoot,
             {run.mirror, run.mirrorBytes, run.mirrorFiles, run.mirrorWhole, run.mirrorListed});
    return run;
}

RunRecall Recall(RunHistory* history, const RunRecord& now, int shrinkPercent, std::string& trouble,
                 int windowDays) {
    RunRecall recall;
    if (history == nullptr) return recall;
    RunHistory::Recalled recalled =
        history->Recall(now.sourceRoot, now.mirrorRoot, now.time, windowDays);
    if (!recalled.error.empty()) {
        trouble = recalled.error;
        return recall;
    }
    if (recalled.newSeries)
        recall.note = "historique : nouvelle série pour la source " +
                      VisibleText(PairRoot(now.sourceRoot)) + " et le miroir " +
                      VisibleText(PairRoot(now.mirrorRoot)) + " (rien à comparer cette fois)";
    if (!recalled.last) return recall;
    recall.falls = FindShrinkage(AlarmBase{*recalled.last, recalled.peak}, now, shrinkPercent);
    recall.alarm = DescribeShrinkage(recall.falls);
    recall.sinceLastHtml = SinceLastCheckHtml(*recalled.last, now);
    recall.previous = std::move(recalled.last);
    return recall;
}

}  // namespace sylke
