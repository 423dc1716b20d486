#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/view.h"

namespace sylke {

// Totals the apparent sizes below one folder, opening each level relative to its parent
// (no path-length limit) and never opening a file. A symbolic link to a folder is
// followed, but a folder already on the current descent is not entered again.
// Allocates nothing per file: one listing buffer per depth, reused, and one path text.
class FolderWalker {
public:
    // Deeper than this a folder is reported unreadable rather than risking the stack.
    static constexpr std::size_t kMaxDepth = 16384;

    FolderWalker(WalkObserver& observer, bool showMessages, std::stop_token stop);
    FolderWalker(const FolderWalker&) = delete;
    FolderWalker& operator=(const FolderWalker&) = delete;
    ~FolderWalker();

    // The folder named by a path text (trailing "/" or not).
    std::int64_t WalkPath(std::string_view path);
    // The folder `name` inside the open folder `parentFd`, whose path text is `parentPath`.
    std::int64_t WalkChild(int parentFd, const char* name, std::string_view parentPath);

private:
    struct Identity {
        dev_t dev;
        ino_t ino;
    };

    std::int64_t WalkOpened(int fd);
    std::int64_t WalkFolder(int fd, std::size_t depth);
    std::int64_t Descend(int parentFd, const char* name, std::size_t depth, bool follow);
    bool OnDescent(const struct stat& st) const;
    void AddFile(std::int64_t& total, std::int64_t size, const char* name);
    void Unreadable(std::string_view path, int err);
    char* BufferFor(std::size_t depth, std::size_t& size);

    WalkObserver& observer_;
    bool showMessages_;
    std::stop_token stop_;
    std::string path_;  // the current folder's path text, ending with "/"
    std::vector<Identity> descent_;
    std::vector<std::unique_ptr<char[]>> buffers_;
};

}  // namespace sylke
