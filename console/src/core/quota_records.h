// Replies of the quota and usage requests (GitHub Copilot, ChatGPT, Gemini) and the
// sign-in files of the Codex and Gemini command-line tools, as the quota code reads
// them. Read only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/auth_records.h"
#include "json/record.h"

namespace brindle::core {

struct QuotaDetail {
    json::i64 entitlement = 0;
    json::i64 remaining = 0;
    double percent_remaining = 0;
    bool unlimited = false;
    static constexpr std::string_view kRecordName = "QuotaDetail";
    static constexpr auto fields() {
        using json::required;
        using S = QuotaDetail;
        return std::tuple{required("entitlement", &S::entitlement), required("remaining", &S::remaining),
                          required("percent_remaining", &S::percent_remaining), required("unlimited", &S::unlimited)};
    }
    friend bool operator==(const QuotaDetail&, const QuotaDetail&) = default;
};

struct QuotaSnapshots {
    QuotaDetail chat;
    QuotaDetail completions;
    QuotaDetail premium_interactions;
    static constexpr std::string_view kRecordName = "QuotaSnapshots";
    static constexpr auto fields() {
        using json::required;
        using S = QuotaSnapshots;
        return std::tuple{required("chat", &S::chat), required("completions", &S::completions),
                          required("premium_interactions", &S::premium_interactions)};
    }
    friend bool operator==(const QuotaSnapshots&, const QuotaSnapshots&) = default;
};

struct CopilotUsageResponse {
    std::string copilot_plan;
    std::string quota_reset_date;
    QuotaSnapshots quota_snapshots;
    std::optional<CopilotEndpoints> endpoints;
    static constexpr std::string_view kRecordName = "CopilotUsageResponse";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = CopilotUsageResponse;
        return std::tuple{
            required("copilot_plan", &S::copilot_plan), required("quota_reset_date", &S::quota_reset_date),
            required("quota_snapshots", &S::quota_snapshots), defaulted("endpoints", &S::endpoints, Omit::WhenNone)};
    }
    friend bool operator==(const CopilotUsageResponse&, const CopilotUsageResponse&) = default;
};

struct CodexRateLimitWindow {
    std::optional<double> used_percent;
    std::optional<json::i64> limit_window_seconds;
    std::optional<json::i64> reset_at;
    static constexpr std::string_view kRecordName = "CodexRateLimitWindow";
    static constexpr auto fields() {
        using json::optional;
        using S = CodexRateLimitWindow;
        return std::tuple{optional("used_percent", &S::used_percent),
                          optional("limit_window_seconds", &S::limit_window_seconds),
                          optional("reset_at", &S::reset_at)};
    }
    friend bool operator==(const CodexRateLimitWindow&, const CodexRateLimitWindow&) = default;
};

struct CodexRateLimit {
    std::optional<CodexRateLimitWindow> primary_window;
    std::optional<CodexRateLimitWindow> secondary_window;
    static constexpr std::string_view kRecordName = "CodexRateLimit";
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("primary_window", &CodexRateLimit::primary_window),
                          optional("secondary_window", &CodexRateLimit::secondary_window)};
    }
    friend bool operator==(const CodexRateLimit&, const CodexRateLimit&) = default;
};

struct CodexUsageResponse {
    std::optional<CodexRateLimit> rate_limit;
    static constexpr std::string_view kRecordName = "CodexUsageResponse";
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("rate_limit", &CodexUsageResponse::rate_limit)};
    }
    friend bool operator==(const CodexUsageResponse&, const CodexUsageResponse&) = default;
};

struct CodexTokens {
    std::optional<std::string> access_token;
    std::optional<std::string> account_id;
    static constexpr std::string_view kRecordName = "CodexTokens";
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("access_token", &CodexTokens::access_token),
                          optional("account_id", &CodexTokens::account_id)};
    }
    friend bool operator==(const CodexTokens&, const CodexTokens&) = default;
};

// The parts of Codex's auth.json the quota code needs.
struct CodexAuthJson {
    std::optional<std::string> auth_mode;
    std::optional<CodexTokens> tokens;
    std::optional<std::string> last_refresh;
    static constexpr std::string_view kRecordName = "CodexAuthJson";
    static constexpr auto fields() {
        using json::optional;
        using S = CodexAuthJson;
        return std::tuple{optional("auth_mode", &S::auth_mode), optional("tokens", &S::tokens),
                          optional("last_refresh", &S::last_refresh)};
    }
    friend bool operator==(const CodexAuthJson&, const CodexAuthJson&) = default;
};

struct GeminiBucketInfo {
    std::optional<double> remaining_fraction;
    std::optional<std::string> reset_time;
    std::optional<std::string> model_id;
    static constexpr std::string_view kRecordName = "GeminiBucketInfo";
    static constexpr auto fields() {
        using json::optional;
        using S = GeminiBucketInfo;
        return std::tuple{optional("remainingFraction", &S::remaining_fraction), optional("resetTime", &S::reset_time),
                          optional("modelId", &S::model_id)};
    }
    friend bool operator==(const GeminiBucketInfo&, const GeminiBucketInfo&) = default;
};

struct GeminiQuotaResponse {
    std::optional<std::vector<GeminiBucketInfo>> buckets;
    static constexpr std::string_view kRecordName = "GeminiQuotaResponse";
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("buckets", &GeminiQuotaResponse::buckets)};
    }
    friend bool operator==(const GeminiQuotaResponse&, const GeminiQuotaResponse&) = default;
};

struct GeminiLoadCodeAssistResponse {
    std::optional<json::Value> cloudaicompanion_project;
    static constexpr std::string_view kRecordName = "GeminiLoadCodeAssistResponse";
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("cloudaicompanionProject", &GeminiLoadCodeAssistResponse::cloudaicompanion_project)};
    }
    friend bool operator==(const GeminiLoadCodeAssistResponse&, const GeminiLoadCodeAssistResponse&) = default;
};

// Gemini CLI's oauth_creds.json, in its snake_case or camelCase spelling.
struct GeminiOAuthCredsFile {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<json::i64> expiry_date;
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    static constexpr std::string_view kRecordName = "GeminiOAuthCredsFile";
    static constexpr auto fields() {
        using json::optional;
        using S = GeminiOAuthCredsFile;
        return std::tuple{optional("access_token", &S::access_token).alt("accessToken"),
                          optional("refresh_token", &S::refresh_token).alt("refreshToken"),
                          optional("expiry_date", &S::expiry_date).alt("expiryDate").alt("expiresAt"),
                          optional("client_id", &S::client_id).alt("clientId"),
                          optional("client_secret", &S::client_secret).alt("clientSecret")};
    }
    friend bool operator==(const GeminiOAuthCredsFile&, const GeminiOAuthCredsFile&) = default;
};

} // namespace brindle::core
