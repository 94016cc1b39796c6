// The lock every command that changes providers (their rows and the tools'
// files that follow them) holds from its fresh read to its last write:
// "provider-switch.lock" in the configuration folder, locked exclusively
// across processes, plus a process-wide mutex for the threads of one process.
// A thread that holds it already gets a nested hold that changes nothing, so a
// change may call another one. A lock file that cannot be opened or locked is
// refused, naming it: going on without it would let two writers interleave.
#pragma once

#include <mutex>

#include "error/errors.h"

namespace brindle::app_state {

class StoreLock {
public:
    // Waits for the lock; with `try_only`, gives up at once (held() false)
    // when another process holds it.
    static error::Result<StoreLock> acquire(bool try_only = false);
    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&&) = delete;
    ~StoreLock();
    bool held() const { return active_; }
    // Whether this hold took the lock (not nested in one this thread has).
    bool outermost() const { return fd_ >= 0; }

private:
    StoreLock(std::unique_lock<std::mutex> guard, int fd, bool active)
        : guard_(std::move(guard)), fd_(fd), active_(active) {}
    std::unique_lock<std::mutex> guard_; // empty for a nested hold
    int fd_ = -1;
    bool active_ = false;
};

} // namespace brindle::app_state
