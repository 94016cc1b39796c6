// How a provider's quota is queried (its usage script, a signed-in ChatGPT
// account, or the official subscription of a tool), how the provider is named
// in quota output, and the quota command's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/enums.h"
#include "core/provider.h"
#include "core/usage.h"
#include "json/value.h"
#include "services/subscription/records.h"
#include "error/errors.h"

namespace brindle::cli::commands::provider_quota {

// Web pages that mark official providers; settings of the program.
inline constexpr std::string_view kChatGptCodexPage = "https://chatgpt.com/codex";
inline constexpr std::string_view kGoogleAiDeveloperPage = "https://ai.google.dev";
inline constexpr std::string_view kGoogleAiStudioPage = "https://aistudio.google.com";

struct SubscriptionTool {
    std::string tool; // "claude", "codex", "gemini"
    friend bool operator==(const SubscriptionTool&, const SubscriptionTool&) = default;
};
struct CodexOAuth {
    std::optional<std::string> account_id;
    friend bool operator==(const CodexOAuth&, const CodexOAuth&) = default;
};
struct UsageScriptKind {
    friend bool operator==(const UsageScriptKind&, const UsageScriptKind&) = default;
};
using QuotaTargetKind = std::variant<SubscriptionTool, CodexOAuth, UsageScriptKind>;

struct ProviderQuotaTarget {
    QuotaTargetKind kind;
    std::string provider_id;
    std::string provider_name;
    core::AppType app_type = core::AppType::Claude;
    friend bool operator==(const ProviderQuotaTarget&, const ProviderQuotaTarget&) = default;
};
json::Value to_json(const ProviderQuotaTarget& target);

std::optional<ProviderQuotaTarget> resolve_quota_target(core::AppType app, const std::string& provider_id,
                                                        const core::Provider& provider);
std::string quota_label(core::AppType app, const std::string& provider_id, const core::Provider& provider);
std::optional<std::string> plan_name_label(const core::UsageData& entry);
// A quota window's name as shown: "5h", "7d Opus", "Gemini Pro", "weekly" (Chinese "5小时", …).
std::string tier_label(const std::string& name);

// Runs the query the target names; an error text when it cannot start.
std::expected<services::subscription::ProviderUsageQuota, std::string>
query_provider_quota(const ProviderQuotaTarget& target);

} // namespace brindle::cli::commands::provider_quota

namespace brindle::cli::commands::provider_inspect {

// One line describing a usage figure ("12.50 / 50 USD left, 37.50 used").
std::string usage_entry_summary(const core::UsageData& entry);
// Appends "Error: <text>" when the text is present and not blank.
void push_error_line(std::vector<std::string>& lines, const std::optional<std::string>& text);

struct UsageQueryOutcome {
    std::string app;
    std::string provider_id;
    std::string provider_name;
    std::optional<provider_quota::ProviderQuotaTarget> target;
    std::string status; // "ok", "not_available", "login_expired", "credential_parse_failed", "query_failed"
    bool available = false;
    std::int64_t queried_at = 0;
    std::optional<services::subscription::ProviderUsageQuota> result;
    std::optional<std::string> error;
};
json::Value to_json(const UsageQueryOutcome& outcome);

UsageQueryOutcome build_usage_query_outcome(core::AppType app, const std::string& provider_id, const std::string& label,
                                            const provider_quota::ProviderQuotaTarget& target, std::int64_t queried_at,
                                            services::subscription::ProviderUsageQuota result);

} // namespace brindle::cli::commands::provider_inspect

namespace brindle::cli::commands::provider_quota {
// `provider quota <ID> [--json]`.
error::Status run_quota_command(core::AppType app, const std::string& id, bool json_output);
} // namespace brindle::cli::commands::provider_quota
