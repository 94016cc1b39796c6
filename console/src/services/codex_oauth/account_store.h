// The ChatGPT ("Codex OAuth") accounts in codex_oauth_auth.json in the
// configuration folder: listed in a fixed order with one effective default,
// the default changed, one account removed, or everything cleared. Each call
// reads the file afresh (a command is one process); an unreadable file is
// logged and counts as no accounts. The file holds refresh tokens, so it is
// written owner-only and its tokens never leave this module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/errors.h"

namespace brindle::services::codex_oauth {

struct AccountSummary {
    std::string id;
    std::string login; // the email, or "ChatGPT (<id>)"
    std::optional<std::string> avatar_url;
    std::int64_t authenticated_at = 0;
};

struct AccountOverview {
    std::vector<AccountSummary> accounts; // default first, newest sign-in first, then login
    std::optional<std::string> default_account_id;
    bool signed_in = false;
};

AccountOverview account_overview();
// "账号不存在: <id>" when the id is not stored (the file is then not written).
error::Status set_default_account(const std::string& id);
error::Status remove_account(const std::string& id);
error::Status clear_all();

} // namespace brindle::services::codex_oauth
