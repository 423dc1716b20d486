#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/report/report_request.h"
#include "core/scan_request.h"
#include "core/scan_result.h"
#include "core/scan_worker.h"
#include "core/worker_events.h"

namespace sylke::testing_support {

// A watcher in memory: records what a worker tells, as the window would show it, and holds
// the requests that the workers are given.
class MemoryView : public WorkerEvents {
  public:
    struct Message {
        std::string text, caption;
        MessageIcon icon;
    };

    void RowListed(ListingId listing, const ListingRow& row) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            (listing == ListingId::Source ? listings.source : listings.mirror).push_back(row);
            hook = onRow;
        }
        if (hook) hook();
    }
    void Status(std::string_view text) override {
        std::lock_guard lock(mutex_);
        status = std::string(text);
    }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        std::lock_guard lock(mutex_);
        messages.push_back({std::string(text), std::string(caption), icon});
    }
    void Trouble(std::string_view what) override {
        std::lock_guard lock(mutex_);
        troubles.emplace_back(what);
    }

    // Runs the scan worker on a thread of its own with `request`, as the window does, and
    // waits for it. A scan that ends unstopped leaves its whole result in `listings`.
    void Scan(bool showMessages, std::stop_token stop = {}) {
        ScanResult result;
        std::jthread([&] {
            result = sylke::Scan(request, WorkerAudience{this, showMessages}, stop);
        }).join();
        if (!stop.stop_requested()) listings = std::move(result);
    }

    // Read these only once the workers have ended.
    ScanRequest request;
    ReportRequest report;
    ScanResult listings;
    std::string status;
    std::vector<Message> messages;
    std::vector<std::string> troubles;
    std::function<void()> onRow;  // called after each row lands, outside the lock

  private:
    std::mutex mutex_;
};

}  // namespace sylke::testing_support
