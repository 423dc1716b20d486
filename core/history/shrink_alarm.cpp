#include "core/history/shrink_alarm.h"

#include <map>
#include <string_view>

#include "core/report/verdict.h"
#include "text/text.h"

namespace sylke {
namespace {

// Products of two 64-bit figures need more room than 64 bits.
__extension__ typedef __int128 Wide;

// More than `percent` of `before` lost, in integers: no rounding lets a fall slip under.
bool FellBy(std::int64_t before, std::int64_t after, int percent) {
    // Any loss from a non-positive base, and any rise or standstill, is never a fall. Otherwise it
    // is a fall only when strictly more than `percent` is lost: before 1000, after 800, 20 gives
    // 20000 > 20000, false; after 799 gives 20100 > 20000, true. The 128-bit products cannot
    // overflow even for figures near the 64-bit limit.
    if (before <= 0 || after >= before) return false;
    const auto lost = static_cast<Wide>(before) - after;
    return lost * 100 > static_cast<Wide>(before) * percent;
}

// Files are pushed before bytes, so a folder's two falls sit side by side, as DescribeShrinkage
// expects.
void Check(std::vector<Shrinkage>& falls, const std::string& folder, std::int64_t bytesBefore,
           std::int64_t bytesNow, std::int64_t filesBefore, std::int64_t filesNow, int percent) {
    if (FellBy(filesBefore, filesNow, percent))
        falls.push_back({folder, true, filesBefore, filesNow});
    if (FellBy(bytesBefore, bytesNow, percent))
        falls.push_back({folder, false, bytesBefore, bytesNow});
}

// A folder gone whose last figures a folder new in `now` holds: renamed, nothing lost.
bool RenamedAway(const std::map<std::string_view, const FolderFigures*>& last,
                 std::string_view name, const RunRecord& now) {
    // The gone folder is looked up in the last run, not the peak, because a rename is recognised
    // by the figures just before it.
    const auto was = last.find(name);
    if (was == last.end()) return false;
    const FolderFigures& old = *was->second;
    for (const FolderFigures& folder : now.source) {
        if (!folder.whole || last.contains(folder.name)) continue;
        // A missing digest on either side does not block the match; only two digests that both
        // exist and differ do.
        const bool sameDigest =
            folder.digest.empty() || old.digest.empty() || folder.digest == old.digest;
        if (folder.bytes == old.bytes && folder.files == old.files && sameDigest) return true;
    }
    return false;
}

int PercentLost(const Shrinkage& fall) {
    const Wide before = fall.before;
    // Rounds half up. For example, before 3 and after 1 gives (200 + 1) / 3 = 67. `before` is
    // positive, because FellBy only lets through falls from a positive base.
    return static_cast<int>(((before - fall.after) * 100 + before / 2) / before);
}

}  // namespace

std::vector<Shrinkage> FindShrinkage(const AlarmBase& base, const RunRecord& now, int percent) {
    std::vector<Shrinkage> falls;
    if (percent <= 0) return falls;
    const RunRecord& peak = base.peak;
    // The totals are judged only when both the peak and `now` read their whole trees. A short
    // total would look like a fall.
    if (peak.sourceWhole && now.sourceWhole)
        Check(falls, {}, peak.sourceBytes, now.sourceBytes, peak.sourceFiles, now.sourceFiles,
              percent);
    std::map<std::string_view, const FolderFigures*> current, last;
    for (const FolderFigures& folder : now.source) current.emplace(folder.name, &folder);
    for (const FolderFigures& folder : base.last.source) last.emplace(folder.name, &folder);
    for (const FolderFigures& was : peak.source) {
        if (was.name.empty()) continue;  // the root's own files are in the totals
        // A folder is skipped only when it is below both thresholds; reaching either one is enough
        // to watch it.
        if (was.files < kWatchedFolderFiles && was.bytes < kWatchedFolderBytes) continue;
        const auto at = current.find(was.name);
        if (at != current.end()) {
            // A folder `now` read only partly has short figures, so it is neither judged nor
            // treated as gone.
            if (at->second->whole)
                Check(falls, was.name, was.bytes, at->second->bytes, was.files, at->second->files,
                      percent);
            continue;
        }
        // Absent from a listing that missed entries is unknown, not gone.
        if (!now.sourceListed || RenamedAway(last, was.name, now)) continue;
        // A watched folder that is truly gone is compared with zero. Each of its nonzero measures
        // then falls by 100 %.
        Check(falls, was.name, was.bytes, 0, was.files, 0, percent);
    }
    return falls;
}

std::vector<Shrinkage> FindShrinkage(const RunRecord& before, const RunRecord& now, int percent) {
    // One run serves as both the last figures and the peak.
    return FindShrinkage(AlarmBase{before, before}, now, percent);
}

std::string DescribeShrinkage(const std::vector<Shrinkage>& falls) {
    std::string text;
    const Shrinkage* previous = nullptr;
    for (const Shrinkage& fall : falls) {
        // The falls of one folder (its files, then its bytes) share its name.
        if (previous != nullptr && previous->folder == fall.folder) {
            text += ", ";
        } else {
            if (!text.empty()) text += "; ";
            text += fall.folder.empty() ? std::string("la source") : fall.folder;
            text += " : ";
        }
        previous = &fall;
        if (fall.files) {
            text += GroupDigits(std::to_string(fall.before)) + " -> " +
                    GroupDigits(std::to_string(fall.after)) + " fichiers";
        } else {
            text += HumanSize(fall.before) + " -> " + HumanSize(fall.after);
        }
        text += " (-" + std::to_string(PercentLost(fall)) + " %)";
    }
    return text;
}

}  // namespace sylke
