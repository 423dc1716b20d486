#pragma once

#include <string>
#include <string_view>

namespace sylke {

// RFC 2045 6.7: no encoded line passes this, the "=" of a soft break included.
inline constexpr std::size_t kMaxEncodedLineLength = 76;

// Quoted-printable text of a body. "\n" and "\r\n" are line breaks and come out as
// CR LF; a lone CR, "=", control and 8-bit bytes are encoded, and so are the blanks
// that end a line.
std::string EncodeQuotedPrintable(std::string_view text);

// The message as it goes out after DATA: every line that starts with "." gets a
// second one, so that no line of the message ends the data early.
std::string DotStuff(std::string_view text);

}  // namespace sylke
