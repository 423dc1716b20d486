#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing.h"

namespace sylke {

enum class RowKind { Paired, SourceOnly, MirrorOnly };

// One line of the concordance table. Texts are raw bytes, as listed; the cells of the side
// a row lacks are empty, and so is the difference of an unpaired row.
struct ReportRow {
    RowKind kind = RowKind::Paired;
    std::string sourceText, sourceSize;
    std::string mirrorText, mirrorSize;
    std::string difference;
    // Exact figures of each side, from the listings (0 on the side a row lacks).
    std::int64_t sourceBytes = 0, sourceFiles = 0;
    std::int64_t mirrorBytes = 0, mirrorFiles = 0;
    // The digests of both trees, and whether the mirror's folder is one the source reached.
    FolderDigest sourceDigest{}, mirrorDigest{};
    bool mirrorShared = false;
    bool mirrorHoldsSourceFiles = false;  // some of the mirror's files are the source's own
    // The owner of a first-level link left unfollowed on that side, or -1: such a row differs
    // and nothing below it may be read.
    std::int64_t sourceLinkOwner = -1, mirrorLinkOwner = -1;
    bool operator==(const ReportRow&) const = default;

    bool HasUnfollowedLink() const { return sourceLinkOwner >= 0 || mirrorLinkOwner >= 0; }

    // A paired row whose two sides hold the same tree, to the byte.
    bool SameTree() const {
        return kind == RowKind::Paired && difference == "0" && sourceBytes == mirrorBytes &&
               sourceFiles == mirrorFiles && sourceDigest == mirrorDigest && !mirrorShared &&
               !mirrorHoldsSourceFiles && !HasUnfollowedLink();
    }
};

// Walks both listings together by sub-folder name (the bytes after the last "/", compared
// as unsigned bytes). Pairs are found only while both listings ascend in that order, which
// the scan guarantees; every row of either listing lands in exactly one report row.
std::vector<ReportRow> PairListings(const Listing& source, const Listing& mirror);

// Mirror minus source in listing units, grouped like the sizes ("- 234" for -234).
std::string DifferenceText(std::string_view sourceSize, std::string_view mirrorSize);

// True when every row is paired, every difference is zero and each pair holds the same tree:
// exact byte totals, file counts and digests equal.
bool IsConcordant(const std::vector<ReportRow>& rows);

// "lien non suivi : créé par 1001" for a row with an unfollowed link on either side, else "".
std::string UnfollowedLinkText(const ReportRow& row);

}  // namespace sylke
