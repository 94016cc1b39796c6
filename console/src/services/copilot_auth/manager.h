// The GitHub accounts signed in to Copilot, kept in copilot_auth.json in the
// configuration folder, and what the proxy forwards with for them: short-lived
// Copilot tokens (exchanged at most once at a time per account, reused while a
// minute of them remains), the per-account Copilot API address, the models the
// account may pick, and its usage. The program adds no account of its own; the
// only one it ever adds is converted from the older single-account file.
//
// The operations block their caller while they talk to GitHub; the proxy runs
// them off its event loop (see proxy_hooks.h). Tokens never reach a log line
// or an error text.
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
#include <string_view>
#include <vector>

#include "core/auth_records.h"
#include "core/quota_records.h"
#include "services/sign_in/accounts.h"

namespace brindle::services::copilot_auth {

struct CopilotAuthError {
    enum class Kind {
        DeviceFlowNotStarted,
        AuthorizationPending,
        AccessDenied,
        ExpiredToken,
        InvalidGitHubToken,
        TokenFetchFailed,
        Network,
        Parse,
        Io,
        NoSubscription,
        AccountNotFound,
        InvalidGitHubDomain
    };
    Kind kind;
    // The variant's own text (the account id for AccountNotFound, the domain
    // for InvalidGitHubDomain); the variants without one ignore it.
    std::string message;
    std::string display() const;
};
template <class T>
using Result = std::expected<T, CopilotAuthError>;

struct CopilotToken {
    std::string token;
    std::int64_t expires_at = 0; // Unix seconds
};
// True when fewer than 60 seconds of the token remain at `now` (Unix seconds).
bool needs_refresh(const CopilotToken& token, std::int64_t now);

std::string default_github_domain();
std::string github_account_id(std::string_view host, std::uint64_t user_id);

std::string github_api_base_url(std::string_view host);
std::string github_user_url(std::string_view host);
std::string copilot_token_url(std::string_view host);
std::string copilot_user_url(std::string_view host);
std::string copilot_api_base_url(std::string_view host);

class CopilotAuthManager {
public:
    explicit CopilotAuthManager(std::filesystem::path config_dir); // loads the store
    CopilotAuthManager(const CopilotAuthManager&) = delete;
    CopilotAuthManager& operator=(const CopilotAuthManager&) = delete;

    std::optional<std::string> get_default_account_id() const;
    Result<void> save_store();
    Result<void> migrate_legacy_if_needed();

    Result<std::string> get_valid_token_for_account(const std::string& account);
    Result<void> fetch_copilot_token(const std::string& account, const std::string& github_token,
                                     const std::string& host);
    std::string get_api_endpoint(const std::string& account); // never fails
    std::string get_account_domain(const std::string& account) const;
    Result<core::CopilotUsageResponse> fetch_usage(const std::string& account);
    Result<std::vector<core::CopilotModelsResponseItem>> fetch_models(const std::string& account);
    Result<std::optional<std::string>> get_model_vendor(const std::string& account, const std::string& model);

    // What the proxy needs for one request when all of it is in memory already:
    // no conversion pending, a token with a minute left (or an enterprise
    // account's own token), the endpoint and the model list cached.
    struct Cached {
        std::string account;
        std::string token;
        std::string api_base;
        std::shared_ptr<const std::vector<core::CopilotModelsResponseItem>> models;
    };
    std::optional<Cached> cached_for(const std::optional<std::string>& bound_account) const;

    bool has_pending_legacy_token() const;
    std::vector<std::string> account_ids() const;

private:
    std::optional<std::pair<std::string, std::string>> token_and_host(const std::string& account) const;
    Result<void> add_account_from_token(const std::string& token, const std::string& host);
    std::optional<std::string> cached_token(const std::string& account) const;

    std::filesystem::path path_;
    mutable std::shared_mutex accounts_lock_;
    json::OrderedMap<core::GitHubAccountData> accounts_;
    mutable std::shared_mutex default_lock_;
    std::optional<std::string> default_id_;
    sign_in::PerAccountLocks refresh_locks_;
    mutable std::shared_mutex tokens_lock_;
    std::map<std::string, CopilotToken> tokens_;
    mutable std::shared_mutex models_lock_;
    std::map<std::string, std::shared_ptr<const std::vector<core::CopilotModelsResponseItem>>> models_;
    mutable std::shared_mutex endpoints_lock_;
    std::map<std::string, std::string> endpoints_;
    sign_in::PerAccountLocks endpoint_locks_;
    mutable std::shared_mutex legacy_lock_;
    std::optional<std::string> legacy_token_;
    std::mutex migration_mutex_;                // one conversion at a time
    std::atomic<bool> unreadable_store_{false}; // kept aside before the first save
};

// The manager of the current configuration folder (created on first use and
// kept; a changed folder gets a fresh one).
std::shared_ptr<CopilotAuthManager> get_copilot_auth_manager();

} // namespace brindle::services::copilot_auth
