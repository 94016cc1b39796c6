// brindle's one way to start a thread.
//
// A thread runs its body inside one catch (what escapes is logged, never
// std::terminate) under a name of its own, and belongs to a Thread handle
// that joins it when the handle goes: no thread the program starts is
// detached, so none outlives what it uses.
#pragma once

#include <functional>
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
    // Waits for the thread; does nothing when there is none, and on the
    // thread itself lets it go (a body that ends its own owner).
    void join();

private:
    friend Thread start(std::string_view name, Body body);
    explicit Thread(std::thread thread) : thread_(std::move(thread)) {}
    std::thread thread_;
};

// Starts `body` on a thread of its own named `name` (the first 15 bytes).
// Throws std::system_error when the system has no thread to give.
Thread start(std::string_view name, Body body);

} // namespace brindle::threads
