#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/content/content_result.h"
#include "core/unique_fd.h"

namespace sylke {

class FolderChain;

// One side's file of a pair, open for a sequential read of its listed size.
//
// Pages that were already cached stay cached (a warm tree stays warm); pages that the check
// brought in are dropped behind it, so reading a whole mirror does not push the rest of the
// machine out of the page cache.
class ContentFileReader {
  public:
    // Opens `relativePath` through `chain`; on failure Fault() says why.
    ContentFileReader(FolderChain& chain, std::string_view relativePath, std::uint64_t size);
    ContentFileReader(const ContentFileReader&) = delete;
    ContentFileReader& operator=(const ContentFileReader&) = delete;
    ~ContentFileReader();

    std::optional<ContentFault> Fault() const { return fault_; }
    int Error() const { return error_; }

    // Reads `size` bytes at `offset` into `buffer`, which holds one byte more than `size`.
    // Returns the bytes read; a read error, or a file shorter or longer than listed, sets
    // Fault(). The read that reaches the listed size also checks that the file ends there.
    std::size_t Read(std::byte* buffer, std::size_t size, std::uint64_t offset);
    // Checks the file's end when no read did (an empty file).
    void CheckEnd();

  private:
    void Fail(ContentFault fault, int error = 0) {
        if (!fault_) fault_ = fault, error_ = error;
    }

    UniqueFd fd_;
    std::uint64_t size_;
    bool cold_ = false;
    std::uint64_t coldFrom_ = 0;  // the first byte that the check itself brought in
    bool ended_ = false;
    std::optional<ContentFault> fault_;
    int error_ = 0;
};

}  // namespace sylke
