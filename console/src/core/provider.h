// The provider family: Provider, its metadata ProviderMeta and the small records
// nested in it, and ProviderManager (one tool's providers in the legacy config.json).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/enums.h"
#include "core/usage.h"
#include "json/record.h"

namespace brindle::core {

struct CustomEndpoint {
    std::string url;
    json::i64 added_at = 0;
    std::optional<json::i64> last_used;
    static constexpr std::string_view kRecordName = "CustomEndpoint";
    static constexpr auto fields() {
        using json::required, json::optional;
        using S = CustomEndpoint;
        return std::tuple{required("url", &S::url), required("addedAt", &S::added_at),
                          optional("lastUsed", &S::last_used)};
    }
    friend bool operator==(const CustomEndpoint&, const CustomEndpoint&) = default;
};

// The provider's own stream health-check settings (apply only while enabled).
struct ProviderTestConfig {
    bool enabled = false;
    std::optional<std::string> test_model;
    std::optional<json::u64> timeout_secs;
    std::optional<std::string> test_prompt;
    std::optional<json::u64> degraded_threshold_ms;
    std::optional<json::u32> max_retries;
    static constexpr std::string_view kRecordName = "ProviderTestConfig";
    static constexpr auto fields() {
        using json::optional, json::defaulted;
        using S = ProviderTestConfig;
        return std::tuple{defaulted("enabled", &S::enabled),
                          optional("testModel", &S::test_model),
                          optional("timeoutSecs", &S::timeout_secs),
                          optional("testPrompt", &S::test_prompt),
                          optional("degradedThresholdMs", &S::degraded_threshold_ms),
                          optional("maxRetries", &S::max_retries)};
    }
    friend bool operator==(const ProviderTestConfig&, const ProviderTestConfig&) = default;
};

// The outbound network proxy for one provider's upstream.
struct ProviderProxyConfig {
    bool enabled = false;
    std::optional<std::string> proxy_type;
    std::optional<std::string> proxy_host;
    std::optional<json::u16> proxy_port;
    std::optional<std::string> proxy_username;
    std::optional<std::string> proxy_password;
    static constexpr std::string_view kRecordName = "ProviderProxyConfig";
    static constexpr auto fields() {
        using json::optional, json::defaulted;
        using S = ProviderProxyConfig;
        return std::tuple{defaulted("enabled", &S::enabled),
                          optional("proxyType", &S::proxy_type),
                          optional("proxyHost", &S::proxy_host),
                          optional("proxyPort", &S::proxy_port),
                          optional("proxyUsername", &S::proxy_username),
                          optional("proxyPassword", &S::proxy_password)};
    }
    friend bool operator==(const ProviderProxyConfig&, const ProviderProxyConfig&) = default;
};

// Which credentials a provider uses.
struct AuthBinding {
    AuthBindingSource source = AuthBindingSource::ProviderConfig;
    std::optional<std::string> auth_provider;
    std::optional<std::string> account_id;
    static constexpr std::string_view kRecordName = "AuthBinding";
    static constexpr auto fields() {
        using json::optional, json::defaulted;
        using S = AuthBinding;
        return std::tuple{defaulted("source", &S::source), optional("authProvider", &S::auth_provider),
                          optional("accountId", &S::account_id)};
    }
    friend bool operator==(const AuthBinding&, const AuthBinding&) = default;
};

// How a Chat Completions upstream expresses reasoning for Codex traffic.
struct CodexChatReasoningConfig {
    std::optional<bool> supports_thinking;
    std::optional<bool> supports_effort;
    std::optional<std::string> thinking_param;
    std::optional<std::string> effort_param;
    std::optional<std::string> effort_value_mode;
    std::optional<std::string> output_format;
    static constexpr std::string_view kRecordName = "CodexChatReasoningConfig";
    static constexpr auto fields() {
        using json::optional;
        using S = CodexChatReasoningConfig;
        return std::tuple{
            optional("supportsThinking", &S::supports_thinking), optional("supportsEffort", &S::supports_effort),
            optional("thinkingParam", &S::thinking_param),       optional("effortParam", &S::effort_param),
            optional("effortValueMode", &S::effort_value_mode),  optional("outputFormat", &S::output_format)};
    }
    friend bool operator==(const CodexChatReasoningConfig&, const CodexChatReasoningConfig&) = default;
};

// Provider metadata. Members it does not list are kept in `extra` (in read order)
// and written back after the listed keys: the desktop program stores its own
// routing flags in the same database column, and a save here must not drop them.
struct ProviderMeta {
    std::optional<bool> common_config_enabled;
    std::optional<bool> codex_official;
    OrderedMap<CustomEndpoint> custom_endpoints;
    std::optional<UsageScript> usage_script;
    std::optional<bool> endpoint_auto_select;
    std::optional<bool> is_partner;
    std::optional<std::string> partner_promotion_key;
    std::optional<std::string> cost_multiplier;
    std::optional<std::string> pricing_model_source;
    std::optional<std::string> limit_daily_usd;
    std::optional<std::string> limit_monthly_usd;
    std::optional<ProviderTestConfig> test_config;
    std::optional<ProviderProxyConfig> proxy_config;
    std::optional<std::string> api_format;
    std::optional<CodexChatReasoningConfig> codex_chat_reasoning;
    std::optional<std::string> prompt_cache_key;
    std::optional<bool> codex_fast_mode;
    std::optional<AuthBinding> auth_binding;
    std::optional<std::string> api_key_field;
    std::optional<bool> is_full_url;
    std::optional<bool> live_config_managed;
    std::optional<std::string> provider_type;
    std::optional<std::string> github_account_id;
    OrderedMap<json::Value> extra;

