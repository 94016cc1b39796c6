#include "services/copilot_auth/manager.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json/record.h"
#include "proxy/request/request_builder.h"
#include "services/sign_in/accounts.h"
#include "services/sign_in/http.h"
#include "services/sign_in/settings.h"
#include "config_dir/config.h"
#include "text/clock.h"
#include "language/language.h"

namespace brindle::services::copilot_auth {

namespace fs = std::filesystem;
namespace http = sign_in;

namespace {

constexpr const char* kFile = "copilot_auth.json";
constexpr const char* kUserAgent = "GitHubCopilotChat/0.38.2";
constexpr const char* kEditorVersion = "vscode/1.110.1";
constexpr const char* kPluginVersion = "copilot-chat/0.38.2";
constexpr const char* kApiVersion = "2025-10-01";

using Kind = CopilotAuthError::Kind;

CopilotAuthError err(Kind kind, std::string message = {}) {
    return {kind, std::move(message)};
}

http::HeaderList github_token_set(const std::string& token) {
    return {{"Authorization", "token " + token},
            {"User-Agent", kUserAgent},
            {"Editor-Version", kEditorVersion},
            {"Editor-Plugin-Version", kPluginVersion}};
}
http::HeaderList copilot_user_set(const std::string& token) {
    return {{"Authorization", "token " + token}, {"Content-Type", "application/json"},
            {"editor-version", kEditorVersion},  {"editor-plugin-version", kPluginVersion},
            {"user-agent", kUserAgent},          {"x-github-api-version", kApiVersion}};
}
http::HeaderList copilot_api_set(const std::string& token) {
    return {{"Authorization", "Bearer " + token},      {"Content-Type", "application/json"},
            {"copilot-integration-id", "vscode-chat"}, {"editor-version", kEditorVersion},
            {"editor-plugin-version", kPluginVersion}, {"user-agent", kUserAgent},
            {"x-github-api-version", kApiVersion}};
}

http::Reply get(const std::string& url, http::HeaderList headers) {
    http::Request r;
    r.url = url;
    r.headers = std::move(headers);
    return http::send(r);
}

std::string status_and_body(const http::Reply& reply, const char* separator) {
    return http::status_text(reply.status) + separator + http::lossy_utf8(reply.body);
}

template <class T>
Result<T> decode(const http::Reply& reply) {
    return sign_in::decode_reply<T, CopilotAuthError>(reply);
}

template <class M>
std::optional<typename M::mapped_type> copy_entry(std::shared_mutex& lock, const M& map, const std::string& key) {
    std::shared_lock guard(lock);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

} // namespace

std::string CopilotAuthError::display() const {
    using language::text;
    switch (kind) {
        case Kind::DeviceFlowNotStarted: return text("The device code flow has not started", "设备码流程未启动");
        case Kind::AuthorizationPending: return text("Waiting for the user to authorize", "等待用户授权中");
        case Kind::AccessDenied: return text("The user denied the authorization", "用户拒绝授权");
        case Kind::ExpiredToken: return text("The device code has expired", "设备码已过期");
        case Kind::InvalidGitHubToken:
            return text("The GitHub token is invalid or has expired", "GitHub 令牌无效或已过期");
        case Kind::TokenFetchFailed:
            return text("Failed to get the Copilot token: ", "Copilot 令牌获取失败: ") + message;
        case Kind::Network: return text("Network error: ", "网络错误: ") + message;
        case Kind::Parse: return text("Parse error: ", "解析错误: ") + message;
        case Kind::Io: return text("IO error: ", "IO 错误: ") + message;
        case Kind::NoSubscription: return text("The user has no Copilot subscription", "用户未订阅 Copilot");
        case Kind::AccountNotFound: return text("Account not found: ", "账号不存在: ") + message;
        case Kind::InvalidGitHubDomain: return text("Invalid GitHub domain: ", "无效的 GitHub 域名: ") + message;
    }
    return message;
}

bool needs_refresh(const CopilotToken& token, std::int64_t now) {
    return proxy::request::token_expires_soon(token.expires_at, now);
}

std::string default_github_domain() {
    return sign_in::github_host();
}

std::string github_account_id(std::string_view host, std::uint64_t user_id) {
    if (host == default_github_domain()) return std::to_string(user_id);
    return std::string(host) + ":" + std::to_string(user_id);
}

std::string github_api_base_url(std::string_view host) {
    if (host == default_github_domain()) return sign_in::github_api_url();
    return "https://" + std::string(host) + "/api/v3";
}
std::string github_user_url(std::string_view host) {
    return github_api_base_url(host) + "/user";
}
std::string copilot_token_url(std::string_view host) {
    return github_api_base_url(host) + "/copilot_internal/v2/token";
}
std::string copilot_user_url(std::string_view host) {
    return github_api_base_url(host) + "/copilot_internal/user";
}
std::string copilot_api_base_url(std::string_view host) {
    if (host == default_github_domain()) return sign_in::copilot_api_url();
    return "https://copilot-api." + std::string(host);
}

CopilotAuthManager::CopilotAuthManager(fs::path config_dir) : path_(config_dir / kFile) {
    auto store = sign_in::load_store_or_warn<core::CopilotAuthStore, CopilotAuthError>(path_, unreadable_store_,
                                                                                       "[CopilotAuth]");
    if (!store) return;
    if (store->version <= 1) {
        if (store->github_token) {
            legacy_token_ = std::move(store->github_token);
            spdlog::info(
                "[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 检测到旧格式，将在首次访问时迁移");
        }
        return;
    }
    accounts_ = std::move(store->accounts);
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 从磁盘加载 {} 个账号", accounts_.size());
    default_id_ =
        store->default_account_id ? store->default_account_id : sign_in::latest_authenticated_account_id(accounts_);
}

std::optional<std::string> CopilotAuthManager::get_default_account_id() const {
    return sign_in::default_account_id(default_lock_, default_id_, accounts_lock_, accounts_);
}

Result<void> CopilotAuthManager::save_store() {
    auto saved = sign_in::save_accounts<core::CopilotAuthStore>(
        path_, accounts_lock_, accounts_, 3, [this] { return get_default_account_id(); }, unreadable_store_,
        "[CopilotAuth] ");
    if (!saved) return std::unexpected(err(Kind::Io, saved.error()));
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 保存到磁盘成功（{} 个账号）", *saved);
    return {};
}

bool CopilotAuthManager::has_pending_legacy_token() const {
    std::shared_lock guard(legacy_lock_);
    return legacy_token_.has_value();
}

std::vector<std::string> CopilotAuthManager::account_ids() const {
    std::shared_lock guard(accounts_lock_);
    std::vector<std::string> ids;
    for (const auto& [id, a] : accounts_) ids.push_back(id);
    return ids;
}

Result<void> CopilotAuthManager::add_account_from_token(const std::string& token, const std::string& host) {
    auto reply = get(github_user_url(host), github_token_set(token));
    if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
    if (!reply.success()) return std::unexpected(err(Kind::InvalidGitHubToken));
    auto user = decode<core::GitHubUser>(reply);
    if (!user) return std::unexpected(user.error());
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 获取用户信息成功: {}", user->login);
    const std::string id = github_account_id(host, user->id);
    if (auto checked = fetch_copilot_token(id, token, host); !checked)
        spdlog::warn("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 迁移时验证 Copilot 订阅失败: {}",
                     checked.error().display());
    core::GitHubAccountData data{token, *user, text::now_s(), host};
    {
        std::unique_lock guard(accounts_lock_);
        accounts_.insert_or_assign(id, std::move(data));
    }
    {
        std::unique_lock guard(default_lock_);
        if (!default_id_) default_id_ = id;
    }
    return {};
}

Result<void> CopilotAuthManager::migrate_legacy_if_needed() {
    if (!has_pending_legacy_token()) return {};
    // A conversion already under way is waited for: one account per GitHub user.
    std::lock_guard once(migration_mutex_);
    std::optional<std::string> token;
    {
        std::shared_lock guard(legacy_lock_);
        token = legacy_token_;
    }
    if (!token) return {};
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 执行旧格式迁移");
    const std::string host = default_github_domain();
    if (auto added = add_account_from_token(*token, host); !added) {
        spdlog::warn("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 迁移失败，旧 token 可能已失效: {}",
                     added.error().display());
        std::unique_lock guard(legacy_lock_);
        legacy_token_.reset();
        return {};
    }
    if (auto saved = save_store(); !saved) return saved;
    {
        std::shared_lock guard(accounts_lock_);
        for (const auto& [id, a] : accounts_)
            if (a.github_token == *token)
                spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 添加账号成功: {}",
                             a.user.login);
    }
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 旧格式迁移完成");
    std::unique_lock guard(legacy_lock_);
    legacy_token_.reset();
    return {};
}

std::optional<std::pair<std::string, std::string>>
CopilotAuthManager::token_and_host(const std::string& account) const {
    std::shared_lock guard(accounts_lock_);
    const core::GitHubAccountData* a = accounts_.find(account);
    if (!a) return std::nullopt;
    return std::pair{a->github_token, a->github_domain};
}

std::string CopilotAuthManager::get_account_domain(const std::string& account) const {
    std::shared_lock guard(accounts_lock_);
    const core::GitHubAccountData* a = accounts_.find(account);
    return a ? a->github_domain : default_github_domain();
}

std::optional<std::string> CopilotAuthManager::cached_token(const std::string& account) const {
    std::shared_lock guard(tokens_lock_);
    auto it = tokens_.find(account);
    if (it == tokens_.end() || needs_refresh(it->second, text::now_s())) return std::nullopt;
    return it->second.token;
}

Result<std::string> CopilotAuthManager::get_valid_token_for_account(const std::string& account) {
    if (auto migrated = migrate_legacy_if_needed(); !migrated) return std::unexpected(migrated.error());
    if (get_account_domain(account) != default_github_domain()) {
        auto th = token_and_host(account);
        if (!th) return std::unexpected(err(Kind::AccountNotFound, account));
        return th->first;
    }
    if (auto cached = cached_token(account)) return *cached;
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 账号 {} 的 Copilot Token 需要刷新",
                 account);
    auto mutex = refresh_locks_.get(account);
    std::lock_guard refreshing(*mutex);
    if (auto cached = cached_token(account)) return *cached;
    auto th = token_and_host(account);
    if (!th) return std::unexpected(err(Kind::AccountNotFound, account));
    if (auto fetched = fetch_copilot_token(account, th->first, th->second); !fetched)
        return std::unexpected(fetched.error());
    std::shared_lock guard(tokens_lock_);
    auto it = tokens_.find(account);
    if (it == tokens_.end())
        return std::unexpected(
            err(Kind::TokenFetchFailed, language::text("Still no token after the refresh", "刷新后仍无令牌")));
    return it->second.token;
}

