// The ChatGPT accounts signed in, as the account lists show them. Plain
// records; the Codex sign-in manager reads and keeps the accounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindle::core {

struct CodexAccountSummary {
    std::string id;
    std::string login; // the email, or "ChatGPT (<id>)"
    std::optional<std::string> avatar_url;
    std::int64_t authenticated_at = 0;
    bool is_default = false; // the id is the effective default
};

struct AccountOverview {
    std::vector<CodexAccountSummary> accounts; // default first, newest sign-in first, then login
    std::optional<std::string> default_account_id;
    bool signed_in = false;
};

} // namespace brindle::core