    static constexpr std::string_view kRecordName = "ProviderMeta";
    static constexpr auto fields() {
        using json::optional, json::defaulted, json::keep_unknown, json::Omit;
        using S = ProviderMeta;
        return std::tuple{optional("commonConfigEnabled", &S::common_config_enabled).alt("applyCommonConfig"),
                          optional("codexOfficial", &S::codex_official),
                          defaulted("custom_endpoints", &S::custom_endpoints, Omit::WhenEmpty),
                          optional("usage_script", &S::usage_script),
                          optional("endpointAutoSelect", &S::endpoint_auto_select),
                          optional("isPartner", &S::is_partner),
                          optional("partnerPromotionKey", &S::partner_promotion_key),
                          optional("costMultiplier", &S::cost_multiplier),
                          optional("pricingModelSource", &S::pricing_model_source),
                          optional("limitDailyUsd", &S::limit_daily_usd),
                          optional("limitMonthlyUsd", &S::limit_monthly_usd),
                          optional("testConfig", &S::test_config),
                          optional("proxyConfig", &S::proxy_config),
                          optional("apiFormat", &S::api_format),
                          optional("codexChatReasoning", &S::codex_chat_reasoning),
                          optional("promptCacheKey", &S::prompt_cache_key),
                          optional("codexFastMode", &S::codex_fast_mode),
                          optional("authBinding", &S::auth_binding),
                          optional("apiKeyField", &S::api_key_field),
                          optional("isFullUrl", &S::is_full_url),
                          optional("liveConfigManaged", &S::live_config_managed),
                          optional("providerType", &S::provider_type),
                          optional("githubAccountId", &S::github_account_id),
                          keep_unknown(&S::extra)};
    }
    friend bool operator==(const ProviderMeta&, const ProviderMeta&) = default;

    // The account bound for a sign-in kind ("codex_oauth", "github_copilot"): the
    // binding's account when it is a managed account of that kind; for
    // "github_copilot" otherwise the legacy githubAccountId; else none.
    std::optional<std::string> bound_account_id(std::string_view auth_provider) const;
};

struct Provider {
    std::string id;
    std::string name;
    json::Value settings_config;
    std::optional<std::string> website_url;
    std::optional<std::string> category;
    std::optional<json::i64> created_at;
    std::optional<json::usize> sort_index;
    std::optional<std::string> notes;
    std::optional<ProviderMeta> meta;
    std::optional<std::string> icon;
    std::optional<std::string> icon_color;
    bool in_failover_queue = false;

    static constexpr std::string_view kRecordName = "Provider";
    static constexpr auto fields() {
        using json::required, json::optional, json::defaulted;
        using S = Provider;
        return std::tuple{required("id", &S::id),
                          required("name", &S::name),
                          required("settingsConfig", &S::settings_config),
                          optional("websiteUrl", &S::website_url),
                          optional("category", &S::category),
                          optional("createdAt", &S::created_at),
                          optional("sortIndex", &S::sort_index),
                          optional("notes", &S::notes),
                          optional("meta", &S::meta),
                          optional("icon", &S::icon),
                          optional("iconColor", &S::icon_color),
                          defaulted("inFailoverQueue", &S::in_failover_queue)};
    }
    friend bool operator==(const Provider&, const Provider&) = default;
};

// One tool's providers in the legacy config.json, in file order.
struct ProviderManager {
    OrderedMap<Provider> providers;
    std::string current;
    static constexpr std::string_view kRecordName = "ProviderManager";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("providers", &ProviderManager::providers),
                          required("current", &ProviderManager::current)};
    }
    friend bool operator==(const ProviderManager&, const ProviderManager&) = default;
};

// Database column helpers. A `meta` text that does not read gives the empty
// metadata and a `settings_config` text that is not JSON gives null, so reading a
// row never fails on them.
ProviderMeta meta_from_column(std::string_view text);
json::Value settings_from_column(std::string_view text);
// The compact `meta` column text: the metadata without its custom endpoints (those
// are rows of their own), "{}" at least.
std::string meta_to_column(const ProviderMeta* meta);

} // namespace brindle::core
