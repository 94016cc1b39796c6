// What the request builder needs of the GitHub Copilot and ChatGPT sign-in
// managers, installed by them at start-up. Without an installed manager, a
// provider that signs in through one of them fails its attempt with an
// authentication error (the placeholder credential is never sent).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proxy/copilot_model_map.h"

namespace brindle::proxy::sign_in_hooks {

struct CopilotAccounts {
    std::function<std::expected<void, std::string>()> prepare;
    std::function<std::optional<std::string>()> default_account_id;
    std::function<std::expected<std::string, std::string>(const std::string& account)> get_valid_token;
    std::function<std::optional<std::string>(const std::string& account)> api_base_url;
    std::function<std::expected<std::vector<providers::copilot_model_map::CopilotModel>, std::string>(
        const std::string& account)>
        models;
};

struct ChatGptAccounts {
    std::function<std::optional<std::string>()> default_account_id;
    std::function<std::expected<std::string, std::string>(const std::string& account)> get_valid_access_token;
};

void install_copilot(std::optional<CopilotAccounts> accounts);
void install_chatgpt(std::optional<ChatGptAccounts> accounts);
std::optional<CopilotAccounts> copilot();
std::optional<ChatGptAccounts> chatgpt();

} // namespace brindle::proxy::sign_in_hooks
