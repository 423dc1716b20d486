#pragma once

#include <cstdint>
#include <string>

namespace sylke {

// Not an errno: a folder that its parent listed but that was gone, or no folder any more,
// when the walk came to open it.
inline constexpr int kVanishedDuringWalk = -1;

// An errno in plain French with its name, e.g. "accès refusé (EACCES)".
std::string ErrorText(int error);
// Why a total is short: a folder that could not be opened or listed (`entries` 0), or
// `entries` of its entries that could not be examined.
std::string ShortTotalReason(int error, std::int64_t entries);

}  // namespace sylke
