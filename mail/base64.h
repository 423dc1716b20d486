#pragma once

#include <string>
#include <string_view>

namespace sylke {

// RFC 4648 base 64 with padding, on one line.
std::string EncodeBase64(std::string_view bytes);

}  // namespace sylke
