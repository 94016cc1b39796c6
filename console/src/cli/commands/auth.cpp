// The auth group: ChatGPT Codex OAuth accounts. The sign-in service (device
// sign-in, token store, account store) is not part of this build, so every
// subcommand stops with a message naming it, after the checks of its own
// arguments that need no service.
#include <chrono>
#include <thread>

#include "cli/commands/commands.h"

namespace brindle::cli::commands::auth {

error::Result<std::string> normalize_account_id(std::string_view id) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!id.empty() && space(id.front())) id.remove_prefix(1);
    while (!id.empty() && space(id.back())) id.remove_suffix(1);
    if (id.empty()) return std::unexpected(CoreError::invalid_input("account id cannot be empty"));
    return std::string(id);
}

// The wait between two polls of the device sign-in: whole seconds, at least
// one, blocking the calling thread for all of it.
void wait_poll_interval(std::uint64_t seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds == 0 ? 1 : seconds);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

error::Status execute(const Matches& m) {
    const std::string op = m.word(1);
    if (op == "default" || op == "remove") {
        if (auto id = normalize_account_id(m.get_or("account_id", "")); !id) return std::unexpected(id.error());
    }
    return not_built(m, "the ChatGPT sign-in service");
}

}  // namespace brindle::cli::commands::auth
