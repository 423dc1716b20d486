#include "core/content/content_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/content/content_slice.h"
#include "core/unique_fd.h"
#include "core/walk/walk_syscalls.h"

namespace sylke {

namespace {

constexpr std::size_t kListingBufferSize = 32 * 1024;

class SliceLister {
  public:
    SliceLister(unsigned slices, unsigned slice, ContentSide side, std::stop_token stop)
        : slices_(slices), slice_(slice), side_(side), stop_(std::move(stop)) {}

    // Lists the folder `fd`, whose path relative to the root is `prefix` ("" for the root,
    // else ending in "/"). Files are kept when `files`; sub-folders are walked when `descend`.
    void Folder(UniqueFd fd, std::string prefix, bool files, bool descend);

    ContentListing listing;

  private:
    struct Frame {
        UniqueFd fd;
        std::string prefix;
        std::vector<std::string> folders;
        std::size_t next = 0;
    };

    // Reads the entries of `frame`, keeping the files of the slice and naming its folders.
    void List(Frame& frame, bool files);
    void Problem(std::string path, ContentFault fault, int error) {
        listing.problems.push_back({std::move(path), side_, fault, error});
    }

    unsigned slices_, slice_;
    ContentSide side_;
    std::stop_token stop_;
    std::array<char, kListingBufferSize> buffer_{};
};

void SliceLister::List(Frame& frame, bool files) {
    for (;;) {
        const long got = ReadEntries(frame.fd.get(), buffer_.data(), buffer_.size());
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            std::string path = frame.prefix;
            if (!path.empty()) path.pop_back();  // the folder's own path, without its "/"
            Problem(std::move(path), ContentFault::FolderUnread, errno);
            return;
        }
        for (long off = 0; off < got;) {
            if (stop_.stop_requested()) return;
            const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + off);
            off += entry->d_reclen;
            const char* name = entry->d_name;
            if (IsDotOrDotDot(name)) continue;
            const unsigned char type = entry->d_type;
            if (type == DT_DIR) {
                frame.folders.emplace_back(name);
                continue;
            }
            if (type != DT_REG && type != DT_UNKNOWN) continue;  // links and devices are not read
            std::string path = frame.prefix + name;
            // Hash before examining: a file of another slice costs no system call.
            const bool wanted = files && SliceOfPath(path, slices_) == slice_;
            if (!wanted && type == DT_REG) continue;
            struct stat st {};
            if (StatEntry(frame.fd.get(), name, &st) != 0) continue;  // gone: nothing to compare
            if (S_ISDIR(st.st_mode)) {
                frame.folders.emplace_back(name);
            } else if (wanted && S_ISREG(st.st_mode)) {
                listing.files.push_back({std::move(path), static_cast<std::uint64_t>(st.st_size)});
            }
        }
    }
}

void SliceLister::Folder(UniqueFd fd, std::string prefix, bool files, bool descend) {
    std::vector<Frame> stack;
    stack.push_back({std::move(fd), std::move(prefix), {}, 0});
    List(stack.back(), files);
    if (!descend) return;
    while (!stack.empty() && !stop_.stop_requested()) {
        Frame& top = stack.back();
        if (top.next == top.folders.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = top.folders[top.next++];
        std::string path = top.prefix + name;
        UniqueFd child(OpenFolder(top.fd.get(), name.c_str(), false));
        if (!child.valid()) {
            // A folder that vanished holds nothing to compare; a link is not followed.
            if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                Problem(std::move(path), ContentFault::FolderUnread, errno);
            continue;
        }
        stack.push_back({std::move(child), std::move(path) + "/", {}, 0});
        List(stack.back(), true);
    }
}

}  // namespace

ContentListing ListSlice(int rootFd, const std::vector<std::string>& folders, bool rootFiles,
                         unsigned slices, unsigned slice, ContentSide side, std::stop_token stop) {
    SliceLister lister(slices, slice, side, stop);
    if (rootFiles) {
        UniqueFd root(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root.valid())
            lister.Folder(std::move(root), "", true, false);
        else
            lister.listing.problems.push_back({"", side, ContentFault::FolderUnread, errno});
    }
    for (const std::string& name : folders) {
        if (stop.stop_requested()) break;
        // The first level is followed when it is a link, as the walk follows it.
        UniqueFd fd(OpenFolder(rootFd, name.c_str(), true));
        if (!fd.valid()) {
            lister.listing.problems.push_back({name, side, ContentFault::FolderUnread, errno});
            continue;
        }
        lister.Folder(std::move(fd), name + "/", true, true);
    }
    auto& files = lister.listing.files;
    std::sort(files.begin(), files.end(),
              [](const ContentFile& a, const ContentFile& b) { return a.path < b.path; });
    return std::move(lister.listing);
}

}  // namespace sylke
