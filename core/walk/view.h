#pragma once

#include <cstdint>
#include <string_view>

#include "core/listing.h"
#include "core/worker_events.h"

namespace sylke {

// What the folder walk reports besides its total: facts, never boxes. Calls may come from any
// walker thread, one at a time, except WantsFinishedFolder, which several walkers may ask at
// once; none may wait for a person.
class WalkObserver : public MessageSink {
  public:
    // A sub-folder's walk has ended (post-order); the status line shows its path.
    virtual void FolderFinished(std::string_view path) = 0;
    // Whether FolderFinished is wanted now: an observer that shows only the latest path may
    // decline, and the walk then does not build the path text.
    virtual bool WantsFinishedFolder() { return true; }
    // Something below could not be looked at, so a total is short: the folder `path` itself
    // could not be opened or listed (`entries` 0), or `entries` of its entries could not be
    // examined. `error` is the errno. Reported with or without messages.
    virtual void Unreadable(std::string_view /*path*/, int /*error*/, std::int64_t /*entries*/) {}
};

}  // namespace sylke
