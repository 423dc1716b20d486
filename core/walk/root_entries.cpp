/*
 * Reads the entries directly inside an open root folder and sorts them into folders to walk, links
 * to folders made by untrusted owners, and everything else. The rest is summed here into a digest,
 * a byte total and a file count. Failures are counted, only the first error is kept, and an entry
 * that vanished meanwhile (ENOENT) is skipped silently.
 */
#include "core/walk/root_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "core/walk/walk_syscalls.h"

namespace sylke {

bool TrustedLinkOwner(uid_t owner, uid_t rootOwner) {
    // A link is trusted when it is owned by uid 0, by the root folder's owner, or by this
    // process's effective user.
    return owner == 0 || owner == rootOwner || owner == ::geteuid();
}

RootEntries ListRootEntries(DIR* dir, const TreeHasher& hasher, uid_t rootOwner) {
    RootEntries root;
    PartialSum files;
    char target[4096];
    const int fd = ::dirfd(dir);
    for (;;) {
        errno = 0;  // readdir tells its end from its failure only by errno
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            // failed++ == 0 holds only for the first failure, so firstError keeps the first error
            // code.
            if (errno != 0 && root.failed++ == 0) root.firstError = errno;
            break;
        }
        const char* name = entry->d_name;
        if (IsDotOrDotDot(name)) continue;
        if (entry->d_type == DT_DIR) {
            root.folders.emplace_back(name);
            continue;
        }
        struct stat st {};
        if (StatEntry(fd, name, &st) != 0) {
            if (errno != ENOENT && root.failed++ == 0) root.firstError = errno;
            continue;
        }
        if (LeadsToFolder(fd, name, st)) {
            if (S_ISLNK(st.st_mode) && !TrustedLinkOwner(st.st_uid, rootOwner))
                root.unfollowedLinks.emplace_back(name, st.st_uid);
            else
                root.folders.emplace_back(name);
            continue;
        }
        std::string_view linkTarget;
        if (S_ISLNK(st.st_mode)) {
            const long length = ReadLinkEntry(fd, name, target, sizeof target);
            if (length < 0) {
                if (errno != ENOENT && root.failed++ == 0) root.firstError = errno;
                continue;
            }
            linkTarget = std::string_view(target, static_cast<std::size_t>(length));
        }
        if (st.st_nlink > 1) root.linkedFiles.push_back({st.st_dev, st.st_ino, -1});
        files.Add(hasher.Entry(name, FactsOf(st, linkTarget)));
        // A negative size, or a sum past INT64_MAX, pins the total at INT64_MAX and sets
        // overflowed; later files still raise the count.
        if (st.st_size < 0 ||
            __builtin_add_overflow(root.files.bytes, st.st_size, &root.files.bytes)) {
            root.files.bytes = INT64_MAX;
            root.overflowed = true;
        }
        ++root.files.files;
    }
    root.filesDigest = hasher.Folder(files, {});
    std::sort(root.folders.begin(), root.folders.end());
    std::sort(root.unfollowedLinks.begin(), root.unfollowedLinks.end());
    return root;
}

}  // namespace sylke
