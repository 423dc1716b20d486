#pragma once

#include <string>
#include <string_view>

#include "settings/settings.h"

namespace sylke {

// The first setting whose value the reader would not give back as it is (blanks at its ends, a
// line break, a NUL), as "key", or empty when every value can be written.
std::string UnsavableKey(const Settings& settings);

// `existing` (the text of a settings file, possibly empty) with the settings that the window
// edits written into it: each known key updated where it first stands, its later repeats
// removed, missing keys appended; comments, blank lines and the other keys kept as they are,
// in their places, with the file's own line ending. Keys at their default value that the file
// lacks are not added.
std::string UpdateSettingsText(std::string_view existing, const Settings& settings);

// Writes `settings` into the file at `path` (read first when it exists), atomically: a
// temporary file in the same folder, renamed over it. The file keeps its permissions; a new
// one holding a password is readable by its owner only. Returns 0 or the errno that stopped it
// (the earlier file is then as it was); EINVAL when UnsavableKey is not empty.
int WriteSettingsFile(const std::string& path, const Settings& settings);

}  // namespace sylke
