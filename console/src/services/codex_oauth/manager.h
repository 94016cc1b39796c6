// The ChatGPT ("Codex OAuth") accounts, kept in codex_oauth_auth.json in the
// configuration folder: the device-code sign-in that adds them, the default
// choice, removal and clearing, and access tokens refreshed with the stored
// refresh token (one refresh at a time per account; a token is reused while a
// minute of it remains). One manager per configuration folder.
//
// The operations block their caller while they talk to the authorization
// server; the proxy runs them off its event loop. Tokens and codes never reach
// a log line or an error text, and access tokens never reach the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/account_records.h"
#include "core/auth_records.h"
#include "services/sign_in/accounts.h"

namespace brindle::services::codex_oauth {

struct CodexOAuthError {
    enum class Kind {
        AuthorizationPending,
        ExpiredToken,
        TokenFetchFailed,
        RefreshTokenInvalid,
        Network,
        Parse,
        Io,
        AccountNotFound
    };
    Kind kind;
    std::string message;
    std::string display() const;
};
template <class T>
using Result = std::expected<T, CodexOAuthError>;

struct CachedAccessToken {
    std::string token;
    std::int64_t expires_at_ms = 0;
};

using CodexAccountSummary = core::CodexAccountSummary;
using AccountOverview = core::AccountOverview;

struct DeviceCode {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};

struct AccountInfo {
    std::optional<std::string> account_id;
    std::optional<std::string> email;
};
// Account id and e-mail from the token reply's id token, else its access token.
AccountInfo extract_account_info(const core::OAuthTokenResponse& reply);
std::int64_t access_token_expiry(const core::OAuthTokenResponse& reply, std::int64_t now_ms);

class CodexOAuthManager {
public:
    explicit CodexOAuthManager(std::filesystem::path config_dir); // loads the store
    CodexOAuthManager(const CodexOAuthManager&) = delete;
    CodexOAuthManager& operator=(const CodexOAuthManager&) = delete;

    std::optional<std::string> get_default_account_id() const;
    AccountOverview overview() const;
    Result<void> set_default_account(const std::string& id);
    Result<void> remove_account(const std::string& id);
    Result<void> clear_all();
    Result<void> save_store();

    Result<DeviceCode> start_device_flow();
    Result<CodexAccountSummary> poll_device_flow(const std::string& device_code);
    Result<std::string> get_valid_token_for_account(const std::string& account);
    // The cached access token when it has a minute left; never sends anything.
    std::optional<std::string> cached_token(const std::string& account) const;

private:
    struct PendingDeviceFlow {
        std::string user_code;
        std::int64_t expires_at_ms = 0;
    };
    std::filesystem::path path_;
    mutable std::shared_mutex accounts_lock_;
    json::OrderedMap<core::CodexAccountData> accounts_;
    mutable std::shared_mutex default_lock_;
    std::optional<std::string> default_id_;
    mutable std::shared_mutex tokens_lock_;
    std::map<std::string, CachedAccessToken> tokens_;
    sign_in::PerAccountLocks refresh_locks_;
    mutable std::shared_mutex flows_lock_;
    std::map<std::string, PendingDeviceFlow> flows_;
    std::atomic<bool> unreadable_store_{false}; // kept aside before the first save
};

std::shared_ptr<CodexOAuthManager> get_codex_oauth_manager();
// The overview of the current configuration folder's manager.
AccountOverview account_overview();

} // namespace brindle::services::codex_oauth
