#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/content/content_result.h"

namespace sylke {

struct ContentRequest {
    std::string sourceRoot, mirrorRoot;  // path texts
    std::vector<std::string> folders;    // first-level folders paired on both sides
    bool rootFiles = true;               // compare the files directly in the roots too
    unsigned slices = 1;                 // N: 1 compares everything
    unsigned slice = 0;                  // which of the N, 0-based
    bool idle = false;                   // reads in the I/O scheduler's idle class
    std::size_t chunkSize = std::size_t{1} << 20;
    unsigned readers = 8;  // threads, each reading one pair at a time
};

// Bytes compared so far (skipped remainders of differing or failing files included) out of the
// slice's total; called on the calling thread, a few times a second.
using ContentProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Compares byte for byte the files of one slice that both sides hold under the same relative
// name with the same size. The two sides are listed at the same time, each by its own thread;
// then a pool of readers takes the pairs one at a time, each reading both files of its pair
// in large sequential chunks, so that both sides and several files are in flight at once. A
// stop request ends the check within one chunk's read; the result then says it was cancelled.
ContentResult CheckContent(const ContentRequest& request, std::stop_token stop,
                           const ContentProgress& progress = {});

}  // namespace sylke
