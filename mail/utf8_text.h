#pragma once

#include <string>
#include <string_view>

namespace sylke {

// The text with every byte that is not part of a well-formed UTF-8 sequence shown as
// \xHH, as the terminal lines show it: what a message declares UTF-8 then is UTF-8.
std::string ValidUtf8(std::string_view text);

}  // namespace sylke
