#include "services/codex_oauth/manager.h"

#include <limits>

#include <algorithm>
#include <chrono>

#include "json/record.h"
#include "json/writer.h"
#include "services/sign_in/accounts.h"
#include "services/sign_in/http.h"
#include "services/sign_in/settings.h"
#include "services/sign_in/token_claims.h"
#include "config_dir/config.h"
#include "text/clock.h"
#include "language/language.h"

namespace brindle::services::codex_oauth {

namespace fs = std::filesystem;
namespace http = sign_in;

namespace {

constexpr const char* kFile = "codex_oauth_auth.json";
constexpr const char* kUserAgent = "brindle-codex-oauth";
constexpr const char* kScope = "openid profile email";

using Kind = CodexOAuthError::Kind;

CodexOAuthError err(Kind kind, std::string message = {}) {
    return {kind, std::move(message)};
}

http::Reply post_json(const std::string& path, const json::Value& body) {
    http::Request r;
    r.method = "POST";
    r.url = sign_in::openai_auth_url() + path;
    r.headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}};
    r.body = json::to_string(body);
    return http::send(r);
}

http::Reply post_form(const std::vector<std::pair<std::string, std::string>>& fields) {
    http::Request r;
    r.method = "POST";
    r.url = sign_in::openai_auth_url() + "/oauth/token";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", kUserAgent}};
    r.body = http::form_encode(fields);
    return http::send(r);
}

std::string status_body(const http::Reply& reply) {
    return http::status_text(reply.status) + " - " + http::lossy_utf8(reply.body);
}

template <class T>
Result<T> decode(const http::Reply& reply) {
    return sign_in::decode_reply<T, CodexOAuthError>(reply);
}

std::optional<std::string> account_from(const sign_in::IdTokenClaims& c) {
    if (c.chatgpt_account_id) return c.chatgpt_account_id;
    if (c.openai_auth && c.openai_auth->chatgpt_account_id) return c.openai_auth->chatgpt_account_id;
    if (!c.organizations.empty() && c.organizations.front().id) return c.organizations.front().id;
    return std::nullopt;
}

CodexAccountSummary summary_of(const std::string& id, const core::CodexAccountData& a) {
    return {id, a.email ? *a.email : "ChatGPT (" + id + ")", std::nullopt, a.authenticated_at};
}

} // namespace

std::string CodexOAuthError::display() const {
    using language::text;
    switch (kind) {
        case Kind::AuthorizationPending: return text("Waiting for the user to authorize", "等待用户授权中");
        case Kind::ExpiredToken: return text("The device code has expired", "Device Code 已过期");
        case Kind::TokenFetchFailed: return text("Failed to get the OAuth token: ", "OAuth Token 获取失败: ") + message;
        case Kind::RefreshTokenInvalid:
            return text("The refresh token is invalid or has expired", "Refresh Token 失效或已过期");
        case Kind::Network: return text("Network error: ", "网络错误: ") + message;
        case Kind::Parse: return text("Parse error: ", "解析错误: ") + message;
        case Kind::Io: return text("IO error: ", "IO 错误: ") + message;
        case Kind::AccountNotFound: return text("Account not found: ", "账号不存在: ") + message;
    }
    return message;
}

AccountInfo extract_account_info(const core::OAuthTokenResponse& reply) {
    const std::string claim = sign_in::openai_auth_claim_key();
    std::optional<sign_in::IdTokenClaims> id_claims;
    if (reply.id_token) id_claims = sign_in::decode_jwt_claims(*reply.id_token, claim);
    AccountInfo info;
    if (id_claims) {
        info.account_id = account_from(*id_claims);
        info.email = id_claims->email;
        if (info.account_id) return info;
    }
    if (auto access = sign_in::decode_jwt_claims(reply.access_token, claim)) {
        info.account_id = account_from(*access);
        if (!info.email) info.email = access->email;
    }
    return info;
}

std::int64_t access_token_expiry(const core::OAuthTokenResponse& reply, std::int64_t now) {
    // The reply's lifetime is the server's number: one of any size gives the
    // nearest instant there is instead of a wrapped one.
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t life = 3'600'000;
    if (reply.expires_in && __builtin_mul_overflow(*reply.expires_in, std::int64_t{1000}, &life))
        life = *reply.expires_in < 0 ? kMin : kMax;
    std::int64_t at = 0;
    if (__builtin_add_overflow(now, life, &at)) at = life < 0 ? kMin : kMax;
    return at;
}

CodexOAuthManager::CodexOAuthManager(fs::path config_dir) : path_(config_dir / kFile) {
    auto store =
        sign_in::load_store_or_warn<core::CodexOAuthStore, CodexOAuthError>(path_, unreadable_store_, "[CodexOAuth]");
    if (!store) return;
    accounts_ = std::move(store->accounts);
    default_id_ =
        store->default_account_id ? store->default_account_id : sign_in::latest_authenticated_account_id(accounts_);
}

