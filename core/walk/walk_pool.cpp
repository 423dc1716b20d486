#include "core/walk/walk_pool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/unique_fd.h"

namespace sylke {

namespace {

class SystemClock final : public ThreadClock {
  public:
    std::chrono::nanoseconds Wall() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
    // The sleeps from getrusage; the CPU time and the time waiting for a CPU from the
    // scheduler's own count, in nanoseconds, where the kernel keeps it.
    Usage ThreadUsage() override {
        Usage result;
        rusage usage{};
        if (::getrusage(RUSAGE_THREAD, &usage) == 0) {
            const auto micros = [](const timeval& tv) {
                return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
            };
            result.cpu = micros(usage.ru_utime) + micros(usage.ru_stime);
            result.sleeps = usage.ru_nvcsw;
        }
        const UniqueFd fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC));
        char text[96] = {};
        unsigned long long onCpu = 0, waiting = 0;
        if (fd.valid() && ::read(fd.get(), text, sizeof text - 1) > 0 &&
            std::sscanf(text, "%llu %llu", &onCpu, &waiting) == 2) {
            result.cpu = std::chrono::nanoseconds(onCpu);
            result.preempted = std::chrono::nanoseconds(waiting);
            result.fromScheduler = true;
        }
        return result;
    }
};

}  // namespace

ThreadClock& ThreadClock::System() {
    static SystemClock clock;
    return clock;
}

WaitMeter::WaitMeter(ThreadClock& clock) : clock_(clock) {
    Restart(clock_.Wall(), clock_.ThreadUsage());
}

void WaitMeter::Restart(std::chrono::nanoseconds wall, const ThreadClock::Usage& usage) {
    lookStart_ = wall;
    usageStart_ = usage;
    waitedForWork_ = std::chrono::nanoseconds{0};
    waitsForWork_ = 0;
}

void WaitMeter::WaitForWorkBegins() { waitStart_ = clock_.Wall(); }

void WaitMeter::WaitForWorkEnds() {
    waitedForWork_ += clock_.Wall() - waitStart_;
    ++waitsForWork_;
}

unsigned WaitMeter::Look() {
    const std::chrono::nanoseconds wall = clock_.Wall();
    const std::chrono::nanoseconds working = wall - lookStart_ - waitedForWork_;
    if (working < kLookInterval) return 0;
    const ThreadClock::Usage usage = clock_.ThreadUsage();
    if (usage.fromScheduler != usageStart_.fromScheduler) {
        // Two counts that do not match (the scheduler's could not be read, as when the process
        // is out of descriptors): no decision on their difference, which would be its whole
        // preempted time.
        Restart(wall, usage);
        return 0;
    }
    const std::chrono::nanoseconds cpu = usage.cpu - usageStart_.cpu;
    const std::chrono::nanoseconds blocked =
        working - cpu - (usage.preempted - usageStart_.preempted);
    const long sleeps = usage.sleeps - usageStart_.sleeps - waitsForWork_;
    // The usage just read starts the next look: one read of the thread's clocks per look.
    Restart(wall, usage);
    // The share is of the time the thread ran or was blocked: preempted time is neither.
    if (sleeps < kMinSleeps || static_cast<double>(blocked.count()) <
                                   kBlockedShare * static_cast<double>((blocked + cpu).count()))
        return 0;
    if (cpu.count() <= 0) return kMaxStep;
    return static_cast<unsigned>(std::clamp<std::int64_t>(blocked / cpu, 1, kMaxStep));
}

void WorkPile::Push(std::vector<WalkNodePtr>& batch) {
    if (batch.empty()) return;
    int toWake = 0;
    {
        std::lock_guard lock(mutex_);
        for (auto& n : batch) todo_.push_back(std::move(n));
        toWake = std::min(idle_, static_cast<int>(batch.size()));
    }
    batch.clear();
    // One thread per folder handed over: waking them all for one folder costs a switch each.
    for (int i = 0; i < toWake; ++i) wake_.notify_one();
}

WalkNodePtr WorkPile::Pop(WaitMeter& meter) {
    std::unique_lock lock(mutex_);
    ++idle_;
    while (todo_.empty() && !closed_ && !stop_.stop_requested()) {
        meter.WaitForWorkBegins();
        wake_.wait(lock);
        meter.WaitForWorkEnds();
    }
    --idle_;
    if (todo_.empty() || closed_ || stop_.stop_requested()) return nullptr;
    WalkNodePtr n = std::move(todo_.back());
    todo_.pop_back();
    return n;
}

WalkNodePtr WorkPile::TryPop() {
    std::lock_guard lock(mutex_);
    if (todo_.empty() || closed_ || stop_.stop_requested()) return nullptr;
    WalkNodePtr n = std::move(todo_.back());
    todo_.pop_back();
    return n;
}

void WorkPile::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
}

void WorkPile::Wake() {
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

bool WalkPool::Grow() {
    std::lock_guard lock(mutex_);
    if (closed_ || threads_.size() >= maxThreads_) return false;
    try {
        threads_.emplace_back(work_);
        if (threads_.size() > peak_) peak_ = static_cast<unsigned>(threads_.size());
    } catch (const std::system_error&) {
        return false;  // a process or memory limit: the threads there are carry on
    }
    return true;
}

void WalkPool::JoinAll() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        threads.swap(threads_);
    }
    for (std::jthread& t : threads) t.join();
}

unsigned WalkPool::Size() {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(threads_.size());
}

unsigned WalkPool::Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
}

}  // namespace sylke
