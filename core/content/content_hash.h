#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/content/content_result.h"
#include "core/walk/tree_digest.h"

namespace sylke {

// One file of a slice with the keyed hash of its bytes.
struct HashedFile {
    std::string path;  // relative to the root, bytes as stored
    std::uint64_t size = 0;
    FolderDigest hash{};
    bool operator==(const HashedFile&) const = default;
};

struct HashedSlice {
    std::vector<HashedFile> files;  // in path order
    std::vector<ContentProblem> problems;
};

struct SliceToHash {
    std::vector<std::string> folders;  // first-level folders
    bool rootFiles = true;
    unsigned slices = 1, slice = 0;
    bool idle = false;
    unsigned readers = 4;
};

// The files of one slice of the open root `rootFd` (as ListSlice finds them), each read
// whole and hashed with `key`: where the other side is on another machine, its files are
// hashed there with the same key, and only the hashes travel. A stop ends it within a chunk.
HashedSlice HashSlice(int rootFd, const SliceToHash& what, ContentSide side, const DigestKey& key,
                      std::stop_token stop);

// The check of one slice from both sides' hashes: files of one path and size whose hashes
// differ are "contenu différent"; each side's problems are kept. Both in path order.
ContentResult CompareHashedSlices(const HashedSlice& source, const HashedSlice& mirror,
                                  unsigned slices, unsigned slice);

}  // namespace sylke
