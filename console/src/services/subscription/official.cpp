#include <algorithm>
#include <map>

#include "core/quota_records.h"
#include "core/usage.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "services/subscription/format.h"
#include "text/clock.h"
#include "services/subscription/hosts.h"
#include "services/subscription/official.h"
#include "http_client/http_client.h"
#include "services/web_request/text.h"
#include "services/web_request/web_request.h"
#include "text/utf8.h"
#include "language/language.h"

namespace brindle::services::subscription {

namespace {

SubscriptionQuota success(const std::string& tool, std::vector<QuotaTier> tiers) {
    SubscriptionQuota q;
    q.tool = tool;
    q.success = true;
    q.tiers = std::move(tiers);
    q.queried_at = coding_plan::now_millis();
    return q;
}

std::string s(int status) {
    return std::to_string(status);
}

// A reply's body in an error message: shown and written as JSON, so UTF-8
// whatever the server sent.
std::string quoted(std::string_view body) {
    return text::lossy_utf8(body);
}

} // namespace

SubscriptionQuota query_chatgpt_usage(const std::string& token, const std::optional<std::string>& account_id,
                                      const std::string& tool, const std::string& auth_failure_message) {
    http_client::Request r = web_request::request("GET", hosts::chatgpt_backend().base + "/backend-api/wham/usage",
                                                  std::chrono::seconds(10));
    r.headers = {{"Authorization", "Bearer " + token}, {"User-Agent", "codex-cli"}, {"Accept", "application/json"}};
    if (account_id) r.headers.emplace_back("ChatGPT-Account-Id", *account_id);
    auto answer = http_client::perform(r);
    if (!answer.ok())
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("Network error: " + answer.error, "网络错误: " + answer.error));
    return read_chatgpt_usage_reply(answer.status, answer.body, tool, auth_failure_message);
}

SubscriptionQuota read_chatgpt_usage_reply(std::uint16_t status, const std::string& body, const std::string& tool,
                                           const std::string& auth_failure_message) {
    if (status == 401 || status == 403)
        return failed_quota(tool, CredentialStatus::Expired, auth_failure_message + " (HTTP " + s(status) + ")");
    if (status < 200 || status >= 300)
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("API error (HTTP " + s(status) + "): " + subscription::quoted(body),
                                           "API 错误 (HTTP " + s(status) + "): " + subscription::quoted(body)));
    auto usage = json::from_text<core::CodexUsageResponse>(body);
    if (!usage)
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("Failed to parse API response: " + usage.error().to_string(),
                                           "解析 API 响应失败: " + usage.error().to_string()));
    std::vector<QuotaTier> tiers;
    if (usage->rate_limit)
        for (const auto& window : {usage->rate_limit->primary_window, usage->rate_limit->secondary_window}) {
            if (!window || !window->used_percent) continue;
            QuotaTier t;
            t.name = window->limit_window_seconds ? window_label(*window->limit_window_seconds) : "unknown";
            t.utilization = *window->used_percent;
            if (window->reset_at) t.resets_at = text::rfc3339_utc(*window->reset_at, 0);
            tiers.push_back(std::move(t));
        }
    return success(tool, std::move(tiers));
}

SubscriptionQuota query_claude_usage(const std::string& token) {
    http_client::Request r =
        web_request::request("GET", hosts::anthropic_api().base + "/api/oauth/usage", std::chrono::seconds(10));
    r.headers = {
        {"Authorization", "Bearer " + token}, {"anthropic-beta", "oauth-2025-04-20"}, {"Accept", "application/json"}};
    auto answer = http_client::perform(r);
    if (!answer.ok())
        return failed_quota("claude", CredentialStatus::Valid,
                            language::text("Network error: " + answer.error, "网络错误: " + answer.error));
    return read_claude_usage_reply(answer.status, answer.body);
}

SubscriptionQuota read_claude_usage_reply(std::uint16_t status, const std::string& text) {
    const std::string tool = "claude";
    if (status == 401 || status == 403)
        return failed_quota(
            tool, CredentialStatus::Expired,
            language::text("Authentication failed (HTTP " + s(status) + "). Please re-login with Claude CLI.",
                           "认证失败 (HTTP " + s(status) + ")，请用 Claude CLI 重新登录。"));
    if (status < 200 || status >= 300)
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("API error (HTTP " + s(status) + "): " + subscription::quoted(text),
                                           "API 错误 (HTTP " + s(status) + "): " + subscription::quoted(text)));
    auto body = json::parse(text);
    if (!body)
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("Failed to parse API response: " + body.error().to_string(),
                                           "解析 API 响应失败: " + body.error().to_string()));
    if (!body->is_object()) return success(tool, {});
    std::vector<QuotaTier> tiers;
    auto add = [&](const std::string& key, const json::Value& value) {
        auto window = json::from_value<core::ApiUsageWindow>(value);
        if (!window || !value.is_object() || !window->utilization) return;
        tiers.push_back({key, *window->utilization, window->resets_at});
    };
    static const char* const known[] = {"five_hour", "seven_day", "seven_day_opus", "seven_day_sonnet"};
    for (const char* key : known)
        if (const json::Value* v = body->find(key)) add(key, *v);
    for (const auto& [key, value] : body->as_object().members()) {
        if (key == "extra_usage" || std::find(std::begin(known), std::end(known), key) != std::end(known)) continue;
        add(key, value);
    }
    SubscriptionQuota q = success(tool, std::move(tiers));
    if (const json::Value* extra = body->find("extra_usage"))
        if (auto e = json::from_value<core::ApiExtraUsage>(*extra); e && extra->is_object())
            q.extra_usage =
                QuotaExtraUsage{e->is_enabled == true, e->monthly_limit, e->used_credits, e->utilization, e->currency};
    return q;
}

