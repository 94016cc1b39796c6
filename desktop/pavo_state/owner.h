// The thread a handle on the live records belongs to (refs.h).
//
// The records the window keeps are the window thread's alone: workers get
// copies. A handle remembers the thread it was made on (a handle reached
// through another one, a row of a message's list say, the other's), and with
// the check on every read or change through it on any other thread stops the
// program, so that a worker reading the window's records fails a test rather
// than racing the window. `PAVO_CHECK_STATE_OWNER=1` turns the check on (every
// test executable sets it, for the programs the tests start too); a packaged
// build has no check.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <utility>

namespace pavo_state {

namespace owner_detail {
bool read_setting();
inline bool checking() {
    static const bool on = read_setting();
    return on;
}
[[noreturn]] void used_off_owner();
[[noreturn]] void handed_over_while_held();
} // namespace owner_detail

class OwnerThread {
public:
    // The calling thread.
    static OwnerThread here() {
        OwnerThread o;
        o.thread_ = std::this_thread::get_id();
        return o;
    }
    // Whether the calling thread is the owner.
    bool is_here() const { return thread_ == std::this_thread::get_id(); }
    // Stops the program when the check is on and the calling thread is not the owner.
    void check() const {
        if (owner_detail::checking() && !is_here()) owner_detail::used_off_owner();
    }

private:
    std::thread::id thread_;
};

// A shared record and the thread its handle belongs to: every way into the
// record checks the thread; whether there is one, and which, does not.
template <class R>
class Held {
public:
    Held() = default;
    Held(std::shared_ptr<R> record, OwnerThread owner) : record_(std::move(record)), owner_(owner) {}

    explicit operator bool() const { return record_ != nullptr; }
    bool operator==(const Held& other) const { return record_ == other.record_; }
    bool operator==(std::nullptr_t) const { return record_ == nullptr; }

    R& operator*() const {
        owner_.check();
        return *record_;
    }
    R* operator->() const {
        owner_.check();
        return record_.get();
    }
    R* get() const {
        if (record_) owner_.check();
        return record_.get();
    }
    const std::shared_ptr<R>& shared() const {
        if (record_) owner_.check();
        return record_;
    }
    OwnerThread owner() const { return owner_; }
    // The record given up by its own thread, which no other handle reaches:
    // with the check on, another thread giving it, or a record that another
    // handle still shares, stops the program. The handle is empty after it.
    std::shared_ptr<R> given_up() && {
        if (!record_) return nullptr;
        owner_.check();
        if (owner_detail::checking() && record_.use_count() != 1) owner_detail::handed_over_while_held();
        return std::move(record_);
    }

private:
    std::shared_ptr<R> record_;
    OwnerThread owner_;
};

} // namespace pavo_state
