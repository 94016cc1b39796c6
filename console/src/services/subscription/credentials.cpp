#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/web_request/text.h"
#include "codex_config/codex_config.h"
#include "core/quota_records.h"
#include "core/usage.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "json/record.h"
#include "services/subscription/format.h"
#include "services/subscription/official.h"
#include "device_settings/claude_paths.h"
#include "text/clock.h"
#include "language/language.h"

namespace brindle::services::subscription {

namespace fs = std::filesystem;

namespace {

using ::brindle::text::trimmed;

// False (not found) when the file's metadata cannot be read.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

std::optional<std::string> read_text(const fs::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open ") + path.string();
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "read failed";
        return std::nullopt;
    }
    return ss.str();
}

} // namespace

bool is_codex_token_stale(const std::string& last_refresh) {
    auto at = parse_rfc3339_seconds(last_refresh);
    if (!at) return false;
    std::int64_t elapsed = text::now_s() - *at;
    if (elapsed < 0) elapsed = 0;
    return elapsed > 691200;
}

CodexCredentials read_codex_credentials() {
    CodexCredentials c;
    fs::path path = codex_config::get_codex_auth_path();
    if (!file_exists(path)) return c;
    std::string err;
    auto text = read_text(path, err);
    if (!text) {
        c.status = CredentialStatus::ParseError;
        c.message = language::text("Failed to read Codex auth file: " + err, "读取 Codex 认证文件失败: " + err);
        return c;
    }
    auto auth = json::from_text<core::CodexAuthJson>(*text);
    if (!auth) {
        c.status = CredentialStatus::ParseError;
        c.message = language::text("Failed to parse Codex auth JSON: " + auth.error().to_string(),
                                   "解析 Codex 认证 JSON 失败: " + auth.error().to_string());
        return c;
    }
    if (auth->auth_mode != std::string("chatgpt")) return c;
    if (!auth->tokens) {
        c.status = CredentialStatus::ParseError;
        c.message = language::text("No tokens in Codex auth", "Codex 认证中没有令牌");
        return c;
    }
    if (!auth->tokens->access_token || auth->tokens->access_token->empty()) {
        c.status = CredentialStatus::ParseError;
        c.message = language::text("access_token is empty or missing", "access_token 为空或缺失");
        return c;
    }
    c.access_token = auth->tokens->access_token;
    c.account_id = auth->tokens->account_id;
    c.status = CredentialStatus::Valid;
    if (auth->last_refresh && is_codex_token_stale(*auth->last_refresh)) {
        c.status = CredentialStatus::Expired;
        c.message = language::text("Codex token may be stale (>8 days since last refresh)",
                                   "Codex 令牌可能已过时（距上次刷新超过 8 天）");
    }
    return c;
}

bool is_claude_token_expired(const json::Value& expires_at) {
    std::int64_t now = text::now_s();
    if (expires_at.is_u64()) {
        unsigned long long v = expires_at.as_u64();
        std::int64_t secs =
            v <= 1'000'000'000'000ULL ? static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v / 1000);
        return secs < now;
    }
    if (expires_at.is_number()) return false; // negative or fractional
    if (const std::string* s = expires_at.if_string()) {
        auto at = parse_rfc3339_seconds(*s);
        if (!at) at = parse_naive_utc_seconds(*s);
        if (!at || *at < 0) return false;
        return *at < now;
    }
    return false;
}

ClaudeCredentials read_claude_credentials() {
    ClaudeCredentials c;
    fs::path path = device_settings::get_claude_config_dir() / ".credentials.json";
    if (!file_exists(path)) return c;
    std::string err;
    auto text = read_text(path, err);
    c.status = CredentialStatus::ParseError;
    if (!text) {
        c.message = language::text("Failed to read credentials file: " + err, "读取凭据文件失败: " + err);
        return c;
    }
    auto root = json::parse(*text);
    if (!root) {
        c.message = language::text("Failed to parse credentials JSON: " + root.error().to_string(),
                                   "解析凭据 JSON 失败: " + root.error().to_string());
        return c;
    }
    const json::Value* entry = root->find("claudeAiOauth");
    if (!entry) entry = root->find("claude.ai_oauth");
    if (!entry) {
        c.message = language::text("No OAuth entry found in credentials", "凭据中没有 OAuth 条目");
        return c;
    }
    auto oauth = json::from_value<core::ClaudeOAuthEntry>(*entry);
    if (!oauth) {
        c.message = language::text("Failed to parse OAuth entry: " + oauth.error().to_string(),
                                   "解析 OAuth 条目失败: " + oauth.error().to_string());
        return c;
    }
    if (!oauth->access_token || oauth->access_token->empty()) {
        c.message = language::text("accessToken is empty or missing", "accessToken 为空或缺失");
        return c;
    }
    c.access_token = oauth->access_token;
    c.status = CredentialStatus::Valid;
    if (oauth->expires_at && !oauth->expires_at->is_null() && is_claude_token_expired(*oauth->expires_at)) {
        c.status = CredentialStatus::Expired;
        c.message = language::text("OAuth token has expired", "OAuth 令牌已过期");
    }
    return c;
}

std::optional<std::pair<std::string, std::string>> gemini_client_credentials(const std::optional<std::string>& id,
                                                                             const std::optional<std::string>& secret) {
    if (!id || !secret) return std::nullopt;
    std::string i = trimmed(*id), s = trimmed(*secret);
    if (i.empty() || s.empty()) return std::nullopt;
    return std::pair{i, s};
}

GeminiCredentials read_gemini_credentials() {
    GeminiCredentials c;
    fs::path path = gemini_config::get_gemini_dir() / "oauth_creds.json";
    if (!file_exists(path)) return c;
    std::string err;
    auto text = read_text(path, err);
    c.status = CredentialStatus::ParseError;
    if (!text) {
        c.message = language::text("Failed to read Gemini credentials: " + err, "读取 Gemini 凭据失败: " + err);
        return c;
    }
    auto creds = json::from_text<core::GeminiOAuthCredsFile>(*text);
    if (!creds) {
        c.message = language::text("Failed to parse Gemini credentials: " + creds.error().to_string(),
                                   "解析 Gemini 凭据失败: " + creds.error().to_string());
        return c;
    }
    c.refresh_token = creds->refresh_token;
    c.client = gemini_client_credentials(creds->client_id, creds->client_secret);
    if (!creds->access_token || creds->access_token->empty()) {
        c.message = language::text("access_token is empty or missing", "access_token 为空或缺失");
        return c;
    }
    c.access_token = creds->access_token;
    if (creds->expiry_date && *creds->expiry_date < coding_plan::now_millis()) {
        c.status = CredentialStatus::Expired;
        c.message = language::text("Gemini access token has expired", "Gemini 访问令牌已过期");
        return c;
    }
    c.status = CredentialStatus::Valid;
    return c;
}

} // namespace brindle::services::subscription
