// Records of the local proxy: its /status reply, the tracked proxy processes and the
// per-app port preferences (settings rows), the tuning and stream-check settings, and
// the model price edit document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "json/record.h"

namespace brindle::core {

struct ActiveTarget {
    std::string app_type;
    std::string provider_name;
    std::string provider_id;
    static constexpr std::string_view kRecordName = "ActiveTarget";
    static constexpr auto fields() {
        using json::required;
        using S = ActiveTarget;
        return std::tuple{required("app_type", &S::app_type), required("provider_name", &S::provider_name),
                          required("provider_id", &S::provider_id)};
    }
    friend bool operator==(const ActiveTarget&, const ActiveTarget&) = default;
};

struct ActiveWorker {
    std::string app_type;
    std::string address;
    json::u16 port = 0;
    std::optional<json::u32> pid;
    std::optional<std::string> started_at;
    static constexpr std::string_view kRecordName = "ActiveWorker";
    static constexpr auto fields() {
        using json::required, json::optional, json::defaulted, json::Omit;
        using S = ActiveWorker;
        return std::tuple{required("app_type", &S::app_type), required("address", &S::address),
                          required("port", &S::port), optional("pid", &S::pid, Omit::Never),
                          defaulted("started_at", &S::started_at)};
    }
    friend bool operator==(const ActiveWorker&, const ActiveWorker&) = default;
};

struct ProxyStatus {
    bool running = false;
    std::string address;
    json::u16 port = 0;
    // Requests begun and not yet finished; a connection between requests
    // counts none. (Written as "active_connections", the key the status
    // has always been read by.)
    json::usize requests_under_way = 0;
    json::u64 total_requests = 0;
    json::u64 estimated_input_tokens_total = 0;
    json::u64 estimated_output_tokens_total = 0;
    json::u64 success_requests = 0;
    json::u64 failed_requests = 0;
    float success_rate = 0;
    json::u64 uptime_seconds = 0;
    std::optional<std::string> current_provider;
    std::optional<std::string> current_provider_id;
    std::optional<std::string> last_request_at;
    std::optional<std::string> last_error;
    json::u64 failover_count = 0;
    std::optional<std::string> managed_session_token;
    std::vector<ActiveTarget> active_targets;
    std::vector<ActiveWorker> active_workers;

    static constexpr std::string_view kRecordName = "ProxyStatus";
    static constexpr auto fields() {
        using json::required, json::optional, json::defaulted, json::Omit;
        using S = ProxyStatus;
        return std::tuple{required("running", &S::running),
                          required("address", &S::address),
                          required("port", &S::port),
                          required("active_connections", &S::requests_under_way),
                          required("total_requests", &S::total_requests),
                          defaulted("estimated_input_tokens_total", &S::estimated_input_tokens_total),
                          defaulted("estimated_output_tokens_total", &S::estimated_output_tokens_total),
                          required("success_requests", &S::success_requests),
                          required("failed_requests", &S::failed_requests),
                          required("success_rate", &S::success_rate),
                          required("uptime_seconds", &S::uptime_seconds),
                          optional("current_provider", &S::current_provider, Omit::Never),
                          optional("current_provider_id", &S::current_provider_id, Omit::Never),
                          optional("last_request_at", &S::last_request_at, Omit::Never),
                          optional("last_error", &S::last_error, Omit::Never),
                          required("failover_count", &S::failover_count),
                          defaulted("managed_session_token", &S::managed_session_token),
                          defaulted("active_targets", &S::active_targets),
                          defaulted("active_workers", &S::active_workers)};
    }
    friend bool operator==(const ProxyStatus&, const ProxyStatus&) = default;

    // success_requests / total_requests * 100 in 32-bit arithmetic; 0 without requests.
    static float rate(json::u64 success, json::u64 total) {
        return total == 0 ? 0.0f : static_cast<float>(success) / static_cast<float>(total) * 100.0f;
    }
};

struct PersistedProxyRuntimeSession {
    json::u32 pid = 0;
    std::string address;
    json::u16 port = 0;
    std::string started_at;
    ProxyRuntimeKind kind = ProxyRuntimeKind::Foreground;
    std::optional<std::string> session_token;
    std::optional<std::string> app_type;
    static constexpr std::string_view kRecordName = "PersistedProxyRuntimeSession";
    static constexpr auto fields() {
        using json::required, json::defaulted;
        using S = PersistedProxyRuntimeSession;
        return std::tuple{required("pid", &S::pid),           required("address", &S::address),
                          required("port", &S::port),         required("started_at", &S::started_at),
                          defaulted("kind", &S::kind),        defaulted("session_token", &S::session_token),
                          defaulted("app_type", &S::app_type)};
    }
    friend bool operator==(const PersistedProxyRuntimeSession&, const PersistedProxyRuntimeSession&) = default;
};

struct PersistedProxyRuntimeSessions {
    json::OrderedMap<PersistedProxyRuntimeSession> workers;
    static constexpr std::string_view kRecordName = "PersistedProxyRuntimeSessions";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("workers", &PersistedProxyRuntimeSessions::workers)};
    }
    friend bool operator==(const PersistedProxyRuntimeSessions&, const PersistedProxyRuntimeSessions&) = default;

    // The stored "proxy_runtime_session" text: the set form, else one session (a set
    // of one, keyed by its app or ""), else no session.
    static PersistedProxyRuntimeSessions from_stored(std::string_view text);
};

