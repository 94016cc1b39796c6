// Quotas and balances of model vendors reached with the provider's own API key:
// coding-plan quotas (Kimi, Zhipu, MiniMax) and prepaid balances (DeepSeek,
// StepFun, SiliconFlow, OpenRouter, Novita). The vendor is recognised from the
// provider's base URL, and only that vendor's API is asked.
#pragma once

#include <optional>
#include <string>

#include "services/subscription/records.h"

namespace brindle::services::subscription::coding_plan {

enum class CodingPlanVendor { Kimi, ZhipuChina, ZhipuGlobal, MiniMaxChina, MiniMaxGlobal, None };
CodingPlanVendor detect_coding_plan_vendor(const std::string& base_url);
subscription::SubscriptionQuota query_minimax_quota(const std::string& api_key, bool china);
subscription::SubscriptionQuota query_coding_plan_quota(const std::string& base_url, const std::string& api_key);

} // namespace brindle::services::subscription::coding_plan

namespace brindle::services::subscription::balance {

enum class BalanceVendor { DeepSeek, StepFun, SiliconFlowChina, SiliconFlowGlobal, OpenRouter, Novita };
std::optional<BalanceVendor> detect_balance_vendor(const std::string& base_url);
subscription::UsageResult query_balance(const std::string& base_url, const std::string& api_key);

} // namespace brindle::services::subscription::balance
