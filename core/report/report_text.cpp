/*
 * Writes the mail's plain-text part: the verdict line, then each row that differs or whose pair
 * has located differences, with its last path part and what is wrong. Up to ten places below each
 * such row are listed, followed by a count of the rest. Both roots' paths close the text when
 * either is known.
 */
#include "core/report/report_text.h"

#include <algorithm>

#include "core/report/localisation_lookup.h"
#include "text/text.h"
#include "text/visible_text.h"

namespace sylke {

namespace {

// Enough to say where to look; the HTML part and the window hold the rest.
constexpr std::size_t kPlacesPerFolder = 10;

// As the verdict has it: a pair with the same figures but another tree below differs too.
bool Differs(const ReportRow& row) { return !row.SameTree(); }

}  // namespace

std::string ReportPlainText(const std::vector<ReportRow>& rows, const ScanResult& listings,
                            const Verdict& verdict) {
    std::string text = "sylke: " + verdict.line + "\n";
    const LocalisationLookup places(listings.localisations);
    for (const ReportRow& row : rows) {
        // Only paired rows are looked up; an unpaired row has no localisation here.
        const RowLocalisation* where = row.kind == RowKind::Paired ? places.Of(row) : nullptr;
        // A same-tree pair is still listed when its localisation found differences below it.
        if (!Differs(row) && (where == nullptr || where->differences.empty())) continue;
        const std::string& path = row.kind == RowKind::MirrorOnly ? row.mirrorText : row.sourceText;
        text += '\n';  // appended apart: "\n" + a temporary trips GCC 12's -Wrestrict at -O2
        text += VisibleText(LastPathPart(path));
        text += " : ";
        if (row.HasUnfollowedLink()) {
            text += UnfollowedLinkText(row) + "\n";
            continue;
        }
        switch (row.kind) {
            case RowKind::SourceOnly:
                text += "absent du miroir\n";
                break;
            case RowKind::MirrorOnly:
                text += "absent de la source\n";
                break;
            default:
                text += "source " + HumanSize(row.sourceBytes) + ", miroir " +
                        HumanSize(row.mirrorBytes) + "\n";
                break;
        }
        if (where == nullptr) continue;
        std::size_t shown = 0;
        for (const LocalDifference& d : where->differences) {
            // shown is compared before it is incremented, so at most ten places print and the
            // eleventh breaks out of the loop.
            if (shown++ == kPlacesPerFolder) break;
            text += "  " + VisibleText(d.path) + " : " + DescribeDifference(d) + "\n";
        }
        // This counts the unlisted places plus those cut by the cap: with 14 listed and more at 5,
        // left is 5 + 14 - 10 = 9.
        const std::int64_t left =
            where->more + static_cast<std::int64_t>(where->differences.size()) -
            static_cast<std::int64_t>(std::min(where->differences.size(), kPlacesPerFolder));
        if (left > 0) text += "  ... et " + std::to_string(left) + " autre(s)\n";
    }
    // Root paths are added only when at least one of them is known.
    if (!listings.sourceRoot.path.empty() || !listings.mirrorRoot.path.empty()) {
        text += "\nSource : " + VisibleText(listings.sourceRoot.path) +
                "\nMiroir : " + VisibleText(listings.mirrorRoot.path) + "\n";
    }
    return text;
}

}  // namespace sylke