std::optional<std::string> gemini_project_id(const json::Value& value) {
    if (const std::string* text = value.if_string()) return *text;
    if (!value.is_object()) return std::nullopt;
    if (const json::Value* id = value.find("id"))
        return id->is_string() ? std::optional(id->as_string()) : std::nullopt;
    if (const json::Value* pid = value.find("projectId"); pid && pid->is_string()) return pid->as_string();
    return std::nullopt;
}

std::string gemini_tier_name(const std::string& model_id) {
    if (model_id.find("flash-lite") != std::string::npos) return "gemini_flash_lite";
    if (model_id.find("flash") != std::string::npos) return "gemini_flash";
    if (model_id.find("pro") != std::string::npos) return "gemini_pro";
    return model_id;
}

SubscriptionQuota query_gemini_quota(const std::string& token) {
    const std::string tool = "gemini";
    const std::string base = hosts::gemini_code_assist().base;
    http_client::HeaderList headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    http_client::Request load =
        web_request::request("POST", base + "/v1internal:loadCodeAssist", std::chrono::seconds(10));
    load.headers = headers;
    load.body = R"({"metadata":{"ideType":"GEMINI_CLI","pluginType":"GEMINI"}})";
    auto answer = http_client::perform(load);
    if (!answer.ok())
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("Network error (loadCodeAssist): " + answer.error,
                                           "网络错误 (loadCodeAssist): " + answer.error));
    auto loaded = read_gemini_load_reply(answer.status, answer.body);
    if (!loaded) return loaded.error();
    const std::optional<std::string>& project = *loaded;

    const std::string quota_body =
        project ? json::to_string(json::Value::object({{"project", *project}})) : std::string("{}");
    http_client::Request quota =
        web_request::request("POST", base + "/v1internal:retrieveUserQuota", std::chrono::seconds(10));
    quota.headers = headers;
    quota.body = quota_body;
    answer = http_client::perform(quota);
    if (!answer.ok())
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("Network error (retrieveUserQuota): " + answer.error,
                                           "网络错误 (retrieveUserQuota): " + answer.error));
    return read_gemini_quota_reply(answer.status, answer.body);
}

std::expected<std::optional<std::string>, SubscriptionQuota> read_gemini_load_reply(std::uint16_t status,
                                                                                    const std::string& body) {
    const std::string tool = "gemini";
    if (status == 401 || status == 403)
        return std::unexpected(failed_quota(
            tool, CredentialStatus::Expired,
            language::text("Authentication failed (HTTP " + s(status) + "). Please re-login with Gemini CLI.",
                           "认证失败 (HTTP " + s(status) + ")，请用 Gemini CLI 重新登录。")));
    if (status < 200 || status >= 300)
        return std::unexpected(failed_quota(
            tool, CredentialStatus::Valid,
            language::text("loadCodeAssist failed (HTTP " + s(status) + "): " + subscription::quoted(body),
                           "loadCodeAssist 失败 (HTTP " + s(status) + "): " + subscription::quoted(body))));
    auto loaded = json::from_text<core::GeminiLoadCodeAssistResponse>(body);
    if (!loaded)
        return std::unexpected(
            failed_quota(tool, CredentialStatus::Valid,
                         language::text("Failed to parse loadCodeAssist response: " + loaded.error().to_string(),
                                        "解析 loadCodeAssist 响应失败: " + loaded.error().to_string())));
    std::optional<std::string> project;
    if (loaded->cloudaicompanion_project) project = gemini_project_id(*loaded->cloudaicompanion_project);
    return project;
}

