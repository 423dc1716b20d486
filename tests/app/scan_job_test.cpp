#include "app/scan_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/control_ids.h"
#include "core/memory_view.h"
#include "core/tree_fixture.h"

namespace sylke {
namespace {

using testing_support::MemoryView;
using testing_support::TempTree;

class ScanJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "d"}) {
            src_.file(std::string(name) + "/f", 2048);
            mir_.file(std::string(name) + "/f", 2048);
        }
        view_.texts[IDC_SOURCE] = src_.root();
        view_.texts[IDC_MIRROR] = mir_.root();
    }

    TempTree src_, mir_;
    MemoryView view_;
};

TEST_F(ScanJobTest, RunsTheScanWorkerToItsEnd) {
    ScanJob job(WorkerParams{&view_, 0});
    job.Wait();
    EXPECT_TRUE(job.Ended());
    EXPECT_FALSE(job.StopRequested());
    EXPECT_EQ(view_.listings.source.size(), 4u);
    EXPECT_EQ(view_.listings.mirror.size(), 4u);
    EXPECT_EQ(view_.status, "Scan terminé");
}

TEST_F(ScanJobTest, DestroyingARunningJobStopsItAndNothingLandsAfterwards) {
    std::atomic<ScanJob*> running{nullptr};
    std::atomic<bool> firstRow{false};
    // The first row holds the worker until the job is being destroyed.
    view_.onRow = [&] {
        if (firstRow.exchange(true)) return;
        ScanJob* job = nullptr;
        while ((job = running.load()) == nullptr) std::this_thread::yield();
        while (!job->StopRequested()) std::this_thread::yield();
    };
    auto job = std::make_unique<ScanJob>(WorkerParams{&view_, 0});
    running.store(job.get());
    while (!firstRow.load()) std::this_thread::yield();
    job.reset();  // stops the worker and joins it
    EXPECT_EQ(view_.listings.source.size(), 1u);
    EXPECT_TRUE(view_.listings.mirror.empty());
    EXPECT_NE(view_.status, "Scan terminé");
}

TEST_F(ScanJobTest, TimerStoresTheDurationThenHandsBackItsOwnJob) {
    ScanTimer timer;
    timer.elapsedSeconds.store(-1);
    auto job = std::make_shared<ScanJob>(WorkerParams{&view_, 0});
    std::shared_ptr<ScanJob> handedBack;
    std::int64_t elapsedWhenHandedBack = -1;
    std::jthread timing([&] {
        ScanTimerThreadProc(&timer, job, [&](std::shared_ptr<ScanJob> ended) {
            elapsedWhenHandedBack = timer.elapsedSeconds.load();
            handedBack = std::move(ended);
        });
    });
    timing.join();
    EXPECT_EQ(handedBack, job);
    EXPECT_TRUE(job->Ended());
    EXPECT_GE(elapsedWhenHandedBack, 0);  // stored before the job is handed back
    EXPECT_EQ(view_.listings.source.size(), 4u);
}

}  // namespace
}  // namespace sylke
