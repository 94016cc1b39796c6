// The program's state-mutation lock: a process-wide mutex plus an exclusive
// lock on "state-mutation.lock" in the configuration folder, so that takeovers,
// releases and live-file updates of one configuration folder never interleave,
// in this process or another one. With BRINDLE_RESTORE_GUARD_BYPASS set the file
// is only opened, not locked. A thread that already holds the lock gets a nested
// guard that changes nothing, so an operation that takes it may call another one.
#pragma once

#include <expected>
#include <mutex>
#include <string>

namespace brindle::proxy_service::state_coordination {

class StateLock {
public:
    StateLock(StateLock&& other) noexcept;
    StateLock& operator=(StateLock&&) = delete;
    ~StateLock();

private:
    friend std::expected<StateLock, std::string> acquire_state_lock();
    StateLock(std::unique_lock<std::mutex> guard, int fd) : guard_(std::move(guard)), fd_(fd), active_(true) {}
    std::unique_lock<std::mutex> guard_; // empty for a nested guard
    int fd_ = -1;
    bool active_ = false; // false once moved from
};

// Waits for both locks.
std::expected<StateLock, std::string> acquire_state_lock();

// Whether this thread holds the lock.
bool held_by_this_thread();

// On a helper thread that runs one operation while its caller waits for it:
// the caller's lock counts as held here, so an operation that takes it does not
// wait for a thread that is waiting for it.
class BorrowedStateLock {
public:
    explicit BorrowedStateLock(bool caller_holds);
    BorrowedStateLock(const BorrowedStateLock&) = delete;
    BorrowedStateLock& operator=(const BorrowedStateLock&) = delete;
    ~BorrowedStateLock();

private:
    bool borrowed_;
};

} // namespace brindle::proxy_service::state_coordination
