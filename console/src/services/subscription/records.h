// What a quota query answers: the subscription quota of an official sign-in or
// a coding plan, the rows of a usage query, and the envelope that carries
// either to the provider commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/usage.h"
#include "json/value.h"

namespace brindle::services::subscription {

enum class CredentialStatus { Valid, Expired, NotFound, ParseError };
std::string credential_status_text(CredentialStatus status); // "valid", "expired", "not_found", "parse_error"

struct QuotaTier {
    std::string name;
    double utilization = 0;
    std::optional<std::string> resets_at;
};

struct QuotaExtraUsage {
    bool is_enabled = false;
    std::optional<double> monthly_limit, used_credits, utilization;
    std::optional<std::string> currency;
};

struct SubscriptionQuota {
    std::string tool;
    CredentialStatus credential_status = CredentialStatus::Valid;
    std::optional<std::string> credential_message;
    bool success = false;
    std::vector<QuotaTier> tiers;
    std::optional<QuotaExtraUsage> extra_usage;
    std::optional<std::string> error;
    std::optional<std::int64_t> queried_at;
};

// Every key is written, absent values as null.
json::Value to_json(const SubscriptionQuota& quota);

SubscriptionQuota not_found_quota(std::string tool);
SubscriptionQuota failed_quota(std::string tool, CredentialStatus status, std::string message);

// The rows of one usage query (usage script, coding plan, balance).
struct UsageResult {
    bool success = false;
    std::optional<std::vector<core::UsageData>> data;
    std::optional<std::string> error;
};
json::Value to_json(const UsageResult& result);

// {"type": "subscription" | "script", "quota": ...}
struct ProviderUsageQuota {
    std::variant<SubscriptionQuota, UsageResult> quota;
};
json::Value to_json(const ProviderUsageQuota& quota);

} // namespace brindle::services::subscription

namespace brindle::services::subscription::coding_plan {
subscription::SubscriptionQuota failed_quota_result(std::string message);
} // namespace brindle::services::subscription::coding_plan