std::optional<std::string> CodexOAuthManager::get_default_account_id() const {
    return sign_in::default_account_id(default_lock_, default_id_, accounts_lock_, accounts_);
}

AccountOverview CodexOAuthManager::overview() const {
    json::OrderedMap<core::CodexAccountData> copy;
    {
        std::shared_lock guard(accounts_lock_);
        copy = accounts_;
    }
    AccountOverview out;
    out.default_account_id = get_default_account_id();
    out.signed_in = !copy.empty();
    const auto& def = out.default_account_id;
    for (const auto& [id, a] : copy) {
        out.accounts.push_back(summary_of(id, a));
        out.accounts.back().is_default = def && id == *def;
    }
    std::stable_sort(out.accounts.begin(), out.accounts.end(),
                     [&](const CodexAccountSummary& x, const CodexAccountSummary& y) {
                         const bool dx = def && x.id == *def, dy = def && y.id == *def;
                         if (dx != dy) return dx;
                         if (x.authenticated_at != y.authenticated_at) return x.authenticated_at > y.authenticated_at;
                         return x.login < y.login;
                     });
    return out;
}

Result<void> CodexOAuthManager::save_store() {
    auto saved = sign_in::save_accounts<core::CodexOAuthStore>(
        path_, accounts_lock_, accounts_, 1, [this] { return get_default_account_id(); }, unreadable_store_,
        "[CodexOAuth] ");
    if (!saved) return std::unexpected(err(Kind::Io, saved.error()));
    return {};
}

Result<void> CodexOAuthManager::set_default_account(const std::string& id) {
    {
        std::shared_lock guard(accounts_lock_);
        if (!accounts_.contains(id)) return std::unexpected(err(Kind::AccountNotFound, id));
    }
    {
        std::unique_lock guard(default_lock_);
        default_id_ = id;
    }
    return save_store();
}

Result<void> CodexOAuthManager::remove_account(const std::string& id) {
    {
        std::unique_lock guard(accounts_lock_);
        if (!accounts_.erase(id)) return std::unexpected(err(Kind::AccountNotFound, id));
    }
    {
        std::unique_lock guard(tokens_lock_);
        tokens_.erase(id);
    }
    refresh_locks_.erase(id);
    {
        std::shared_lock accounts(accounts_lock_);
        std::unique_lock guard(default_lock_);
        if (default_id_ == id) default_id_ = sign_in::latest_authenticated_account_id(accounts_);
    }
    return save_store();
}

