#pragma once

#include <chrono>

namespace sylke {

// Rows and status texts of a running walk are painted at most this often.
inline constexpr std::chrono::milliseconds kRepaint{60};
// A growing listing follows its last row at most this often: scrolling lays out every row.
inline constexpr std::chrono::milliseconds kScrollPeriod{250};

}  // namespace sylke
