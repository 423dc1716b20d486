#pragma once

#include <cstdint>
#include <stop_token>

#include "core/view.h"

namespace sylke {

// Total apparent size in bytes of everything below `path`, at any depth. Each finished
// sub-folder is reported to `statusWindow` in post-order; whatever cannot be looked at is
// reported as Unreadable and counts 0, and a folder that cannot be opened shows, with
// `showMessages`, "Repertoire inexistant !". Returns at once when `stop` is requested. An
// absent path gives 0.
std::int64_t GetFolderSize(const char* path, WalkObserver& statusWindow, bool showMessages,
                           std::stop_token stop = {});

}  // namespace sylke
