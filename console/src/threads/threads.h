// brindle's one way to start a thread.
//
// A thread runs its body inside one catch (what escapes is logged, never
// std::terminate) under a name of its own, and belongs to a Thread handle
// that joins it when the handle goes: no thread the program starts is
// detached, so none outlives what it uses. A body that ends its own handle
// hands its thread to the reaper, which joins it once the body has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace brindle::threads {

using Body = std::function<void()>;

class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept = default;
    // Joins the thread held before (see join()).
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const { return thread_.joinable(); }
    std::thread::id get_id() const { return thread_.get_id(); }
    // Waits for the thread; does nothing when there is none. On the thread
    // itself (a body that ends its own owner) it cannot wait: the thread goes
    // to the reaper under its name, which joins it once its body returned.
    void join();

    // What the body's last step marks, so the reaper knows the thread ends.
    struct Ending;

private:
    friend Thread start(std::string_view name, Body body);
    Thread(std::thread thread, std::shared_ptr<Ending> ending)
        : thread_(std::move(thread)), ending_(std::move(ending)) {}
    std::thread thread_;
    std::shared_ptr<Ending> ending_;
};

// Starts `body` on a thread of its own named `name` (the first 15 bytes).
// Throws std::system_error when the system has no thread to give. The
// reaper's threads whose bodies have returned are joined first.
Thread start(std::string_view name, Body body);

// The program's end: joins the reaper's threads, waiting up to `limit` for
// bodies still running; false when one still ran, each such named in the log.
// A thread left running stays with the reaper, joinable, for a later call:
// none is detached.
bool reap_for(std::chrono::milliseconds limit);
// The threads the reaper holds that it has not joined yet.
std::size_t reaper_holds();

} // namespace brindle::threads
