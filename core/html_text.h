#pragma once

#include <string>
#include <string_view>

namespace sylke {

// Folder names are bytes chosen by whoever filled the disk: anything quoted into the report
// goes through here so that it cannot open a tag or end an attribute. Other bytes, valid
// UTF-8 or not, pass through unchanged.
std::string HtmlEscape(std::string_view text);

}  // namespace sylke