SubscriptionQuota read_gemini_quota_reply(std::uint16_t status, const std::string& body) {
    const std::string tool = "gemini";
    if (status == 401 || status == 403)
        return failed_quota(
            tool, CredentialStatus::Expired,
            language::text("Authentication failed (HTTP " + s(status) + ").", "认证失败 (HTTP " + s(status) + ")."));
    if (status < 200 || status >= 300)
        return failed_quota(
            tool, CredentialStatus::Valid,
            language::text("retrieveUserQuota failed (HTTP " + s(status) + "): " + subscription::quoted(body),
                           "retrieveUserQuota 失败 (HTTP " + s(status) + "): " + subscription::quoted(body)));
    auto buckets = json::from_text<core::GeminiQuotaResponse>(body);
    if (!buckets)
        return failed_quota(tool, CredentialStatus::Valid,
                            language::text("Failed to parse quota response: " + buckets.error().to_string(),
                                           "解析额度响应失败: " + buckets.error().to_string()));

    struct Entry {
        std::string name;
        double remaining;
        std::optional<std::string> reset;
    };
    std::vector<Entry> entries;
    if (buckets->buckets)
        for (const auto& b : *buckets->buckets) {
            std::string name = gemini_tier_name(b.model_id.value_or("unknown"));
            double remaining = std::clamp(b.remaining_fraction.value_or(1.0), 0.0, 1.0);
            auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
            if (it == entries.end()) {
                entries.push_back({name, remaining, b.reset_time});
            } else if (remaining < it->remaining) {
                it->remaining = remaining;
                if (b.reset_time) it->reset = b.reset_time;
            }
        }
    auto rank = [](const std::string& name) {
        if (name == "gemini_pro") return 0;
        if (name == "gemini_flash") return 1;
        if (name == "gemini_flash_lite") return 2;
        return 3;
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& a, const Entry& b) { return rank(a.name) < rank(b.name); });
    std::vector<QuotaTier> tiers;
    for (auto& e : entries) tiers.push_back({e.name, (1.0 - e.remaining) * 100.0, e.reset});
    return success(tool, std::move(tiers));
}

namespace {

std::string form_encode(const std::string& text) {
    return web_request::text::percent_encode(text);
}

// A fresh access token from the user's own refresh token and client; used
// for this one query and never stored.
std::optional<std::string> refresh_gemini_token(const std::string& refresh_token,
                                                const std::pair<std::string, std::string>& client) {
    const std::string form = "client_id=" + form_encode(client.first) + "&client_secret=" + form_encode(client.second) +
                             "&refresh_token=" + form_encode(refresh_token) + "&grant_type=refresh_token";
    http_client::Request r =
        web_request::request("POST", hosts::google_oauth().base + "/token", std::chrono::seconds(10));
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = form;
    auto answer = http_client::perform(r);
    if (!answer.ok() || answer.status < 200 || answer.status >= 300) return std::nullopt;
    auto body = json::parse(answer.body);
    if (!body || !body->is_object()) return std::nullopt;
    const json::Value* token = body->find("access_token");
    if (!token || !token->is_string()) return std::nullopt;
    return token->as_string();
}

// Asks for the quota behind credentials read from a tool's file. An expired token is tried all the
// same (the service may take it yet) unless `refresh` gives a new one first; where the service
// refuses it, the quota is reported as expired.
template <class Credentials, class Query, class Refresh>
SubscriptionQuota quota_from(const std::string& tool, const Credentials& c, Query query, Refresh refresh) {
    switch (c.status) {
        case CredentialStatus::Valid: return query(*c.access_token);
        case CredentialStatus::NotFound: return not_found_quota(tool);
        case CredentialStatus::ParseError:
            return failed_quota(tool, CredentialStatus::ParseError, c.message.value_or(""));
        case CredentialStatus::Expired: {
            if (auto fresh = refresh()) return query(*fresh);
            auto q = query(*c.access_token);
            if (q.success) return q;
            return failed_quota(tool, CredentialStatus::Expired, c.message.value_or(""));
        }
    }
    return not_found_quota(tool);
}

} // namespace

SubscriptionQuota get_subscription_quota(const std::string& tool) {
    auto no_refresh = [] { return std::optional<std::string>(); };
    if (tool == "codex") {
        auto c = read_codex_credentials();
        const std::string auth_message = language::text("Authentication failed. Please re-login with Codex CLI.",
                                                        "认证失败，请用 Codex CLI 重新登录。");
        return quota_from(
            tool, c,
            [&](const std::string& token) { return query_chatgpt_usage(token, c.account_id, tool, auth_message); },
            no_refresh);
    }
    if (tool == "claude") return quota_from(tool, read_claude_credentials(), query_claude_usage, no_refresh);
    if (tool == "gemini") {
        auto c = read_gemini_credentials();
        return quota_from(tool, c, query_gemini_quota, [&]() -> std::optional<std::string> {
            if (!c.refresh_token || !c.client) return std::nullopt;
            return refresh_gemini_token(*c.refresh_token, *c.client);
        });
    }
    return not_found_quota(tool);
}

} // namespace brindle::services::subscription