Result<void> CopilotAuthManager::fetch_copilot_token(const std::string& account, const std::string& github_token,
                                                     const std::string& host) {
    spdlog::debug(
        "[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 获取账号 {} 的 Copilot Token (domain: {})",
        account, host);
    auto reply = get(copilot_token_url(host), github_token_set(github_token));
    if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
    if (reply.status == 403) return std::unexpected(err(Kind::NoSubscription));
    if (reply.status == 401) return std::unexpected(err(Kind::InvalidGitHubToken));
    if (!reply.success()) return std::unexpected(err(Kind::TokenFetchFailed, status_and_body(reply, ": ")));
    auto token = decode<core::CopilotTokenResponse>(reply);
    if (!token) return std::unexpected(token.error());
    spdlog::info(
        "[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 账号 {} 的 Copilot Token 获取成功，过期时间: {}",
        account, token->expires_at);
    std::unique_lock guard(tokens_lock_);
    tokens_[account] = CopilotToken{std::move(token->token), token->expires_at};
    return {};
}

std::string CopilotAuthManager::get_api_endpoint(const std::string& account) {
    (void)migrate_legacy_if_needed();
    if (auto cached = copy_entry(endpoints_lock_, endpoints_, account)) return *cached;
    auto mutex = endpoint_locks_.get(account);
    std::lock_guard fetching(*mutex);
    if (auto cached = copy_entry(endpoints_lock_, endpoints_, account)) return *cached;
    auto lookup = [&]() -> Result<std::string> {
        auto th = token_and_host(account);
        if (!th) return std::unexpected(err(Kind::AccountNotFound, account));
        spdlog::debug("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 为账号 {} 惰性拉取动态 API 端点",
                      account);
        auto reply = get(copilot_user_url(th->second), copilot_user_set(th->first));
        if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
        if (reply.status == 401) return std::unexpected(err(Kind::InvalidGitHubToken));
        if (!reply.success())
            return std::unexpected(
                err(Kind::TokenFetchFailed, language::text("Failed to get the API endpoint: ", "获取 API 端点失败: ") +
                                                http::status_text(reply.status)));
        auto usage = decode<core::CopilotUsageResponse>(reply);
        if (!usage) return std::unexpected(usage.error());
        // Copilot tokens go to this address: an address that could not carry them safely is not taken.
        if (usage->endpoints && http::may_carry_credentials(usage->endpoints->api)) return usage->endpoints->api;
        return copilot_api_base_url(th->second);
    };
    auto found = lookup();
    if (!found) {
        spdlog::debug(
            "[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 获取账号 {} 动态 API 端点失败: {}，使用默认值",
            account, found.error().display());
        return copilot_api_base_url(get_account_domain(account));
    }
    {
        std::unique_lock guard(endpoints_lock_);
        endpoints_[account] = *found;
    }
    spdlog::debug("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 账号 {} 已缓存 API 端点", account);
    return *found;
}

