#include "services/subscription/vendors.h"

#include <algorithm>
#include <cctype>

#include "services/web_request/text.h"
#include "json/reader.h"
#include "services/subscription/format.h"
#include "services/subscription/hosts.h"
#include "http_client/http_client.h"
#include "services/web_request/web_request.h"
#include "language/language.h"

namespace brindle::services::subscription {

namespace {

using ::brindle::text::trimmed;
using web_request::text::lower;

bool contains(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && haystack.find(lower(needle)) != std::string::npos;
}

// The common outcomes of one vendor request: the parsed answer, or the text
// (and whether the key was refused) that ends the query.
struct VendorAnswer {
    std::optional<json::Value> body;
    std::string error;
    bool auth_failed = false;
};

VendorAnswer ask(const std::string& url, http_client::HeaderList headers) {
    http_client::Request r = web_request::request("GET", url, std::chrono::seconds(10));
    r.headers = std::move(headers);
    auto answer = http_client::perform(r);
    VendorAnswer v;
    if (!answer.ok()) {
        v.error = language::text("Network error: " + answer.error, "网络错误: " + answer.error);
        return v;
    }
    if (answer.status == 401 || answer.status == 403) {
        v.auth_failed = true;
        v.error = language::text("Authentication failed (HTTP " + web_request::status_text(answer.status) + ")",
                                 "认证失败 (HTTP " + web_request::status_text(answer.status) + ")");
        return v;
    }
    if (answer.status < 200 || answer.status >= 300) {
        v.error = language::text("API error (HTTP " + web_request::status_text(answer.status) + "): " + answer.body,
                                 "API 错误 (HTTP " + web_request::status_text(answer.status) + "): " + answer.body);
        return v;
    }
    auto parsed = json::parse(answer.body);
    if (!parsed) {
        v.error = language::text("Failed to parse response: " + parsed.error().to_string(),
                                 "解析响应失败: " + parsed.error().to_string());
        return v;
    }
    v.body = std::move(*parsed);
    return v;
}

subscription::SubscriptionQuota auth_failed_quota(std::string error) {
    subscription::SubscriptionQuota q;
    q.tool = "coding_plan";
    q.credential_status = subscription::CredentialStatus::Expired;
    q.credential_message = "Invalid API key";
    q.error = std::move(error);
    q.queried_at = coding_plan::now_millis();
    return q;
}

subscription::SubscriptionQuota plan_success(std::vector<subscription::QuotaTier> tiers) {
    subscription::SubscriptionQuota q;
    q.tool = "coding_plan";
    q.success = true;
    q.tiers = std::move(tiers);
    q.queried_at = coding_plan::now_millis();
    return q;
}

} // namespace

namespace coding_plan {

CodingPlanVendor detect_coding_plan_vendor(const std::string& base_url) {
    std::string url = web_request::text::unicode_lower(base_url);
    if (contains(url, hosts::kimi().match + "/coding")) return CodingPlanVendor::Kimi;
    if (contains(url, hosts::zhipu_open().match) || contains(url, hosts::zhipu_domain()))
        return CodingPlanVendor::ZhipuChina;
    if (contains(url, hosts::zai().match)) return CodingPlanVendor::ZhipuGlobal;
    if (contains(url, hosts::minimax_china().match)) return CodingPlanVendor::MiniMaxChina;
    if (contains(url, hosts::minimax_global().match)) return CodingPlanVendor::MiniMaxGlobal;
    return CodingPlanVendor::None;
}

subscription::SubscriptionQuota query_minimax_quota(const std::string& api_key, bool china) {
    std::string base = (china ? hosts::minimax_china() : hosts::minimax_global()).base;
    http_client::Request r =
        web_request::request("GET", base + "/v1/api/openplatform/coding_plan/remains", std::chrono::seconds(10));
    r.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
    auto answer = http_client::perform(r);
    if (!answer.ok())
        return failed_quota_result(language::text("Network error: " + answer.error, "网络错误: " + answer.error));
    if (answer.status == 401 || answer.status == 403)
        return auth_failed_quota(language::text("Authentication failed (HTTP " + std::to_string(answer.status) + ")",
                                                "认证失败 (HTTP " + std::to_string(answer.status) + ")"));
    if (answer.status < 200 || answer.status >= 300)
        return failed_quota_result(
            language::text("API error (HTTP " + std::to_string(answer.status) + "): " + answer.body,
                           "API 错误 (HTTP " + std::to_string(answer.status) + "): " + answer.body));
    auto body = json::parse(answer.body);
    if (!body)
        return failed_quota_result(language::text("Failed to parse response: " + body.error().to_string(),
                                                  "解析响应失败: " + body.error().to_string()));
    if (!body->is_object()) return plan_success({});
    if (const json::Value* base_resp = body->find("base_resp")) {
        long long code = -1;
        if (const json::Value* c = base_resp->find("status_code"); c && c->is_integer() && c->is_i64())
            code = c->as_i64();
        if (code != 0) {
            const json::Value* msg = base_resp->find("status_msg");
            std::string text = msg && msg->is_string() ? msg->as_string() : language::text("Unknown error", "未知错误");
            return failed_quota_result(language::text("API error (code " + std::to_string(code) + "): " + text,
                                                      "API 错误 (代码 " + std::to_string(code) + "): " + text));
        }
    }
    std::vector<subscription::QuotaTier> tiers;
    const json::Value* remains = body->find("model_remains");
    const json::Value* first = remains && remains->is_array() ? remains->at(0) : nullptr;
    if (first && first->is_object()) {
        auto window = [&](const char* total_key, const char* used_key, const char* end_key, const char* name) {
            auto num = [&](const char* key) {
                const json::Value* v = first->find(key);
                return v && v->is_number() ? v->as_f64() : 0.0;
            };
            double total = num(total_key), used = num(used_key);
            if (total <= 0) return;
            std::optional<std::string> reset;
            if (const json::Value* end = first->find(end_key); end && end->is_integer() && end->is_i64())
                reset = millis_to_rfc3339(end->as_i64());
            tiers.push_back({name, (total - used) / total * 100.0, reset});
        };
        window("current_interval_total_count", "current_interval_usage_count", "end_time", "five_hour");
        window("current_weekly_total_count", "current_weekly_usage_count", "weekly_end_time", "weekly_limit");
    }
    return plan_success(std::move(tiers));
}

namespace {

subscription::QuotaTier kimi_tier(const json::Value* detail, const char* name) {
    double limit = 1, remaining = 0;
    std::optional<std::string> reset;
    if (detail && detail->is_object()) {
        const json::Value* l = detail->find("limit");
        const json::Value* r = detail->find("remaining");
        limit = l ? json_number(*l).value_or(1) : 1;
        remaining = r ? json_number(*r).value_or(0) : 0;
        if (const json::Value* t = detail->find("resetTime")) reset = reset_time_text(*t);
    }
    double util = limit > 0 ? std::max(limit - remaining, 0.0) / limit * 100.0 : 0.0;
    return {name, util, reset};
}

} // namespace

subscription::SubscriptionQuota query_coding_plan_quota(const std::string& base_url, const std::string& api_key) {
    std::string key = trimmed(api_key);
    CodingPlanVendor vendor = detect_coding_plan_vendor(base_url);
    if (key.empty() || vendor == CodingPlanVendor::None) return subscription::not_found_quota("coding_plan");
    if (vendor == CodingPlanVendor::MiniMaxChina || vendor == CodingPlanVendor::MiniMaxGlobal)
        return query_minimax_quota(key, vendor == CodingPlanVendor::MiniMaxChina);
    VendorAnswer a;
    if (vendor == CodingPlanVendor::Kimi)
        a = ask(hosts::kimi().base + "/coding/v1/usages",
                {{"Authorization", "Bearer " + key}, {"Accept", "application/json"}});
    else
        a = ask(hosts::zai().base + "/api/monitor/usage/quota/limit",
                {{"Authorization", key}, {"Content-Type", "application/json"}, {"Accept-Language", "en-US,en"}});
    if (a.auth_failed) return auth_failed_quota(a.error);
    if (!a.body) return failed_quota_result(a.error);
    const json::Value& body = *a.body;
    if (vendor == CodingPlanVendor::Kimi) {
        std::vector<subscription::QuotaTier> tiers;
        if (body.is_object()) {
            if (const json::Value* limits = body.find("limits"); limits && limits->is_array())
                for (const auto& item : limits->as_array())
                    if (item.is_object() && item.find("detail"))
                        tiers.push_back(kimi_tier(item.find("detail"), "five_hour"));
            if (const json::Value* usage = body.find("usage")) tiers.push_back(kimi_tier(usage, "weekly_limit"));
        }
        return plan_success(std::move(tiers));
    }
    if (body.is_object())
        if (const json::Value* ok = body.find("success"); ok && ok->is_bool() && !ok->as_bool()) {
            const json::Value* msg = body.find("msg");
            const std::string why =
                msg && msg->is_string() ? msg->as_string() : language::text("Unknown error", "未知错误");
            return failed_quota_result(language::text("API error: " + why, "API 错误: " + why));
        }
    const json::Value* data = body.is_object() ? body.find("data") : nullptr;
    if (!data) return failed_quota_result(language::text("Missing 'data' field in response", "响应中缺少 'data' 字段"));
    std::vector<subscription::QuotaTier> tiers;
    std::optional<std::string> level;
    if (data->is_object()) {
        if (const json::Value* limits = data->find("limits"); limits && limits->is_array())
            for (const auto& item : limits->as_array()) {
                if (!item.is_object()) continue;
                const json::Value* type = item.find("type");
                if (!type || !type->is_string() || type->as_string() != "TOKENS_LIMIT") continue;
                const json::Value* pct = item.find("percentage");
                std::optional<std::string> reset;
                if (const json::Value* t = item.find("nextResetTime"); t && t->is_integer() && t->is_i64())
                    reset = millis_to_rfc3339(t->as_i64());
                tiers.push_back({"five_hour", pct && pct->is_number() ? pct->as_f64() : 0.0, reset});
            }
        if (const json::Value* l = data->find("level"); l && l->is_string()) level = l->as_string();
    }
    auto q = plan_success(std::move(tiers));
    q.credential_message = level;
    return q;
}

} // namespace coding_plan

namespace balance {

std::optional<BalanceVendor> detect_balance_vendor(const std::string& base_url) {
    std::string url = lower(base_url);
    if (contains(url, hosts::deepseek().match)) return BalanceVendor::DeepSeek;
    if (contains(url, hosts::stepfun_ai().match) || contains(url, hosts::stepfun_com().match))
        return BalanceVendor::StepFun;
    if (contains(url, hosts::siliconflow_cn().match)) return BalanceVendor::SiliconFlowChina;
    if (contains(url, hosts::siliconflow_global().match)) return BalanceVendor::SiliconFlowGlobal;
    if (contains(url, hosts::openrouter().match)) return BalanceVendor::OpenRouter;
    if (contains(url, hosts::novita().match)) return BalanceVendor::Novita;
    return std::nullopt;
}

namespace {

subscription::UsageResult failure(std::string error) {
    subscription::UsageResult r;
    r.error = std::move(error);
    return r;
}

double number_or(const json::Value* v, double fallback) {
    if (!v) return fallback;
    return coding_plan::json_number(*v).value_or(fallback);
}

} // namespace

subscription::UsageResult query_balance(const std::string& base_url, const std::string& api_key) {
    std::string key = trimmed(api_key);
    if (key.empty()) return failure(language::text("API key is empty", "API 密钥为空"));
    auto vendor = detect_balance_vendor(base_url);
    if (!vendor) return failure(language::text("Unknown balance provider", "未知的余额服务商"));
    std::string url;
    switch (*vendor) {
        case BalanceVendor::DeepSeek: url = hosts::deepseek().base + "/user/balance"; break;
        case BalanceVendor::StepFun: url = hosts::stepfun_com().base + "/v1/accounts"; break;
        case BalanceVendor::SiliconFlowChina: url = hosts::siliconflow_cn().base + "/v1/user/info"; break;
        case BalanceVendor::SiliconFlowGlobal: url = hosts::siliconflow_global().base + "/v1/user/info"; break;
        case BalanceVendor::OpenRouter: url = hosts::openrouter().base + "/api/v1/credits"; break;
        case BalanceVendor::Novita: url = hosts::novita().base + "/v3/user/balance"; break;
    }
    auto a = ask(url, {{"Authorization", "Bearer " + key}, {"Accept", "application/json"}});
    if (a.auth_failed) {
        auto r = failure(a.error);
        core::UsageData row;
        row.invalid_message = a.error;
        row.is_valid = false;
        r.data = std::vector<core::UsageData>{row};
        return r;
    }
    if (!a.body) return failure(a.error);
    const json::Value& body = *a.body;
    subscription::UsageResult r;
    r.success = true;
    std::vector<core::UsageData> rows;
    switch (*vendor) {
        case BalanceVendor::DeepSeek: {
            const json::Value* infos = body.is_object() ? body.find("balance_infos") : nullptr;
            if (!infos || !infos->is_array() || infos->as_array().empty()) return r;
            const json::Value* available = body.find("is_available");
            bool valid = !(available && available->is_bool() && !available->as_bool());
            for (const auto& info : infos->as_array()) {
                core::UsageData row;
                const json::Value* cur = info.find("currency");
                std::string currency = cur && cur->is_string() ? cur->as_string() : "CNY";
                row.plan_name = currency;
                row.unit = currency;
                if (const json::Value* total = info.find("total_balance"))
                    row.remaining = coding_plan::json_number(*total);
                row.is_valid = valid;
                if (!valid) row.invalid_message = language::text("Insufficient balance", "余额不足");
                rows.push_back(std::move(row));
            }
            break;
        }
        case BalanceVendor::StepFun: {
            core::UsageData row;
            row.plan_name = "StepFun";
            row.remaining = number_or(body.find("balance"), 0);
            row.unit = "CNY";
            row.is_valid = true;
            rows.push_back(row);
            break;
        }
        case BalanceVendor::SiliconFlowChina:
        case BalanceVendor::SiliconFlowGlobal: {
            const json::Value* data = body.is_object() ? body.find("data") : nullptr;
            if (!data) return failure(language::text("Missing 'data' field in response", "响应中缺少 'data' 字段"));
            core::UsageData row;
            row.plan_name = "SiliconFlow";
            row.remaining = number_or(data->find("totalBalance"), 0);
            row.unit = "CNY";
            row.is_valid = true;
            rows.push_back(row);
            break;
        }
        case BalanceVendor::OpenRouter: {
            const json::Value* src = body.is_object() && body.find("data") ? body.find("data") : &body;
            core::UsageData row;
            row.plan_name = "OpenRouter";
            double total = number_or(src->find("total_credits"), 0), used = number_or(src->find("total_usage"), 0);
            row.total = total;
            row.used = used;
            row.remaining = total - used;
            row.unit = "USD";
            row.is_valid = total - used > 0;
            if (!*row.is_valid) row.invalid_message = language::text("No credits remaining", "没有剩余额度");
            rows.push_back(row);
            break;
        }
        case BalanceVendor::Novita: {
            core::UsageData row;
            row.plan_name = "Novita AI";
            row.remaining = number_or(body.find("availableBalance"), 0) / 10000.0;
            row.unit = "USD";
            row.is_valid = *row.remaining > 0;
            if (!*row.is_valid) row.invalid_message = language::text("No balance remaining", "没有剩余余额");
            rows.push_back(row);
            break;
        }
    }
    r.data = std::move(rows);
    return r;
}

} // namespace balance

} // namespace brindle::services::subscription
