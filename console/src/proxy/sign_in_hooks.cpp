/*
 * Each function warns through its own once_flag, so repeated or concurrent calls log one line per
 * manager, and noting one manager does not silence the other.
 */
#include "proxy/sign_in_hooks.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace brindle::proxy::sign_in_hooks {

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

} // namespace brindle::proxy::sign_in_hooks
