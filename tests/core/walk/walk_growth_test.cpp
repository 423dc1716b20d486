// When the pool asks for more threads: a walker thread's wall time against its CPU time, on a
// scripted clock, so that no case depends on the machine's speed or load.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "core/walk/walk_pool.h"

namespace sylke {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Returns whatever the test last wrote, so the meter sees only scripted time; while scheduler is
// false, the preempted time is reported as zero.
class ScriptedClock final : public ThreadClock {
  public:
    nanoseconds Wall() override { return wall; }
    Usage ThreadUsage() override {
        return {cpu, scheduler ? preempted : nanoseconds{0}, sleeps, scheduler};
    }
    // Non-zero starting values, so the meter must work from differences between looks, not from
    // totals.
    nanoseconds wall{milliseconds(1000)};
    nanoseconds cpu{milliseconds(500)};
    nanoseconds preempted{milliseconds(300)};
    long sleeps = 40;
    bool scheduler = true;  // the scheduler's count can be read
};

// One step of a thread's life between two looks.
struct Step {
    // A WaitForWork step is wrapped in WaitForWorkBegins and WaitForWorkEnds; a Work step is not.
    enum Kind { Work, WaitForWork } kind;
    int wallMs;
    int cpuMs;
    // Sleeps added to the thread's count during this step.
    long sleeps;
    int preemptedMs = 0;  // ready to run, waiting for a CPU
    bool schedulerRead = true;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<unsigned> looks;  // the threads Look asks for after each step
};

TEST(WaitMeter, GrowsOnlyWhileMostlyBlockedWithWorkAtHand) {
    // Where nothing is preempted, the expected counts match blocked time over CPU time: 20 ms with
    // 10 of CPU gives 10 / 10 = 1, 30 with 10 gives 20 / 10 = 2, 20 with 5 gives 15 / 5 = 3, and
    // 20 with 11 gives 9 / 11, under one. With 14 of 30 ms preempted and 4 of CPU, the 12 ms
    // blocked over 4 give 3.
    const std::array cases = {
        Case{"a network share: 1 ms of CPU in 25 ms, sleeping on every round trip",
             {{Step::Work, 25, 1, 25}},
             {WaitMeter::kMaxStep}},
        Case{"a warm local tree: the CPU is busy all the time", {{Step::Work, 25, 24, 0}}, {0}},
        Case{"preempted on a busy machine, never put to sleep", {{Step::Work, 40, 5, 1}}, {0}},
        Case{"preempted, and asleep on a lock now and then: the scheduler's count leaves it out",
             {{Step::Work, 30, 5, 4, 24}},
             {0}},
        Case{"blocked and preempted: the share is of the time it was not preempted",
             {{Step::Work, 30, 4, 10, 14}},
             {3}},
        Case{"no look before the interval: each step too short alone",
             {{Step::Work, 4, 0, 4}, {Step::Work, 4, 0, 4}, {Step::Work, 4, 0, 4}},
             {0, 0, WaitMeter::kMaxStep}},
        Case{"blocked exactly half the time: one more thread", {{Step::Work, 20, 10, 5}}, {1}},
        Case{"blocked a little under half: none", {{Step::Work, 20, 11, 5}}, {0}},
        Case{"blocked two thirds of the time: two more", {{Step::Work, 30, 10, 10}}, {2}},
        Case{"blocked three quarters of the time: three more", {{Step::Work, 20, 5, 10}}, {3}},
        Case{"waiting for work is not blocked time: the pile is empty, threads would idle",
             {{Step::Work, 5, 4, 0}, {Step::WaitForWork, 200, 0, 1}, {Step::Work, 16, 15, 0}},
             {0, 0, 0}},
        Case{"the sleeps of waits for work do not count: only preempted in between",
             {{Step::Work, 5, 4, 0},
              {Step::WaitForWork, 50, 0, 1},
              {Step::WaitForWork, 50, 0, 1},
              {Step::Work, 12, 0, 0}},
             {0, 0, 0, 0}},
        Case{"blocked between waits for work, which are left out",
             {{Step::Work, 6, 1, 6}, {Step::WaitForWork, 300, 0, 1}, {Step::Work, 6, 1, 6}},
             {0, 0, WaitMeter::kMaxStep}},
        Case{"the scheduler's count unread for a while: no look across the change of count",
             {{Step::Work, 20, 19, 5, 0, false},
              {Step::Work, 25, 1, 25, 0, false},
              {Step::Work, 20, 19, 5, 0, true}},
             {0, WaitMeter::kMaxStep, 0}},
        Case{"each look starts afresh: blocked, then busy, then blocked",
             {{Step::Work, 30, 1, 30}, {Step::Work, 30, 29, 0}, {Step::Work, 30, 10, 20}},
             {WaitMeter::kMaxStep, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedClock clock;
        WaitMeter meter(clock);
        std::vector<unsigned> looks;
        for (const Step& s : c.steps) {
            // Begins before the clock moves and ends after it, so the whole step's time falls
            // inside the wait.
            if (s.kind == Step::WaitForWork) meter.WaitForWorkBegins();
            clock.wall += milliseconds(s.wallMs);
            clock.cpu += milliseconds(s.cpuMs);
            clock.sleeps += s.sleeps;
            clock.preempted += milliseconds(s.preemptedMs);
            // Whether the scheduler's count can be read is set per step; Look sees the clock only
            // as it stands after the step.
            clock.scheduler = s.schedulerRead;
            if (s.kind == Step::WaitForWork) meter.WaitForWorkEnds();
            // One look after every step, even when too little time has passed, so looks lines up
            // one to one with the expected list.
            looks.push_back(meter.Look());
        }
        EXPECT_EQ(looks, c.looks);
    }
}

}  // namespace
}  // namespace sylke
