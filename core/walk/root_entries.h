#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/walk/tree_digest.h"
#include "core/walk/walk_node.h"

namespace sylke {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A root's own entries: the folders to walk (links to folders included, as the user sees
// them), in ascending byte order, the order in which the report pairs them; and the total of
// everything else directly in it.
struct RootEntries {
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, uid_t>> unfollowedLinks;  // name, owner
    FolderTotal files;
    FolderDigest filesDigest;
    std::vector<LinkedFile> linkedFiles;
    std::int64_t failed = 0;
    int firstError = 0;
    bool overflowed = false;
};

// Whether a first-level link may be followed with the rights of this process: made by root,
// by the owner of the root folder, or by this process's user, as the kernel's protection of
// links in shared folders judges. Anyone else who can write into a tree (a share of a NAS)
// could otherwise make the capability read folders closed to them.
bool TrustedLinkOwner(uid_t owner, uid_t rootOwner);

// Lists the open root `dir`: its first-level folders and links, and its own files' total and
// digest. Both a local scan and the walk at the other end of a link start from this.
RootEntries ListRootEntries(DIR* dir, const TreeHasher& hasher, uid_t rootOwner);

}  // namespace sylke
