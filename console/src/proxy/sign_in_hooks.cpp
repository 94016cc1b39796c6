#include "proxy/sign_in_hooks.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace brindle::proxy::sign_in_hooks {

namespace {
std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const CopilotAccounts>& copilot_slot() {
    static std::shared_ptr<const CopilotAccounts> slot;
    return slot;
}
std::shared_ptr<const ChatGptAccounts>& chatgpt_slot() {
    static std::shared_ptr<const ChatGptAccounts> slot;
    return slot;
}
} // namespace

void install_copilot(std::optional<CopilotAccounts> accounts) {
    std::lock_guard lock(hooks_mutex());
    copilot_slot() = accounts ? std::make_shared<const CopilotAccounts>(std::move(*accounts)) : nullptr;
}
void install_chatgpt(std::optional<ChatGptAccounts> accounts) {
    std::lock_guard lock(hooks_mutex());
    chatgpt_slot() = accounts ? std::make_shared<const ChatGptAccounts>(std::move(*accounts)) : nullptr;
}
std::shared_ptr<const CopilotAccounts> copilot() {
    std::lock_guard lock(hooks_mutex());
    if (!copilot_slot()) {
        static std::once_flag noted;
        std::call_once(
            noted, [] { spdlog::warn("GitHub Copilot sign-in is not installed: its providers fail to authenticate"); });
    }
    return copilot_slot();
}
std::shared_ptr<const ChatGptAccounts> chatgpt() {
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
