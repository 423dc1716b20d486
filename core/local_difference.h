#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/tree_digest.h"

namespace sylke {

enum class DifferenceKind {
    SourceOnly,   // in the source, not in the mirror
    MirrorOnly,   // in the mirror, not in the source
    SizeDiffers,  // a file on both sides, or a folder whose content could not be compared
    KindDiffers,  // entries of one name but of different kinds (folder, file, link, other)
    Unreadable,   // a branch that could not be looked at
    SharedWithSource,  // the mirror's folder is a folder of the source (a link, a bind mount)
};

// One difference at the deepest level where it shows.
struct LocalDifference {
    std::string path;  // relative to the row's folders, bytes as listed
    DifferenceKind kind = DifferenceKind::SizeDiffers;
    bool sourceFolder = false, mirrorFolder = false;
    std::int64_t sourceBytes = -1, mirrorBytes = -1;  // -1: nothing on that side
    std::string reason{};  // for Unreadable
    EntryKind sourceKind = EntryKind::File, mirrorKind = EntryKind::File;  // for KindDiffers
    bool operator==(const LocalDifference&) const = default;
};

// The differences found below one paired row whose totals differ.
struct RowLocalisation {
    std::string sourcePath, mirrorPath;  // the row's folders
    std::vector<LocalDifference> differences{};  // in path order, at most the cap
    std::int64_t more = 0;      // differences found beyond the cap
    bool unfinished = false;    // the pass stopped before it had looked everywhere
    bool roots = false;         // the files directly in the two roots, not a row
    bool operator==(const RowLocalisation&) const = default;
};

}  // namespace sylke
