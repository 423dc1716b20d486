#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/view.h"

namespace sylke {

enum class RowKind { Paired, SourceOnly, MirrorOnly };

// One line of the concordance table. Texts are raw bytes, as listed; the cells of the side
// a row lacks are empty, and so is the difference of an unpaired row.
struct ReportRow {
    RowKind kind = RowKind::Paired;
    std::string sourceText, sourceSize;
    std::string mirrorText, mirrorSize;
    std::string difference;
    bool operator==(const ReportRow&) const = default;
};

// Walks both listings together by sub-folder name (the bytes after the last "/", compared
// as unsigned bytes). Pairs are found only while both listings ascend in that order, which
// the scan guarantees; every row of either listing lands in exactly one report row.
std::vector<ReportRow> PairListings(const Listing& source, const Listing& mirror);

// Mirror minus source in listing units, grouped like the sizes ("- 234" for -234).
std::string DifferenceText(std::string_view sourceSize, std::string_view mirrorSize);

// True when every row is paired and every difference is zero.
bool IsConcordant(const std::vector<ReportRow>& rows);

}  // namespace sylke
