#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/walk/tree_digest.h"

namespace sylke {

enum class DifferenceKind {
    SourceOnly,        // in the source, not in the mirror
    MirrorOnly,        // in the mirror, not in the source
    SizeDiffers,       // a file on both sides, or a folder whose content could not be compared
    KindDiffers,       // entries of one name but of different kinds (folder, file, link, other)
    Unreadable,        // a branch that could not be looked at
    SharedWithSource,  // the mirror's folder is a folder of the source (a link, a bind mount)
    DateDiffers,       // a file or link whose modification times are further apart than allowed
    LinkDiffers,       // a link on both sides, pointing elsewhere
    RightsDiffer,      // permission bits, owner or group, when asked
    SameFileAsSource,  // the mirror's file is the source's own (same device and inode)
};

// One difference at the deepest level where it shows.
struct LocalDifference {
    std::string path;  // relative to the row's folders, bytes as listed
    DifferenceKind kind = DifferenceKind::SizeDiffers;
    bool sourceFolder = false, mirrorFolder = false;
    std::int64_t sourceBytes = -1, mirrorBytes = -1;  // -1: nothing on that side
    std::string reason{};                             // for Unreadable
    EntryKind sourceKind = EntryKind::File, mirrorKind = EntryKind::File;  // for KindDiffers
    // Both sides' facts where the kind of difference needs them: times (ns since 1970), link
    // targets (bytes), rights.
    std::int64_t sourceTime = 0, mirrorTime = 0;
    std::string sourceTarget{}, mirrorTarget{};
    std::uint32_t sourceMode = 0, mirrorMode = 0;
    std::uint32_t sourceUid = 0, mirrorUid = 0, sourceGid = 0, mirrorGid = 0;
    bool operator==(const LocalDifference&) const = default;
};

// The differences found below one paired row whose totals differ.
struct RowLocalisation {
    std::string sourcePath, mirrorPath;          // the row's folders
    std::vector<LocalDifference> differences{};  // in path order, at most the cap
    std::int64_t more = 0;                       // differences found beyond the cap
    bool unfinished = false;                     // the pass stopped before it had looked everywhere
    bool roots = false;                          // the files directly in the two roots, not a row
    std::int64_t dates = 0;  // differences found that are dates, listed or beyond the cap
    bool operator==(const RowLocalisation&) const = default;

    // The pass looked everywhere and found nothing: the digests told apart only what the rule
    // allows (times within the tolerance).
    bool FoundNone() const { return differences.empty() && more == 0 && !unfinished; }
    // Every difference found is a date.
    bool OnlyDates() const {
        return dates > 0 && dates == static_cast<std::int64_t>(differences.size()) + more;
    }
};

}  // namespace sylke
