#pragma once

#include <string>

#include "core/content/content_result.h"
#include "core/remote/remote_options.h"
#include "core/walk/tree_digest.h"

namespace sylke {

// What a scan needs, taken when it starts: from the window's fields, or from the settings.
struct ScanRequest {
    std::string source;  // the folders as typed, bytes
    std::string mirror;
    ContentSettings content{};  // the content check; none by default
    CompareRule compare{};      // what beside names, kinds and sizes must agree
    RemoteOptions remote{};     // how an ssh:// folder is reached
};

}  // namespace sylke
