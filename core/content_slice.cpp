/*
 * Puts a file in a slice from the XXH3 hash of its relative path, and a run in a slice from its
 * UTC day count; both results fall in 0 to slices - 1.
 */
#include "core/content_slice.h"

#include <xxhash.h>

namespace sylke {

unsigned SliceOfPath(std::string_view relativePath, unsigned slices) {
    if (slices <= 1) return 0;
    return static_cast<unsigned>(XXH3_64bits(relativePath.data(), relativePath.size()) % slices);
}

unsigned SliceOfDay(std::chrono::system_clock::time_point when, unsigned slices) {
    if (slices <= 1) return 0;
    const auto days = std::chrono::floor<std::chrono::days>(when).time_since_epoch().count();
    const auto n = static_cast<long long>(slices);
    return static_cast<unsigned>(((days % n) + n) % n);
}

}  // namespace sylke
