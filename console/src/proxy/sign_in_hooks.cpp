#include "proxy/sign_in_hooks.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace brindle::proxy::sign_in_hooks {

namespace {
std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
std::optional<CopilotAccounts>& copilot_slot() {
    static std::optional<CopilotAccounts> slot;
    return slot;
}
std::optional<ChatGptAccounts>& chatgpt_slot() {
    static std::optional<ChatGptAccounts> slot;
    return slot;
}
} // namespace

void install_copilot(std::optional<CopilotAccounts> accounts) {
    std::lock_guard lock(hooks_mutex());
    copilot_slot() = std::move(accounts);
}
void install_chatgpt(std::optional<ChatGptAccounts> accounts) {
    std::lock_guard lock(hooks_mutex());
    chatgpt_slot() = std::move(accounts);
}
std::optional<CopilotAccounts> copilot() {
    std::lock_guard lock(hooks_mutex());
    if (!copilot_slot()) {
        static std::once_flag noted;
        std::call_once(
            noted, [] { spdlog::warn("GitHub Copilot sign-in is not installed: its providers fail to authenticate"); });
    }
    return copilot_slot();
}
std::optional<ChatGptAccounts> chatgpt() {
    std::lock_guard lock(hooks_mutex());
    if (!chatgpt_slot()) {
        static std::once_flag noted;
        std::call_once(noted, [] {
            spdlog::warn("ChatGPT sign-in is not installed: Codex OAuth providers fail to authenticate");
        });
    }
    return chatgpt_slot();
}

} // namespace brindle::proxy::sign_in_hooks
