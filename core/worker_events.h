#pragma once

#include <string_view>

#include "core/listing.h"

namespace sylke {

enum class MessageIcon { None, Error };

// Where message boxes go. Never waits for a person: a box is posted and the caller goes on,
// so that a stop is obeyed at once whatever is on screen.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) = 0;
};

// What a worker tells whoever watches it: the window, or the unattended run's lines. A scan's
// calls come from its walker threads, several at once.
class WorkerEvents : public MessageSink {
  public:
    // A first-level folder's row, each side's in name order.
    virtual void RowListed(ListingId /*listing*/, const ListingRow& /*row*/) {}
    // The status line's text. A watcher that shows only the latest may coalesce.
    virtual void Status(std::string_view /*text*/) {}
    // Something went wrong that an unattended run must not keep quiet about (a short total, a
    // delivery not made).
    virtual void Trouble(std::string_view /*what*/) {}
    void ShowMessage(std::string_view, std::string_view, MessageIcon) override {}
};

// Who hears a worker, and whether it may show boxes (an unattended run shows none).
struct WorkerAudience {
    WorkerEvents* events = nullptr;
    bool showMessages = false;
};

}  // namespace sylke
