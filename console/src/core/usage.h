// Usage query records: the stored script of a provider, the request a script asks
// for, one figure of a query's result, and the pieces of Claude's usage reply and
// credentials file that the subscription quota query reads.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace brindle::core {

using json::OrderedMap;

// A script needs just enabled, language and code; the other settings may be missing, and the
// record then says "not set" instead of making up a value. Code that runs the script has to supply
// its own fallback.
struct UsageScript {
    bool enabled = false;
    std::string language;
    std::string code;
    // None and 0 are two different settings: none leaves the limit to whoever runs the script.
    std::optional<json::u64> timeout;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    std::optional<std::string> access_token;
    std::optional<std::string> user_id;
    std::optional<std::string> template_type;
    std::optional<json::u64> auto_query_interval;
    std::optional<std::string> coding_plan_provider;

    static constexpr std::string_view kRecordName = "UsageScript";
    static constexpr auto fields() {
        using json::required, json::optional;
        using S = UsageScript;
        // The camelCase strings are the stored form of the script. A member that is added to the
        // struct but not to this list would not take part in reading or writing.
        return std::tuple{required("enabled", &S::enabled),
                          required("language", &S::language),
                          required("code", &S::code),
                          optional("timeout", &S::timeout),
                          optional("apiKey", &S::api_key),
                          optional("baseUrl", &S::base_url),
                          optional("accessToken", &S::access_token),
                          optional("userId", &S::user_id),
                          optional("templateType", &S::template_type),
                          optional("autoQueryInterval", &S::auto_query_interval),
                          optional("codingPlanProvider", &S::coding_plan_provider)};
    }
    friend bool operator==(const UsageScript&, const UsageScript&) = default;
};

// The HTTP request a usage script describes; read only.
struct RequestConfig {
    std::string url;
    std::string method;
    // Empty when the script's request names no headers, so it can be walked without a test.
    OrderedMap<std::string> headers;
    // None is a request without a body; an empty string is a body of length 0. The two stay
    // distinguishable.
    std::optional<std::string> body;

    static constexpr std::string_view kRecordName = "RequestConfig";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = RequestConfig;
        return std::tuple{required("url", &S::url), required("method", &S::method), defaulted("headers", &S::headers),
                          defaulted("body", &S::body, Omit::WhenNone)};
    }
    friend bool operator==(const RequestConfig&, const RequestConfig&) = default;
};

// One entry of a usage query's result.
struct UsageData {
    std::optional<std::string> plan_name;
    std::optional<std::string> extra;
    // Has three states: true, false and not said. Testing the optional alone asks just whether
    // there was an answer, so the value inside has to be read as well.
    std::optional<bool> is_valid;
    std::optional<std::string> invalid_message;
    // Nothing here derives one figure from another: an entry with total 10 and used 4 but no
    // remaining keeps remaining unset, and the 6 is left to the code that shows it.
    std::optional<double> total;
    std::optional<double> used;
    std::optional<double> remaining;
    std::optional<std::string> unit;

    static constexpr std::string_view kRecordName = "UsageData";
    static constexpr auto fields() {
        using json::optional;
        using S = UsageData;
        return std::tuple{optional("planName", &S::plan_name),  optional("extra", &S::extra),
                          optional("isValid", &S::is_valid),    optional("invalidMessage", &S::invalid_message),
                          optional("total", &S::total),         optional("used", &S::used),
                          optional("remaining", &S::remaining), optional("unit", &S::unit)};
    }
    // Compares member by member. For the doubles this is exact equality, and a NaN makes a record
    // unequal even to its own copy.
    friend bool operator==(const UsageData&, const UsageData&) = default;
};

// One usage window of the Claude OAuth usage reply ("five_hour", "seven_day" ...).
struct ApiUsageWindow {
    // None means the reply had the window but no figure for it, which must not be shown as 0.
    std::optional<double> utilization;
    // The text of the reply, not yet turned into a time.
    std::optional<std::string> resets_at;
    static constexpr std::string_view kRecordName = "ApiUsageWindow";
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("utilization", &ApiUsageWindow::utilization),
                          optional("resets_at", &ApiUsageWindow::resets_at)};
    }
    friend bool operator==(const ApiUsageWindow&, const ApiUsageWindow&) = default;
};

// The "extra_usage" member of the same reply.
struct ApiExtraUsage {
    // Optional like the figures below it, so "switched off" (false) stays apart from a reply that
    // does not say.
    std::optional<bool> is_enabled;
    std::optional<double> monthly_limit;
    std::optional<double> used_credits;
    std::optional<double> utilization;
    std::optional<std::string> currency;
    static constexpr std::string_view kRecordName = "ApiExtraUsage";
    static constexpr auto fields() {
        using json::optional;
        using S = ApiExtraUsage;
        return std::tuple{optional("is_enabled", &S::is_enabled), optional("monthly_limit", &S::monthly_limit),
                          optional("used_credits", &S::used_credits), optional("utilization", &S::utilization),
                          optional("currency", &S::currency)};
    }
    friend bool operator==(const ApiExtraUsage&, const ApiExtraUsage&) = default;
};

// The "claudeAiOauth" entry of Claude Code's .credentials.json.
struct ClaudeOAuthEntry {
    // Optional, so an entry without a token still reads as a record, and "no token" can be told
    // from "no entry".
    std::optional<std::string> access_token;
    std::optional<json::Value> expires_at; // whatever the file holds; only null is none
    static constexpr std::string_view kRecordName = "ClaudeOAuthEntry";
    static constexpr auto fields() {
        using json::optional;
        // Taking expiresAt as a raw JSON value means a number and a text both get through the
        // reader; the type has to be tested where the value is used.
        return std::tuple{optional("accessToken", &ClaudeOAuthEntry::access_token),
                          optional("expiresAt", &ClaudeOAuthEntry::expires_at)};
    }
    friend bool operator==(const ClaudeOAuthEntry&, const ClaudeOAuthEntry&) = default;
};

} // namespace brindle::core
