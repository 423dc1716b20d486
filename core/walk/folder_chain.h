#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace sylke {

// Opens the folder that holds a file given by its path relative to a root, one level at a
// time relative to the one above (no path-length limit), and keeps the chain open so that the
// next file of the same folder, in path order, costs no open at all. The first level is
// followed when it is a link, as the walk follows it; deeper links never are.
class FolderChain {
  public:
    explicit FolderChain(int rootFd) : rootFd_(rootFd) {}

    // The descriptor of the folder holding `relativePath`, or -1 with errno set; `name`
    // receives the file's own name.
    int ParentOf(std::string_view relativePath, std::string_view& name);

  private:
    struct Level {
        std::string name;
        UniqueFd fd;
    };
    int rootFd_;
    std::vector<Level> levels_;
};

}  // namespace sylke
