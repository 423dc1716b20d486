#pragma once

#include <string>
#include <string_view>

namespace sylke {

// Bytes as a terminal or a log may show them without harm: control characters (below 0x20,
// and 0x7F, and the C1 controls) as \n, \r, \t or \xHH, bytes that are not UTF-8 as \xHH,
// invisible format characters and the Unicode line and paragraph separators as \uHHHH (or
// \UHHHHHHHH), so that a name can never split a line, move the cursor nor turn text around.
// A backslash stays as it is: a text escaped once passes a second time unchanged, whichever
// layer escaped it first.
std::string VisibleText(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at bytes[at] (1 to 4), or 0
// when the byte there does not begin one (overlong forms and surrogates included).
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at);

}  // namespace sylke
