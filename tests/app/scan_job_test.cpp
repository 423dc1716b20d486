#include "app/scan_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/memory_view.h"
#include "core/tree_fixture.h"

namespace sylke {
namespace {

using testing_support::MemoryView;
using testing_support::TempTree;

// Forwards to a view the test keeps, so that it can be read after the thread has gone.
class Forward final : public WorkerEvents {
  public:
    explicit Forward(MemoryView& view) : view_(view) {}
    void RowListed(ListingId listing, const ListingRow& row) override {
        view_.RowListed(listing, row);
    }
    void Status(std::string_view text) override { view_.Status(text); }

  private:
    MemoryView& view_;
};

class ScanJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "d"}) {
            src_.file(std::string(name) + "/f", 2048);
            mir_.file(std::string(name) + "/f", 2048);
        }
    }
    ScanRequest Request() const { return ScanRequest{src_.root(), mir_.root(), {}}; }

    TempTree src_, mir_;
    MemoryView view_;
};

TEST_F(ScanJobTest, HandsOverTheWholeResultOnceEnded) {
    auto job = std::make_shared<ScanJob>(Request(), false);
    std::atomic<bool> endedSeen{false};
    std::jthread thread = StartScanThread(job, std::make_unique<Forward>(view_),
                                          [&] { endedSeen.store(job->Ended()); });
    job->Wait();
    thread.join();
    EXPECT_TRUE(endedSeen.load());  // the result is ready before anyone is told
    const ScanResult result = job->TakeResult();
    EXPECT_EQ(result.source.size(), 4u);
    EXPECT_EQ(result.mirror.size(), 4u);
    EXPECT_EQ(result.pairs.size(), 4u);
    EXPECT_EQ(result.source, view_.listings.source);  // what was told as it came
    EXPECT_EQ(view_.status, "Scan terminé");
    EXPECT_TRUE(job->TakeResult().source.empty());  // handed over once
}

TEST_F(ScanJobTest, AStoppedJobEndsEarlyAndSaysNoEnd) {
    auto job = std::make_shared<ScanJob>(Request(), false);
    std::atomic<bool> firstRow{false};
    // Every row holds its walker until the stop is asked for: both roots are walked at once.
    view_.onRow = [&] {
        firstRow.store(true);
        while (!job->StopRequested()) std::this_thread::yield();
    };
    std::jthread thread = StartScanThread(job, std::make_unique<Forward>(view_), {});
    while (!firstRow.load()) std::this_thread::yield();
    job->RequestStop();
    thread.join();
    EXPECT_TRUE(job->Ended());
    // No root's next row is told once the stop is asked for.
    EXPECT_LE(view_.listings.source.size(), 1u);
    EXPECT_LE(view_.listings.mirror.size(), 1u);
    EXPECT_NE(view_.status, "Scan terminé");
}

}  // namespace
}  // namespace sylke
