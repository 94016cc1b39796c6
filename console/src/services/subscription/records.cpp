#include "services/subscription/records.h"

#include <cmath>

#include "json/record.h"
#include "services/subscription/format.h"

namespace brindle::services::subscription {

namespace {

json::Value number_or_null(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

json::Value text_or_null(const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value();
}

} // namespace

std::string credential_status_text(CredentialStatus status) {
    switch (status) {
        case CredentialStatus::Valid: return "valid";
        case CredentialStatus::Expired: return "expired";
        case CredentialStatus::NotFound: return "not_found";
        case CredentialStatus::ParseError: return "parse_error";
    }
    return "valid";
}

json::Value to_json(const SubscriptionQuota& q) {
    json::Array tiers;
    for (const auto& t : q.tiers)
        tiers.push_back(json::Value::object({{"name", t.name},
                                             {"utilization", number_or_null(t.utilization)},
                                             {"resetsAt", text_or_null(t.resets_at)}}));
    json::Value extra;
    if (q.extra_usage)
        extra = json::Value::object({{"isEnabled", q.extra_usage->is_enabled},
                                     {"monthlyLimit", number_or_null(q.extra_usage->monthly_limit)},
                                     {"usedCredits", number_or_null(q.extra_usage->used_credits)},
                                     {"utilization", number_or_null(q.extra_usage->utilization)},
                                     {"currency", text_or_null(q.extra_usage->currency)}});
    return json::Value::object({
        {"tool", q.tool},
        {"credentialStatus", credential_status_text(q.credential_status)},
        {"credentialMessage", text_or_null(q.credential_message)},
        {"success", q.success},
        {"tiers", json::Value(std::move(tiers))},
        {"extraUsage", std::move(extra)},
        {"error", text_or_null(q.error)},
        {"queriedAt", q.queried_at ? json::Value(static_cast<long long>(*q.queried_at)) : json::Value()},
    });
}

SubscriptionQuota not_found_quota(std::string tool) {
    SubscriptionQuota q;
    q.tool = std::move(tool);
    q.credential_status = CredentialStatus::NotFound;
    return q;
}

SubscriptionQuota failed_quota(std::string tool, CredentialStatus status, std::string message) {
    SubscriptionQuota q;
    q.tool = std::move(tool);
    q.credential_status = status;
    q.credential_message = message;
    q.error = std::move(message);
    q.queried_at = coding_plan::now_millis();
    return q;
}

json::Value to_json(const UsageResult& r) {
    json::Value v = json::Value::object({{"success", r.success}});
    if (r.data) {
        json::Array rows;
        for (const auto& d : *r.data) rows.push_back(json::to_value(d));
        v["data"] = json::Value(std::move(rows));
    }
    if (r.error) v["error"] = *r.error;
    return v;
}

json::Value to_json(const ProviderUsageQuota& q) {
    if (const auto* s = std::get_if<SubscriptionQuota>(&q.quota))
        return json::Value::object({{"type", "subscription"}, {"quota", to_json(*s)}});
    return json::Value::object({{"type", "script"}, {"quota", to_json(std::get<UsageResult>(q.quota))}});
}

} // namespace brindle::services::subscription

namespace brindle::services::subscription::coding_plan {

subscription::SubscriptionQuota failed_quota_result(std::string message) {
    subscription::SubscriptionQuota q;
    q.tool = "coding_plan";
    q.error = std::move(message);
    q.queried_at = now_millis();
    return q;
}

} // namespace brindle::services::subscription::coding_plan
