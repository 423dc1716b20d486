#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/content/content_result.h"

namespace sylke {

struct ContentFile {
    std::string path;  // relative to the root, bytes as stored
    std::uint64_t size = 0;
    bool operator==(const ContentFile&) const = default;
};

struct ContentListing {
    std::vector<ContentFile> files;  // in path order (bytes compared unsigned)
    std::vector<ContentProblem> problems;
};

// What one side holds for one slice: the regular files whose path hashes to `slice` out of
// `slices`, below the first-level `folders` of the open root `rootFd` (links among those are
// followed, as the walk follows them) and, when `rootFiles`, directly in the root. Each level
// is opened relative to its parent, so no path is too long; below the first level a symbolic
// link is never followed and never listed. Only the files of the slice are examined, so a run
// of a large N costs little more than the listing of names.
ContentListing ListSlice(int rootFd, const std::vector<std::string>& folders, bool rootFiles,
                         unsigned slices, unsigned slice, ContentSide side, std::stop_token stop);

}  // namespace sylke
