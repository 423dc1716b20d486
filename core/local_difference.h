#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sylke {

enum class DifferenceKind {
    SourceOnly,   // in the source, not in the mirror
    MirrorOnly,   // in the mirror, not in the source
    SizeDiffers,  // a file on both sides, or a folder whose content could not be compared
    KindDiffers,  // a folder on one side, something else of the same name on the other
    Unreadable,   // a branch that could not be looked at
};

// One difference at the deepest level where it shows.
struct LocalDifference {
    std::string path;  // relative to the row's folders, bytes as listed
    DifferenceKind kind = DifferenceKind::SizeDiffers;
    bool sourceFolder = false, mirrorFolder = false;
    std::int64_t sourceBytes = -1, mirrorBytes = -1;  // -1: nothing on that side
    std::string reason{};  // for Unreadable
    bool operator==(const LocalDifference&) const = default;
};

// The differences found below one paired row whose totals differ.
struct RowLocalisation {
    std::string sourcePath, mirrorPath;  // the row's folders
    std::vector<LocalDifference> differences{};  // in path order, at most the cap
    std::int64_t more = 0;      // differences found beyond the cap
    bool unfinished = false;    // the pass stopped before it had looked everywhere
    bool operator==(const RowLocalisation&) const = default;
};

}  // namespace sylke
