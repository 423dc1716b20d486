#include "core/content/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "core/content/content_syscalls.h"
#include "core/walk/folder_chain.h"

namespace sylke {

namespace {

// Whether the kernel answers RWF_NOWAIT reads; when it does not, nothing is dropped from the
// cache, since the check could no longer tell its own pages from those it found there.
std::atomic<bool> g_probeCache{true};

// A file read in one or two calls gains nothing from a larger read-ahead.
constexpr std::uint64_t kSmallFile = 256 * 1024;

ContentFault OpenFault(int error) {
    switch (error) {
        case ENOENT:
            return ContentFault::Vanished;
        case ELOOP:
        case ENOTDIR:
        case ENXIO:
            return ContentFault::NotAFile;
        default:
            return ContentFault::ReadError;
    }
}

}  // namespace

ContentFileReader::ContentFileReader(FolderChain& chain, std::string_view relativePath,
                                     std::uint64_t size)
    : size_(size) {
    std::string_view name;
    const int dirFd = chain.ParentOf(relativePath, name);
    if (dirFd < 0) {
        Fail(OpenFault(errno), errno);
        return;
    }
    fd_ = UniqueFd(OpenContent(dirFd, std::string(name).c_str()));
    if (!fd_.valid()) {
        Fail(OpenFault(errno), errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        Fail(ContentFault::ReadError, errno);
    } else if (!S_ISREG(st.st_mode)) {
        Fail(ContentFault::NotAFile);
    } else if (size > kSmallFile) {
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

ContentFileReader::~ContentFileReader() {
    // What read-ahead brought in beyond the last read goes too; what was cached before stays.
    if (cold_) ::posix_fadvise(fd_.get(), static_cast<off_t>(coldFrom_), 0, POSIX_FADV_DONTNEED);
}

std::size_t ContentFileReader::Read(std::byte* buffer, std::size_t size, std::uint64_t offset) {
    if (fault_) return 0;
    // The last piece asks for one byte more, the file's end is checked with the same call.
    const bool last = offset + size >= size_;
    const std::size_t ask = last ? static_cast<std::size_t>(size_ - offset) + 1 : size;
    std::size_t got = 0;
    while (got < ask) {
        const auto at = static_cast<off_t>(offset + got);
        long n = -1;
        if (!cold_ && g_probeCache.load(std::memory_order_relaxed)) {
            n = ReadContent(fd_.get(), buffer + got, ask - got, at, RWF_NOWAIT);
            // A short read is no sign: the file may end there, and the next call tells.
            if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL))
                g_probeCache.store(false, std::memory_order_relaxed);
            else if (n < 0 && errno == EAGAIN)
                cold_ = true, coldFrom_ = offset + got;  // from here the pages are the check's
        }
        if (n < 0) n = ReadContent(fd_.get(), buffer + got, ask - got, at, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(ContentFault::ReadError, errno);
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    const std::uint64_t from = std::max(offset, coldFrom_);
    if (cold_ && offset + got > from)
        ::posix_fadvise(fd_.get(), static_cast<off_t>(from),
                        static_cast<off_t>(offset + got - from), POSIX_FADV_DONTNEED);
    if (last) {
        ended_ = true;
        if (got > ask - 1) {
            Fail(ContentFault::Grew);
            return ask - 1;
        }
    }
    if (got < (last ? ask - 1 : size)) Fail(ContentFault::Shrank);
    return got;
}

void ContentFileReader::CheckEnd() {
    if (fault_ || ended_) return;
    std::byte extra{};
    long more;
    do more = ReadContent(fd_.get(), &extra, 1, static_cast<off_t>(size_), 0);
    while (more < 0 && errno == EINTR);
    if (more > 0)
        Fail(ContentFault::Grew);
    else if (more < 0)
        Fail(ContentFault::ReadError, errno);
}

}  // namespace sylke
