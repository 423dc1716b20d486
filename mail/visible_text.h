#pragma once

#include <string>
#include <string_view>

namespace sylke {

// Bytes as a terminal or a log may show them without harm: control characters (below 0x20,
// and 0x7F) as \n, \r, \t or \xHH, bytes that are not UTF-8 as \xHH, and the backslash itself
// doubled, so that a name can never split a line, move the cursor or pass for another name.
std::string VisibleText(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at bytes[at] (1 to 4), or 0
// when the byte there does not begin one (overlong forms and surrogates included).
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at);

}  // namespace sylke
