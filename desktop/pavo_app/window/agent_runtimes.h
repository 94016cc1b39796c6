// The window's agent runtime managers. One window-level manager exists at
// every moment: it is made when the window is built, made afresh for a newly
// signed-in account when the current one was not bootstrapped in this
// signed-in period, and shut down and replaced on sign-out (a shut-down
// manager never starts anything again). A replaced manager is kept until the
// window goes, as its workers may still run. Each conversation that runs a
// turn gets its own manager on a ConversationHost, registered on the window's
// manager, which shuts it down with itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pavo_runtime::core {
class AgentRuntimeManager;
}

namespace pavo_app::window {

class AgentRuntimes {
public:
    using Manager = std::shared_ptr<pavo_runtime::core::AgentRuntimeManager>;

    // `make` builds a manager for the window's current state document.
    AgentRuntimes(std::function<Manager()> make, std::function<void(const std::string&)> log)
        : make_(std::move(make)), log_(std::move(log)) {}

    // The live manager (null until start()).
    const Manager& current() const { return current_; }
    void set(Manager manager) { current_ = std::move(manager); }
    // The first manager, made when the window is built.
    void start() { current_ = make_(); }
    // Shuts the live manager down and makes the next one.
    void replace();
    // Waits until the live manager and the replaced ones have nothing running.
    void wait_idle();

private:
    std::function<Manager()> make_;
    std::function<void(const std::string&)> log_;
    Manager current_;
    std::vector<Manager> retired_;
};

} // namespace pavo_app::window
