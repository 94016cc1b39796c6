#include "services/codex_oauth/auth.h"

#include "services/codex_oauth/manager.h"
#include "language/language.h"

namespace brindle::services::codex_oauth::auth {

namespace {

using codex_oauth::CodexOAuthError;

Result<void> parse_auth_provider(const std::string& provider) {
    if (provider == "codex_oauth") return {};
    return std::unexpected(language::text("Unsupported auth provider: " + provider, "不支持的认证提供方: " + provider));
}

json::Value optional_text(const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value();
}

ManagedAuthAccount account_of(const std::string& provider, const codex_oauth::CodexAccountSummary& s,
                              const std::optional<std::string>& default_id) {
    return {s.id, provider, s.login, s.avatar_url, s.authenticated_at, default_id && *default_id == s.id};
}

ManagedAuthStatus status_of(const std::string& provider) {
    auto o = codex_oauth::account_overview();
    ManagedAuthStatus st;
    st.provider = provider;
    st.authenticated = o.signed_in;
    st.default_account_id = o.default_account_id;
    for (const auto& a : o.accounts) st.accounts.push_back(account_of(provider, a, o.default_account_id));
    return st;
}

std::unexpected<std::string> fail(const CodexOAuthError& e) {
    return std::unexpected(e.display());
}

} // namespace

json::Value ManagedAuthAccount::to_json() const {
    return json::Value::object({{"id", id},
                                {"provider", provider},
                                {"login", login},
                                {"avatar_url", optional_text(avatar_url)},
                                {"authenticated_at", static_cast<long long>(authenticated_at)},
                                {"is_default", is_default}});
}

json::Value ManagedAuthStatus::to_json() const {
    json::Value list = json::Value::array({});
    for (const auto& a : accounts) list.as_array().push_back(a.to_json());
    return json::Value::object({{"provider", provider},
                                {"authenticated", authenticated},
                                {"default_account_id", optional_text(default_account_id)},
                                {"migration_error", optional_text(migration_error)},
                                {"accounts", std::move(list)}});
}

json::Value ManagedAuthDeviceCode::to_json() const {
    return json::Value::object({{"provider", provider},
                                {"device_code", device_code},
                                {"user_code", user_code},
                                {"verification_uri", verification_uri},
                                {"expires_in", static_cast<unsigned long long>(expires_in)},
                                {"interval", static_cast<unsigned long long>(interval)}});
}

Result<ManagedAuthStatus> get_auth_status(const std::string& provider) {
    if (auto ok = parse_auth_provider(provider); !ok) return std::unexpected(ok.error());
    return status_of(provider);
}

Result<ManagedAuthDeviceCode> start_login(const std::string& provider) {
    if (auto ok = parse_auth_provider(provider); !ok) return std::unexpected(ok.error());
    auto code = codex_oauth::get_codex_oauth_manager()->start_device_flow();
    if (!code) return fail(code.error());
    return ManagedAuthDeviceCode{provider,         code->device_code, code->user_code, code->verification_uri,
                                 code->expires_in, code->interval};
}

Result<std::optional<ManagedAuthAccount>> poll_login(const std::string& provider, const std::string& device_code) {
    if (auto ok = parse_auth_provider(provider); !ok) return std::unexpected(ok.error());
    auto account = codex_oauth::get_codex_oauth_manager()->poll_device_flow(device_code);
    if (!account) {
        if (account.error().kind == CodexOAuthError::Kind::AuthorizationPending)
            return std::optional<ManagedAuthAccount>();
        return fail(account.error());
    }
    auto o = codex_oauth::account_overview();
    for (const auto& a : o.accounts)
        if (a.id == account->id) return std::optional(account_of(provider, a, o.default_account_id));
    return std::optional(account_of(provider, *account, o.default_account_id));
}

Result<std::vector<ManagedAuthAccount>> list_accounts(const std::string& provider) {
    if (auto ok = parse_auth_provider(provider); !ok) return std::unexpected(ok.error());
    return status_of(provider).accounts;
}

Result<void> set_default_account(const std::string& provider, const std::string& account_id) {
    if (auto ok = parse_auth_provider(provider); !ok) return std::unexpected(ok.error());
    if (auto st = codex_oauth::get_codex_oauth_manager()->set_default_account(account_id); !st) return fail(st.error());
    return {};
}

Result<void> remove_account(const std::string& provider, const std::string& account_id) {
    if (auto ok = parse_auth_provider(provider); !ok) return std::unexpected(ok.error());
    if (auto st = codex_oauth::get_codex_oauth_manager()->remove_account(account_id); !st) return fail(st.error());
    return {};
}

Result<void> logout(const std::string& provider) {
    if (auto ok = parse_auth_provider(provider); !ok) return std::unexpected(ok.error());
    if (auto st = codex_oauth::get_codex_oauth_manager()->clear_all(); !st) return fail(st.error());
    return {};
}

} // namespace brindle::services::codex_oauth::auth
