#pragma once

#include <string>
#include <string_view>

namespace sylke {

// Folder names are bytes chosen by whoever filled the disk: anything quoted into the report
// goes through here so that it cannot open a tag or end an attribute, nor, once the report is
// shown with `cat` or read in a mail, move the cursor or turn the text around. The text is
// first shown as the terminal lines show it (VisibleText: control and format characters and
// bytes that are not UTF-8 escaped), so the report is valid UTF-8 whatever the names.
std::string HtmlEscape(std::string_view text);

}  // namespace sylke