Result<core::CopilotUsageResponse> CopilotAuthManager::fetch_usage(const std::string& account) {
    auto th = token_and_host(account);
    if (!th) return std::unexpected(err(Kind::AccountNotFound, account));
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 获取账号 {} 的 Copilot 使用量", account);
    auto reply = get(copilot_user_url(th->second), copilot_user_set(th->first));
    if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
    if (reply.status == 401) return std::unexpected(err(Kind::InvalidGitHubToken));
    if (!reply.success())
        return std::unexpected(
            err(Kind::TokenFetchFailed,
                language::text("Failed to get the usage: ", "获取使用量失败: ") + status_and_body(reply, " - ")));
    auto usage = decode<core::CopilotUsageResponse>(reply);
    if (!usage) return std::unexpected(usage.error());
    if (usage->endpoints && http::may_carry_credentials(usage->endpoints->api)) {
        std::unique_lock guard(endpoints_lock_);
        endpoints_[account] = usage->endpoints->api;
        spdlog::debug("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 账号 {} 已保存动态 API 端点",
                      account);
    }
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 获取使用量成功，计划: {}, 重置日期: {}",
                 usage->copilot_plan, usage->quota_reset_date);
    return std::move(*usage);
}

Result<std::vector<core::CopilotModelsResponseItem>> CopilotAuthManager::fetch_models(const std::string& account) {
    if (auto migrated = migrate_legacy_if_needed(); !migrated) return std::unexpected(migrated.error());
    if (auto cached = copy_entry(models_lock_, models_, account)) return **cached;
    auto token = get_valid_token_for_account(account);
    if (!token) return std::unexpected(token.error());
    const std::string base = get_api_endpoint(account);
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 获取账号 {} 的 Copilot 可用模型",
                 account);
    auto reply = get(base + "/models", copilot_api_set(*token));
    if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
    if (!reply.success())
        return std::unexpected(
            err(Kind::TokenFetchFailed, language::text("Failed to get the model list: ", "获取模型列表失败: ") +
                                            status_and_body(reply, " - ")));
    auto list = decode<core::CopilotModelsResponse>(reply);
    if (!list) return std::unexpected(list.error());
    std::vector<core::CopilotModelsResponseItem> kept;
    for (auto& item : list->data)
        if (item.model_picker_enabled) kept.push_back(std::move(item));
    spdlog::info("[brindle_lib::proxy::providers::copilot_auth] [CopilotAuth] 获取到 {} 个可用模型", kept.size());
    std::unique_lock guard(models_lock_);
    models_[account] = std::make_shared<const std::vector<core::CopilotModelsResponseItem>>(kept);
    return kept;
}

