/*
 * TempTree makes a fresh folder under the system temp directory and builds folders, sparse files
 * and symbolic links at paths relative to it. Each helper throws on failure, and the destructor
 * removes the whole tree. RecordingObserver takes a walk's callbacks and appends each one to a
 * public vector, so a test compares these vectors once the walk returns.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/walk/view.h"

namespace sylke::testing_support {

// A temporary folder tree made by the test and removed afterwards, whatever its depth.
class TempTree {
  public:
    TempTree() {
        std::string templ = (std::filesystem::temp_directory_path() / "sylke-tree-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in templ's own buffer, so root_ is a unique folder name.
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = templ;
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        // rm copes with trees deeper than any path buffer.
        const std::string cmd = "rm -rf '" + root_ + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }

    const std::string& root() const { return root_; }
    // Joins with a plain '/' without normalising, so rel "a" gives root + "/a".
    std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    void dir(std::string_view rel) const { std::filesystem::create_directories(path(rel)); }
    // A file of `size` bytes that takes no disk (sparse).
    void file(std::string_view rel, off_t size) const {
        const std::string p = path(rel);
        // Parent folders are made first, so a file may be placed at any depth.
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        // ftruncate extends the file with a hole, so its size does not cost disk space, and
        // O_TRUNC cuts an existing file to the new size.
        if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("file " + p);
        ::close(fd);
    }
    void link(std::string_view target, std::string_view rel) const {
        // The target is stored as given, and a relative one resolves from the link's folder. The
        // link's parent folder must already exist.
        if (::symlink(std::string(target).c_str(), path(rel).c_str()) != 0)
            throw std::runtime_error("symlink");
    }

  private:
    std::string root_;
};

// Records what a walk reports.
class RecordingObserver : public WalkObserver {
  public:
    struct Message {
        std::string text, caption;
        MessageIcon icon;
    };
    std::vector<std::string> finished;
    std::vector<Message> messages;
    std::vector<std::string> unreadable;
    struct Fault {
        std::string path;
        int error;
        std::int64_t entries;
        // Defaulted equality compares all three fields, so whole vectors of faults can be
        // compared.
        bool operator==(const Fault&) const = default;
    };
    std::vector<Fault> faults;

    void FolderFinished(std::string_view path) override { finished.emplace_back(path); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        messages.push_back({std::string(text), std::string(caption), icon});
    }
    // Each call appends to both vectors, so unreadable and faults keep the same length and order.
    void Unreadable(std::string_view path, int error, std::int64_t entries) override {
        unreadable.emplace_back(path);
        faults.push_back({std::string(path), error, entries});
    }
};

}  // namespace sylke::testing_support