struct AppProxyPreference {
    std::optional<json::u16> preferred_port;
    static constexpr std::string_view kRecordName = "AppProxyPreference";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted, json::Omit;
        return std::tuple{defaulted("preferredPort", &AppProxyPreference::preferred_port, Omit::WhenNone)};
    }
    friend bool operator==(const AppProxyPreference&, const AppProxyPreference&) = default;
};

struct ProxyPreferences {
    json::SortedMap<AppProxyPreference> apps;
    static constexpr std::string_view kRecordName = "ProxyPreferences";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        return std::tuple{defaulted("apps", &ProxyPreferences::apps)};
    }
    friend bool operator==(const ProxyPreferences&, const ProxyPreferences&) = default;
};

struct OptimizerConfig {
    bool enabled = false;
    bool thinking_optimizer = true;
    bool cache_injection = true;
    std::string cache_ttl = "1h";
    static constexpr std::string_view kRecordName = "OptimizerConfig";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = OptimizerConfig;
        return std::tuple{defaulted("enabled", &S::enabled), defaulted("thinkingOptimizer", &S::thinking_optimizer),
                          defaulted("cacheInjection", &S::cache_injection), defaulted("cacheTtl", &S::cache_ttl)};
    }
    friend bool operator==(const OptimizerConfig&, const OptimizerConfig&) = default;
};

struct RectifierConfig {
    bool enabled = true;
    bool request_thinking_signature = true;
    bool request_thinking_budget = true;
    static constexpr std::string_view kRecordName = "RectifierConfig";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = RectifierConfig;
        return std::tuple{defaulted("enabled", &S::enabled),
                          defaulted("requestThinkingSignature", &S::request_thinking_signature),
                          defaulted("requestThinkingBudget", &S::request_thinking_budget)};
    }
    friend bool operator==(const RectifierConfig&, const RectifierConfig&) = default;
};

struct CopilotOptimizerConfig {
    bool enabled = true;
    bool request_classification = true;
    bool tool_result_merging = true;
    bool compact_detection = true;
    bool deterministic_request_id = true;
    bool subagent_detection = true;
    bool warmup_downgrade = true;
    std::string warmup_model = "gpt-5-mini";
    bool strip_thinking = true;
    static constexpr std::string_view kRecordName = "CopilotOptimizerConfig";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = CopilotOptimizerConfig;
        return std::tuple{defaulted("enabled", &S::enabled),
                          defaulted("requestClassification", &S::request_classification),
                          defaulted("toolResultMerging", &S::tool_result_merging),
                          defaulted("compactDetection", &S::compact_detection),
                          defaulted("deterministicRequestId", &S::deterministic_request_id),
                          defaulted("subagentDetection", &S::subagent_detection),
                          defaulted("warmupDowngrade", &S::warmup_downgrade),
                          defaulted("warmupModel", &S::warmup_model),
                          defaulted("stripThinking", &S::strip_thinking)};
    }
    friend bool operator==(const CopilotOptimizerConfig&, const CopilotOptimizerConfig&) = default;
};

struct StreamCheckConfig {
    json::u64 timeout_secs = 45;
    json::u32 max_retries = 2;
    json::u64 degraded_threshold_ms = 6000;
    std::string claude_model = "claude-haiku-4-5-20251001";
    std::string codex_model = "gpt-5.1-codex@low";
    std::string gemini_model = "gemini-3-pro-preview";
    std::string test_prompt = "Who are you?";
    static constexpr std::string_view kRecordName = "StreamCheckConfig";
    static constexpr auto fields() {
        using json::required, json::defaulted;
        using S = StreamCheckConfig;
        return std::tuple{required("timeoutSecs", &S::timeout_secs),
                          required("maxRetries", &S::max_retries),
                          required("degradedThresholdMs", &S::degraded_threshold_ms),
                          required("claudeModel", &S::claude_model),
                          required("codexModel", &S::codex_model),
                          required("geminiModel", &S::gemini_model),
                          defaulted("testPrompt", &S::test_prompt)};
    }
    friend bool operator==(const StreamCheckConfig&, const StreamCheckConfig&) = default;
};

// The document of the terminal UI's model price editor.
struct PricingEditPayload {
    std::string model_id;
    std::string display_name;
    std::string input_cost_per_million;
    std::string output_cost_per_million;
    std::string cache_read_cost_per_million;
    std::string cache_creation_cost_per_million;
    static constexpr std::string_view kRecordName = "PricingEditPayload";
    static constexpr auto fields() {
        using json::required;
        using S = PricingEditPayload;
        return std::tuple{required("model_id", &S::model_id),
                          required("display_name", &S::display_name),
                          required("input_cost_per_million", &S::input_cost_per_million),
                          required("output_cost_per_million", &S::output_cost_per_million),
                          required("cache_read_cost_per_million", &S::cache_read_cost_per_million),
                          required("cache_creation_cost_per_million", &S::cache_creation_cost_per_million)};
    }
    friend bool operator==(const PricingEditPayload&, const PricingEditPayload&) = default;
};

} // namespace brindle::core
