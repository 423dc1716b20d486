/*
 * Finds the folder holding a file by opening each path part relative to the one above it. Levels
 * whose names match the previous path's leading parts stay open and are reused, so files taken in
 * path order reopen only the parts that changed.
 */
#include "core/walk/folder_chain.h"

#include <cerrno>

#include "core/walk/walk_syscalls.h"

namespace sylke {

int FolderChain::ParentOf(std::string_view relativePath, std::string_view& name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = relativePath.find('/', start)) != std::string_view::npos;
         start = slash + 1)
        parts.push_back(relativePath.substr(start, slash - start));
    name = relativePath.substr(start);

    // Only the shared leading levels are kept. For example, after a/b/x, the path a/c/y keeps a,
    // drops b and opens c.
    std::size_t kept = 0;
    while (kept < parts.size() && kept < levels_.size() && levels_[kept].name == parts[kept])
        ++kept;
    levels_.resize(kept);
    for (std::size_t i = kept; i < parts.size(); ++i) {
        const int parent = i == 0 ? rootFd_ : levels_.back().fd.get();
        const std::string part(parts[i]);
        UniqueFd fd(OpenFolder(parent, part.c_str(), i == 0));
        if (!fd.valid()) return -1;
        levels_.push_back({part, std::move(fd)});
    }
    // A file directly in the root has no parts, so the root's own descriptor is returned.
    return levels_.empty() ? rootFd_ : levels_.back().fd.get();
}

}  // namespace sylke
