/*
 * Feeds one side's slice to its ChunkChannel. Each file is reached through a FolderChain from the
 * root, opened without following a final link, and read in chunks of chunkSize_. Each file closes
 * with an end chunk that carries its fault. Fill first tries RWF_NOWAIT to learn whether the pages
 * were already cached. Once a read needs the disk, the file is marked cold and the pages read are
 * dropped behind. The comparer's abandoned index cuts a differing file short.
 */
#include "core/content_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/content_syscalls.h"
#include "core/folder_chain.h"
#include "core/owned_fd.h"

namespace sylke {

namespace {

// Whether the kernel answers RWF_NOWAIT reads; when it does not, nothing is dropped from the
// cache, since the check could no longer tell its own pages from those it found there.
std::atomic<bool> g_probeCache{true};

// A final link (ELOOP under O_NOFOLLOW), a path part that is not a folder, or ENXIO counts as not
// a file. Any other errno is a read error.
ContentFault OpenFault(int error) {
    switch (error) {
        case ENOENT: return ContentFault::Vanished;
        case ELOOP:
        case ENOTDIR:
        case ENXIO: return ContentFault::NotAFile;
        default: return ContentFault::ReadError;
    }
}

}  // namespace

bool SetIdleIoPriority() {
    constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS; who 0 is the calling thread
    constexpr int kClassIdle = 3;
    constexpr int kClassShift = 13;
    // The previous class is not saved, so the change lasts as long as the thread.
    return ::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift) == 0;
}

void ContentReader::Run(std::stop_token stop, bool idle) {
    if (idle) SetIdleIoPriority();
    FolderChain chain(rootFd_);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (stop.stop_requested()) return;
        std::string_view name;
        // Each file gets an end chunk even when its folder cannot be reached, so the comparer's
        // files stay in step with the channel.
        const int dirFd = chain.ParentOf(files_[i].path, name);
        if (dirFd < 0) {
            End(i, OpenFault(errno), errno);
            continue;
        }
        // name views part of the path; the copy gives it the terminating null that openat needs.
        const std::string fileName(name);
        if (!ReadFile(i, dirFd, fileName.c_str(), stop)) return;
    }
}

long ContentReader::Fill(int fd, std::byte* buffer, std::size_t size, off_t offset, bool& cold) {
    std::size_t got = 0;
    while (got < size) {
        const off_t at = offset + static_cast<off_t>(got);
        long n = -1;
        if (!cold && g_probeCache.load(std::memory_order_relaxed)) {
            n = ReadContent(fd, buffer + got, size - got, at, RWF_NOWAIT);
            // The kernel or file system refuses the flag: the probe is turned off for every later
            // read. cold stays false, so nothing is dropped.
            if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
                g_probeCache.store(false, std::memory_order_relaxed);
            } else if (n < 0 || static_cast<std::size_t>(n) < size - got) {
                cold = true;  // the disk was needed: these pages are the check's own
            }
            // A failed no-wait read is retried as a blocking read at the same offset.
            if (n < 0) n = ReadContent(fd, buffer + got, size - got, at, 0);
        } else {
            n = ReadContent(fd, buffer + got, size - got, at, 0);
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        // End of file: the count is below `size`, which the caller treats as a file that shrank.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

bool ContentReader::ReadFile(std::size_t index, int dirFd, const char* name,
                             std::stop_token& stop) {
    // A file that cannot be opened still counts as ended: the loop goes on to the next file.
    OwnedFd fd(OpenContent(dirFd, name));
    if (!fd.valid()) {
        End(index, OpenFault(errno), errno);
        return true;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        End(index, ContentFault::ReadError, errno);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        End(index, ContentFault::NotAFile);
        return true;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::uint64_t size = files_[index].size;
    std::uint64_t offset = 0;
    bool cold = false;
    // Only once cold. A length of 0 covers up to the end of the file.
    const auto dropBehind = [&](std::uint64_t from, std::uint64_t length) {
        if (cold)
            ::posix_fadvise(fd.get(), static_cast<off_t>(from), static_cast<off_t>(length),
                            POSIX_FADV_DONTNEED);
    };
    while (offset < size) {
        if (abandoned_.load(std::memory_order_relaxed) == index) {
            dropBehind(0, 0);
            End(index);  // the comparer has seen a difference: the rest need not be read
            return true;
        }
        // Blocks until the comparer releases a buffer. Empty means stopped.
        const std::optional<int> buffer = channel_.TakeFree(stop);
        if (!buffer) return false;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize_, size - offset));
        const long got =
            Fill(fd.get(), channel_.Buffer(*buffer), want, static_cast<off_t>(offset), cold);
        // Saved before Release or Push can change errno.
        const int error = errno;
        if (got <= 0) {
            channel_.Release(*buffer);
        } else {
            channel_.Push({index, *buffer, static_cast<std::size_t>(got), std::nullopt, 0});
            dropBehind(offset, static_cast<std::uint64_t>(got));
        }
        if (got < 0) {
            End(index, ContentFault::ReadError, error);
            return true;
        }
        offset += static_cast<std::uint64_t>(got);
        // With a listed size of 10 MiB and 4 MiB chunks, a file now 9 MiB long gets 1 MiB of the 2
        // MiB its third read wants, and is reported as shrunk.
        if (static_cast<std::size_t>(got) < want) {
            End(index, ContentFault::Shrank);
            return true;
        }
    }
    // A byte beyond the listed size means the file grew while it was read.
    std::byte extra{};
    long more;
    // One byte at the listed size: 0 means the file ends where it was listed.
    do more = ReadContent(fd.get(), &extra, 1, static_cast<off_t>(size), 0);
    while (more < 0 && errno == EINTR);
    dropBehind(0, 0);
    if (more > 0)
        End(index, ContentFault::Grew);
    else if (more < 0)
        End(index, ContentFault::ReadError, errno);
    else
        End(index);
    return true;
}

}  // namespace sylke