Result<void> CodexOAuthManager::clear_all() {
    {
        std::unique_lock guard(accounts_lock_);
        accounts_.clear();
    }
    {
        std::unique_lock guard(default_lock_);
        default_id_.reset();
    }
    {
        std::unique_lock guard(tokens_lock_);
        tokens_.clear();
    }
    refresh_locks_.clear();
    {
        std::unique_lock guard(flows_lock_);
        flows_.clear();
    }
    std::error_code ec;
    if (fs::remove(path_, ec); ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(err(Kind::Io, core::CoreError::io_text(ec)));
    return {};
}

Result<DeviceCode> CodexOAuthManager::start_device_flow() {
    auto reply = post_json("/api/accounts/deviceauth/usercode",
                           json::Value::object({{"client_id", sign_in::codex_oauth_client_id()}}));
    if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
    if (!reply.success())
        return std::unexpected(
            err(Kind::Network,
                language::text("Device code request failed: ", "Device Code 请求失败: ") + status_body(reply)));
    auto code = decode<core::DeviceCodeResponse>(reply);
    if (!code) return std::unexpected(code.error());
    DeviceCode out;
    out.device_code = code->device_auth_id;
    out.user_code = code->user_code;
    out.verification_uri = sign_in::openai_auth_url() + "/codex/device";
    out.expires_in = code->expires_in.value_or(900);
    out.interval = sign_in::poll_interval_secs(code->interval ? &*code->interval : nullptr);
    {
        std::unique_lock guard(flows_lock_);
        flows_[out.device_code] =
            PendingDeviceFlow{out.user_code, text::now_ms() + static_cast<std::int64_t>(out.expires_in) * 1000};
    }
    return out;
}

Result<CodexAccountSummary> CodexOAuthManager::poll_device_flow(const std::string& device_code) {
    std::optional<PendingDeviceFlow> flow;
    {
        std::shared_lock guard(flows_lock_);
        if (auto it = flows_.find(device_code); it != flows_.end()) flow = it->second;
    }
    if (!flow)
        return std::unexpected(
            err(Kind::TokenFetchFailed, language::text("No login with this user_code was found; start the login again",
                                                       "未找到对应的 user_code，请重新启动登录流程")));
    if (text::now_ms() >= flow->expires_at_ms) {
        std::unique_lock guard(flows_lock_);
        flows_.erase(device_code);
        return std::unexpected(err(Kind::ExpiredToken));
    }
    auto reply = post_json("/api/accounts/deviceauth/token",
                           json::Value::object({{"device_auth_id", device_code}, {"user_code", flow->user_code}}));
    if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
    if (reply.status == 403 || reply.status == 404) return std::unexpected(err(Kind::AuthorizationPending));
    if (reply.status == 410) return std::unexpected(err(Kind::ExpiredToken));
    if (!reply.success()) return std::unexpected(err(Kind::TokenFetchFailed, status_body(reply)));
    auto granted = decode<core::DevicePollSuccess>(reply);
    if (!granted) return std::unexpected(granted.error());

    const std::string base = sign_in::openai_auth_url();
    auto exchanged = post_form({{"grant_type", "authorization_code"},
                                {"code", granted->authorization_code},
                                {"redirect_uri", base + "/deviceauth/callback"},
                                {"client_id", sign_in::codex_oauth_client_id()},
                                {"code_verifier", granted->code_verifier}});
    if (!exchanged.sent) return std::unexpected(err(Kind::Network, exchanged.error));
    if (!exchanged.success())
        return std::unexpected(
            err(Kind::TokenFetchFailed,
                language::text("Token exchange failed: ", "Token 交换失败: ") + status_body(exchanged)));
    auto tokens = decode<core::OAuthTokenResponse>(exchanged);
    if (!tokens) return std::unexpected(tokens.error());
    {
        std::unique_lock guard(flows_lock_);
        flows_.erase(device_code);
    }
    if (!tokens->refresh_token)
        return std::unexpected(
            err(Kind::TokenFetchFailed, language::text("The response has no refresh_token", "响应缺少 refresh_token")));
    auto info = extract_account_info(*tokens);
    if (!info.account_id)
        return std::unexpected(err(Kind::Parse, language::text("Cannot read the account_id from the token",
                                                               "无法从 token 中提取 account_id")));
    const std::string id = *info.account_id;
    {
        std::unique_lock guard(tokens_lock_);
        tokens_[id] = CachedAccessToken{tokens->access_token, access_token_expiry(*tokens, text::now_ms())};
    }
    core::CodexAccountData data{id, info.email, *tokens->refresh_token, text::now_s()};
    CodexAccountSummary summary = summary_of(id, data);
    {
        std::unique_lock guard(accounts_lock_);
        accounts_.insert_or_assign(id, std::move(data));
    }
    {
        std::unique_lock guard(default_lock_);
        if (!default_id_) default_id_ = id;
    }
    if (auto saved = save_store(); !saved) return std::unexpected(saved.error());
    return summary;
}

std::optional<std::string> CodexOAuthManager::cached_token(const std::string& account) const {
    std::shared_lock guard(tokens_lock_);
    auto it = tokens_.find(account);
    if (it == tokens_.end() || sign_in::access_token_expires_soon(it->second.expires_at_ms, text::now_ms()))
        return std::nullopt;
    return it->second.token;
}

Result<std::string> CodexOAuthManager::get_valid_token_for_account(const std::string& account) {
    if (auto cached = cached_token(account)) return *cached;
    auto mutex = refresh_locks_.get(account);
    std::lock_guard refreshing(*mutex);
    if (auto cached = cached_token(account)) return *cached;
    std::string refresh_token;
    {
        std::shared_lock guard(accounts_lock_);
        const core::CodexAccountData* a = accounts_.find(account);
        if (!a) return std::unexpected(err(Kind::AccountNotFound, account));
        refresh_token = a->refresh_token;
    }
    auto reply = post_form({{"grant_type", "refresh_token"},
                            {"refresh_token", refresh_token},
                            {"client_id", sign_in::codex_oauth_client_id()},
                            {"scope", kScope}});
    if (!reply.sent) return std::unexpected(err(Kind::Network, reply.error));
    if (reply.status == 401 || reply.status == 403) return std::unexpected(err(Kind::RefreshTokenInvalid));
    if (!reply.success())
        return std::unexpected(
            err(Kind::TokenFetchFailed, language::text("Refresh failed: ", "Refresh 失败: ") + status_body(reply)));
    auto tokens = decode<core::OAuthTokenResponse>(reply);
    if (!tokens) return std::unexpected(tokens.error());
    if (tokens->refresh_token && *tokens->refresh_token != refresh_token) {
        {
            std::unique_lock guard(accounts_lock_);
            if (core::CodexAccountData* a = accounts_.find(account)) a->refresh_token = *tokens->refresh_token;
        }
        if (auto saved = save_store(); !saved) return std::unexpected(saved.error());
    }
    {
        std::unique_lock guard(tokens_lock_);
        tokens_[account] = CachedAccessToken{tokens->access_token, access_token_expiry(*tokens, text::now_ms())};
    }
    return tokens->access_token;
}

std::shared_ptr<CodexOAuthManager> get_codex_oauth_manager() {
    return sign_in::manager_for_folder<CodexOAuthManager>(config_dir::get_app_config_dir());
}

AccountOverview account_overview() {
    return get_codex_oauth_manager()->overview();
}

} // namespace brindle::services::codex_oauth
