#pragma once

namespace sylke {

// While it lives, the calling thread's I/O goes to the scheduler's idle class, for unattended
// runs: the disk serves it only when nobody else asks. The thread's class is restored after.
class IdleIoPriority {
  public:
    explicit IdleIoPriority(bool enable);
    IdleIoPriority(const IdleIoPriority&) = delete;
    IdleIoPriority& operator=(const IdleIoPriority&) = delete;
    ~IdleIoPriority();

  private:
    int previous_ = -1;  // -1: nothing to restore
};

}  // namespace sylke