Result<std::optional<std::string>> CopilotAuthManager::get_model_vendor(const std::string& account,
                                                                        const std::string& model) {
    auto list = fetch_models(account);
    if (!list) return std::unexpected(list.error());
    for (const auto& item : *list)
        if (item.id == model) return std::optional<std::string>(item.vendor);
    return std::optional<std::string>();
}

std::optional<CopilotAuthManager::Cached>
CopilotAuthManager::cached_for(const std::optional<std::string>& bound_account) const {
    if (has_pending_legacy_token()) return std::nullopt;
    Cached out;
    if (bound_account) out.account = *bound_account;
    else if (auto def = get_default_account_id()) out.account = *def;
    else return std::nullopt;
    if (get_account_domain(out.account) != default_github_domain()) {
        auto th = token_and_host(out.account);
        if (!th) return std::nullopt;
        out.token = th->first;
    } else if (auto token = cached_token(out.account)) {
        out.token = std::move(*token);
    } else {
        return std::nullopt;
    }
    auto base = copy_entry(endpoints_lock_, endpoints_, out.account);
    auto models = copy_entry(models_lock_, models_, out.account);
    if (!base || !models) return std::nullopt;
    out.api_base = std::move(*base);
    out.models = std::move(*models);
    return out;
}

std::shared_ptr<CopilotAuthManager> get_copilot_auth_manager() {
    return sign_in::manager_for_folder<CopilotAuthManager>(config_dir::get_app_config_dir());
}

} // namespace brindle::services::copilot_auth
