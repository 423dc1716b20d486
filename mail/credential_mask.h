#pragma once

#include <string>
#include <string_view>

namespace sylke {

// What takes the place of a credential in any server text that Sylke passes on.
inline constexpr const char* kMasked = "[masqué]";

// A server text with the login hidden: the argument of an AUTH command it echoes, the
// password, and the base64 forms that AUTH PLAIN and AUTH LOGIN put on the wire (a
// truncated echo too). An empty user and password leave only the AUTH rule.
std::string MaskCredentials(std::string_view text, std::string_view user,
                            std::string_view password);

}  // namespace sylke
