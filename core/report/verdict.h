#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/report/pairing.h"
#include "core/scan_result.h"

namespace sylke {

// What the comparison of both listings comes to, on exact figures.
struct Verdict {
    bool comparable = false;  // both roots listed, and at least one entry on either side
    bool complete = false;    // comparable, and no total short
    bool concordant = false;  // complete, every row paired with equal bytes and files, and the
                              // files directly in the roots equal
    std::string line;         // one line for a log: "concordant: ...", "différent: ...",
                              // "incident: ..."
    std::int64_t differingFolders = 0;  // rows that differ, by their tree or their contents
};

Verdict JudgeListings(const std::vector<ReportRow>& rows, const ScanResult& listings);

// "dossier", "fichier", "lien", "fichier spécial".
const char* KindWord(EntryKind kind);

// A modification time (ns since 1970) in local time, "2026-12-13 14:05:09", with its fraction
// when `other` falls in the same second.
std::string TimeText(std::int64_t ns, std::int64_t other);
// Permission bits, owner and group: "0644 1000:1000".
std::string RightsText(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid);

// One localised difference in words: "absent du miroir", "taille différente (-500 o)"...
std::string DescribeDifference(const LocalDifference& difference);

// Where the row whose folder is `rowPath` (either side) differs, one line each, for a person:
// its localised differences, or the reason there are none to show.
std::string DescribeRowDifferences(const ScanResult& listings, const std::string& rowPath);

// A byte count for people, in binary units with a decimal comma: "512 o", "2 Kio",
// "1,2 Gio", "-3,5 Mio".
std::string HumanSize(std::int64_t bytes);

}  // namespace sylke
