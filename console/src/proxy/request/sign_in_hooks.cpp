#include "proxy/request/sign_in_hooks.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace brindle::proxy::request::sign_in_hooks {

std::uint64_t HeldRequests::hold(std::function<void()> end) {
    std::lock_guard lock(mutex_);
    if (ending_) return 0;
    held_.emplace(++next_, std::move(end));
    return next_;
}

void HeldRequests::release(std::uint64_t id) {
    std::function<void()> gone; // let go outside the lock: it may hold the last reference to its request
    std::lock_guard lock(mutex_);
    if (auto it = held_.find(id); it != held_.end()) {
        gone = std::move(it->second);
        held_.erase(it);
    }
}

void HeldRequests::end_all() {
    std::map<std::uint64_t, std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        held = std::move(held_);
        held_.clear();
    }
    for (auto& [id, end] : held) end();
}

void HeldRequests::reopen() {
    std::lock_guard lock(mutex_);
    ending_ = false;
}

void note_missing_copilot() {
    static std::once_flag noted;
    std::call_once(noted,
                   [] { spdlog::warn("GitHub Copilot sign-in is not installed: its providers fail to authenticate"); });
}

void note_missing_chatgpt() {
    static std::once_flag noted;
    std::call_once(
        noted, [] { spdlog::warn("ChatGPT sign-in is not installed: Codex OAuth providers fail to authenticate"); });
}

} // namespace brindle::proxy::request::sign_in_hooks
