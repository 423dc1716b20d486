#pragma once

#include <string>
#include <string_view>

namespace sylke {

// An encoded-word holds at most this, delimiters included (RFC 2047 2).
inline constexpr std::size_t kMaxEncodedWordLength = 75;

// Header text as it may go out in a 7-bit message: unchanged when it is printable ASCII,
// otherwise UTF-8 encoded-words ("=?UTF-8?B?...?="), folded onto continuation lines, each
// word holding whole characters.
std::string EncodeHeaderText(std::string_view text);

// A mailbox as typed, "Name <addr>" or "Name<addr>" or a bare text: only the name is
// encoded, the address in angle brackets stays as it is.
std::string EncodeMailboxText(std::string_view text);

}  // namespace sylke
