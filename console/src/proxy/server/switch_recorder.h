// The switches of the current provider that failovers make, recorded off the
// lanes: recording one reads and writes the database (and the device settings,
// and the taken-over live files), which another holder (the usage maintenance on
// a long log) may keep for seconds, and a lane must not wait for it. The switches
// are recorded one at a time, in the order they were handed over, on a thread
// started with the first; those still waiting when the recorder goes are
// recorded before it does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "threads/threads.h"

namespace brindle::proxy::server {

class SwitchRecorder {
public:
    SwitchRecorder() = default;
    ~SwitchRecorder();
    SwitchRecorder(const SwitchRecorder&) = delete;
    SwitchRecorder& operator=(const SwitchRecorder&) = delete;

    void record(std::function<void()> change);
    // Returns once every switch handed over so far is recorded (a stopping
    // server's last failovers, before what it gives back reads the current provider).
    void flush();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    std::condition_variable idle_;
    bool busy_ = false; // a switch is being recorded
    bool stopping_ = false;
    threads::Thread thread_; // started with the first switch
};

} // namespace brindle::proxy::server
