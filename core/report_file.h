#pragma once

#include <string>
#include <string_view>

namespace sylke {

// Writes `text` to `name` so that a reader sees either the earlier file or the whole new one:
// the text goes to a temporary file in the same folder, which is then renamed over the target.
// Returns 0, or the errno of the step that failed (the earlier file is then left as it was).
int ReplaceFileAtomically(const std::string& name, std::string_view text);

}  // namespace sylke
