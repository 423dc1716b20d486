#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/view.h"

namespace sylke::testing_support {

// The window in memory: a lock stands in for the GUI thread, and writes of a scan whose
// stop was requested are dropped, as the window does.
class MemoryView : public SylkeView {
public:
    struct Message {
        std::string text, caption;
        MessageIcon icon;
    };

    std::string ControlText(int id) override {
        std::lock_guard lock(mutex_);
        events.push_back("text " + std::to_string(id));
        return texts[id];
    }
    bool IsChecked(int id) override {
        std::lock_guard lock(mutex_);
        return checked[id];
    }
    void AppendRow(ListingId listing, ListingRow row, const std::stop_token& scan) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            if (scan.stop_requested()) return;
            events.push_back(std::string("row ") + (listing == ListingId::Source ? "S " : "M ") +
                             row.path);
            (listing == ListingId::Source ? listings.source : listings.mirror).push_back(row);
            hook = onRow;
        }
        if (hook) hook();
    }
    void SetScanStatus(std::string_view text, const std::stop_token& scan) override {
        std::lock_guard lock(mutex_);
        if (scan.stop_requested()) return;
        status = std::string(text);
        ++statusUpdates;
    }
    void SetRootSummary(ListingId listing, RootSummary summary,
                        const std::stop_token& scan) override {
        std::lock_guard lock(mutex_);
        if (scan.stop_requested()) return;
        (listing == ListingId::Source ? listings.sourceRoot : listings.mirrorRoot) =
            std::move(summary);
    }
    void SetLocalisations(std::vector<RowLocalisation> localisations,
                          const std::stop_token& scan) override {
        std::lock_guard lock(mutex_);
        if (scan.stop_requested()) return;
        listings.localisations = std::move(localisations);
    }
    ContentSettings ContentCheck() override {
        std::lock_guard lock(mutex_);
        return content;
    }
    void SetContentResult(ContentResult result, const std::stop_token& scan) override {
        std::lock_guard lock(mutex_);
        if (scan.stop_requested()) return;
        listings.content = std::move(result);
    }
    ListingSnapshot SnapshotListings() override {
        std::lock_guard lock(mutex_);
        return listings;
    }
    MailOptions SendOptions() override {
        std::lock_guard lock(mutex_);
        return mailOptions;
    }
    std::int64_t ElapsedSeconds() override {
        std::lock_guard lock(mutex_);
        return elapsed;
    }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        std::lock_guard lock(mutex_);
        messages.push_back({std::string(text), std::string(caption), icon});
    }
    void ReportTrouble(std::string_view what) override {
        std::lock_guard lock(mutex_);
        troubles.emplace_back(what);
    }

    // Read these only once the workers have ended.
    std::map<int, std::string> texts;
    std::map<int, bool> checked;
    ListingSnapshot listings;
    std::string status;
    int statusUpdates = 0;
    std::int64_t elapsed = 0;
    MailOptions mailOptions;
    ContentSettings content;
    std::vector<Message> messages;
    std::vector<std::string> troubles;
    std::vector<std::string> events;
    std::function<void()> onRow;  // called after each row lands, outside the lock

private:
    std::mutex mutex_;
};

}  // namespace sylke::testing_support
