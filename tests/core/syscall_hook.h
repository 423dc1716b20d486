#pragma once

#include "core/walk/walk_syscalls.h"

namespace sylke::testing_support {

// One of the walk's system-call hooks set for a scope: the previous one is put back however
// the scope ends, an assertion's early return included, or earlier by Restore.
template <class Fn, Fn (*Set)(Fn)>
class ScopedHook {
  public:
    explicit ScopedHook(Fn fn) : previous_(Set(fn)) {}
    ~ScopedHook() { Restore(); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

    void Restore() {
        if (previous_ != nullptr) Set(previous_);
        previous_ = nullptr;
    }

  private:
    Fn previous_;
};

using ScopedOpenFolder = ScopedHook<OpenFolderFn, &SetOpenFolderFn>;
using ScopedStatEntry = ScopedHook<StatEntryFn, &SetStatEntryFn>;
using ScopedReadEntries = ScopedHook<ReadEntriesFn, &SetReadEntriesFn>;

}  // namespace sylke::testing_support
