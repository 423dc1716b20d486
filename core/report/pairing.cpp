/*
 * Merges the source and mirror listings into report rows in one pass, matching entries by the last
 * part of each path, compared as unsigned bytes. Matching names give a paired row that carries
 * both sides' sizes, exact figures, digests and link owners, plus the signed size difference. An
 * entry with no match gives a source-only or mirror-only row. The merge only ever advances the
 * side whose name sorts first, so both listings must already be ordered by that name.
 */
#include "core/report/pairing.h"

#include <cstdint>
#include <utility>

#include "text/text.h"

namespace sylke {

namespace {

// A path without a separator never comes from a scan; it is compared whole.
std::string_view FolderName(std::string_view path) {
    // Only the text after the last slash is compared, so "/a/b/photos" and "/x/photos" form a
    // pair.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DisplayText(const std::string& path, std::string_view missing) {
    // A path with no slash is shown as the `missing` wording instead of itself.
    return path.find('/') == std::string::npos ? std::string(missing) : path;
}

std::string SourceDisplay(const ListingRow& row) {
    return DisplayText(row.path, "Dossier inexistant");
}

std::string MirrorDisplay(const ListingRow& row) {
    return DisplayText(row.path, "dossier inexistant");
}

}  // namespace

std::string DifferenceText(std::string_view sourceSize, std::string_view mirrorSize) {
    // Both texts are parsed first, so the result is the difference of the numbers, not of the
    // texts.
    const std::int64_t source = ParseSizeText(sourceSize);
    const std::int64_t mirror = ParseSizeText(mirrorSize);
    // The exact difference needs 65 bits at worst; its magnitude always fits unsigned, so
    // a hostile size text cannot make the subtraction overflow.
    const bool negative = mirror < source;
    // Example: source 1000 and mirror 250 give negative true and magnitude 750, so the text is
    // "-750" before grouping.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(source) - static_cast<std::uint64_t>(mirror)
                 : static_cast<std::uint64_t>(mirror) - static_cast<std::uint64_t>(source);
    std::string digits = negative ? "-" : "";
    digits += std::to_string(magnitude);
    return GroupDigits(digits);
}

std::vector<ReportRow> PairListings(const Listing& source, const Listing& mirror) {
    std::vector<ReportRow> rows;
    // There are at least as many rows as the longer listing holds, and at most the sum of both.
    rows.reserve(source.size() > mirror.size() ? source.size() : mirror.size());
    std::size_t s = 0;
    std::size_t m = 0;
    // Once one side runs out, every remaining entry of the other side becomes a one-sided row.
    while (s < source.size() || m < mirror.size()) {
        int order = 0;
        if (s == source.size()) {
            order = 1;
        } else if (m == mirror.size()) {
            order = -1;
        } else {
            // std::string_view compares like memcmp: as unsigned bytes.
            order = FolderName(source[s].path).compare(FolderName(mirror[m].path));
        }
        ReportRow row;
        if (order == 0) {
            row.kind = RowKind::Paired;
            row.sourceText = SourceDisplay(source[s]);
            row.sourceSize = source[s].size;
            row.mirrorText = MirrorDisplay(mirror[m]);
            row.mirrorSize = mirror[m].size;
            row.difference = DifferenceText(source[s].size, mirror[m].size);
            row.sourceBytes = source[s].bytes;
            row.sourceFiles = source[s].files;
            row.mirrorBytes = mirror[m].bytes;
            row.mirrorFiles = mirror[m].files;
            row.sourceDigest = source[s].digest;
            row.mirrorDigest = mirror[m].digest;
            row.mirrorShared = mirror[m].sharedWithSource;
            row.mirrorHoldsSourceFiles = mirror[m].holdsSourceFiles;
            row.sourceLinkOwner = source[s].unfollowedLinkOwner;
            row.mirrorLinkOwner = mirror[m].unfollowedLinkOwner;
            // Both sides advance, so a repeated name pairs once. With "a","a" against a single
            // "a", the second source "a" becomes source-only.
            ++s;
            ++m;
        } else if (order < 0) {
            row.kind = RowKind::SourceOnly;
            row.sourceText = SourceDisplay(source[s]);
            row.sourceSize = source[s].size;
            row.sourceBytes = source[s].bytes;
            row.sourceFiles = source[s].files;
            row.sourceLinkOwner = source[s].unfollowedLinkOwner;
            ++s;
        } else {
            row.kind = RowKind::MirrorOnly;
            row.mirrorText = MirrorDisplay(mirror[m]);
            row.mirrorSize = mirror[m].size;
            row.mirrorBytes = mirror[m].bytes;
            row.mirrorFiles = mirror[m].files;
            row.mirrorLinkOwner = mirror[m].unfollowedLinkOwner;
            ++m;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool IsConcordant(const std::vector<ReportRow>& rows) {
    // An empty row list counts as concordant; one row whose trees differ is enough to make it
    // discordant.
    for (const ReportRow& row : rows)
        if (!row.SameTree()) return false;
    return true;
}

std::string UnfollowedLinkText(const ReportRow& row) {
    // The source's owner is taken when present; a negative value on both sides means no unfollowed
    // link, so the text is empty.
    const std::int64_t owner = row.sourceLinkOwner >= 0 ? row.sourceLinkOwner : row.mirrorLinkOwner;
    if (owner < 0) return {};
    return "lien non suivi : créé par " + std::to_string(owner);
}

}  // namespace sylke
