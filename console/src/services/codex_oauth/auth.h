// The sign-in service of the command line and the terminal UI: status, device
// sign-in, listing, default choice, removal and sign-out of the accounts of one
// auth provider ("codex_oauth", the ChatGPT accounts), as plain records with
// JSON forms. Failures are the texts shown to the user.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace brindle::services::codex_oauth::auth {

struct ManagedAuthAccount {
    std::string id;
    std::string provider;
    std::string login;
    std::optional<std::string> avatar_url;
    std::int64_t authenticated_at = 0;
    bool is_default = false;
    json::Value to_json() const;
};

struct ManagedAuthStatus {
    std::string provider;
    bool authenticated = false;
    std::optional<std::string> default_account_id;
    std::optional<std::string> migration_error;
    std::vector<ManagedAuthAccount> accounts;
    json::Value to_json() const;
};

struct ManagedAuthDeviceCode {
    std::string provider;
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
    json::Value to_json() const;
};

template <class T>
using Result = std::expected<T, std::string>;

Result<ManagedAuthStatus> get_auth_status(const std::string& provider);
Result<ManagedAuthDeviceCode> start_login(const std::string& provider);
// None while the user has not approved yet.
Result<std::optional<ManagedAuthAccount>> poll_login(const std::string& provider, const std::string& device_code);
Result<std::vector<ManagedAuthAccount>> list_accounts(const std::string& provider);
Result<void> set_default_account(const std::string& provider, const std::string& account_id);
Result<void> remove_account(const std::string& provider, const std::string& account_id);
Result<void> logout(const std::string& provider);

} // namespace brindle::services::codex_oauth::auth
