#define TOML_EXCEPTIONS 1
#include "services/web_request/text.h"
#include "cli/commands/provider_quota.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "cli/ui/text.h"
#include "cli/base/i18n.h"
#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "json/writer.h"
#include "services/codex_oauth/manager.h"
#include "services/subscription/format.h"
#include "services/subscription/official.h"
#include "services/usage_script/usage.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"

namespace brindle::cli::commands::provider_quota {

namespace {

using ::brindle::text::trimmed;
using services::web_request::text::lower;

using base::i18n::tr;
namespace sub = services::subscription;

bool non_blank_string(const json::Value* v) {
    return v && v->is_string() && !trimmed(v->as_string()).empty();
}

bool is_official_category(const core::Provider& p) {
    return p.category && ::brindle::text::iequals_ascii(*p.category, "official");
}

// The Codex provider brings its own key or endpoint (then the official
// subscription is not what it uses).
bool codex_has_own_credentials(const core::Provider& p) {
    const json::Value& s = p.settings_config;
    if (!s.is_object()) return false;
    if (const json::Value* auth = s.find("auth"); auth && non_blank_string(auth->find("OPENAI_API_KEY"))) return true;
    const json::Value* config = s.find("config");
    if (!config || !config->is_string()) return false;
    return codex_config::effective_base_url(config->as_string()).has_value();
}

bool gemini_has_own_credentials(const core::Provider& p) {
    const json::Value& s = p.settings_config;
    const json::Value* env = s.is_object() ? s.find("env") : nullptr;
    if (!env || !env->is_object()) return false;
    if (non_blank_string(env->find("GEMINI_API_KEY"))) return true;
    for (auto key : {"GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "BASE_URL"})
        if (const json::Value* v = env->find(key)) return non_blank_string(v);
    return false;
}

} // namespace

json::Value to_json(const ProviderQuotaTarget& t) {
    json::Value kind;
    if (const auto* s = std::get_if<SubscriptionTool>(&t.kind))
        kind = json::Value::object({{"kind", "subscriptionTool"}, {"tool", s->tool}});
    else if (const auto* c = std::get_if<CodexOAuth>(&t.kind))
        kind = json::Value::object(
            {{"kind", "codexOAuth"}, {"account_id", c->account_id ? json::Value(*c->account_id) : json::Value()}});
    else kind = json::Value::object({{"kind", "usageScript"}});
    return json::Value::object({{"appType", std::string(core::app_id(t.app_type))},
                                {"providerId", t.provider_id},
                                {"providerName", t.provider_name},
                                {"kind", std::move(kind)}});
}

std::string quota_label(core::AppType app, const std::string& provider_id, const core::Provider& provider) {
    if (!trimmed(provider.name).empty()) return provider.name;
    if (app == core::AppType::OpenClaw) return provider_id;
    return provider.name;
}

std::optional<std::string> plan_name_label(const core::UsageData& entry) {
    if (!entry.plan_name) return std::nullopt;
    std::string t = trimmed(*entry.plan_name);
    if (t.empty() || ::brindle::text::iequals_ascii(t, "default")) return std::nullopt;
    return entry.plan_name;
}

std::optional<ProviderQuotaTarget> resolve_quota_target(core::AppType app, const std::string& provider_id,
                                                        const core::Provider& p) {
    ProviderQuotaTarget target{UsageScriptKind{}, provider_id, quota_label(app, provider_id, p), app};
    if (p.meta && p.meta->usage_script && p.meta->usage_script->enabled) return target;
    if (p.meta && p.meta->provider_type == std::string("codex_oauth")) {
        target.kind = CodexOAuth{p.meta->bound_account_id("codex_oauth")};
        return target;
    }
    auto subscription = [&](const char* tool) {
        target.kind = SubscriptionTool{tool};
        return std::optional(target);
    };
    switch (app) {
        case core::AppType::Claude:
            if (is_official_category(p)) return subscription("claude");
            return std::nullopt;
        case core::AppType::Codex:
            if ((p.meta && p.meta->codex_official == true) || is_official_category(p)) return subscription("codex");
            if ((p.website_url && ::brindle::text::iequals_ascii(*p.website_url, kChatGptCodexPage)) ||
                ::brindle::text::iequals_ascii(trimmed(p.name), "OpenAI Official"))
                return codex_has_own_credentials(p) ? std::nullopt : subscription("codex");
            return std::nullopt;
        case core::AppType::Gemini: {
            if (is_official_category(p) || (p.meta && p.meta->partner_promotion_key == std::string("google-official")))
                return subscription("gemini");
            bool page = false;
            if (p.website_url) {
                std::string site(::brindle::text::trim_end(*p.website_url, "/"));
                page = ::brindle::text::iequals_ascii(site, kGoogleAiDeveloperPage) ||
                       ::brindle::text::iequals_ascii(site, kGoogleAiStudioPage);
            }
            std::string name = lower(trimmed(p.name));
            if (page || name == "google official" || name == "google oauth" || name == "google")
                return gemini_has_own_credentials(p) ? std::nullopt : subscription("gemini");
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

std::expected<sub::ProviderUsageQuota, std::string> query_provider_quota(const ProviderQuotaTarget& target) {
    if (std::holds_alternative<UsageScriptKind>(target.kind)) {
        auto state = ::brindle::cli::startup::open_state_snapshot();
        if (!state) return std::unexpected(cli::base::i18n::error_for_ui(state.error()));
        auto result = services::usage_script::query_provider_usage(*(*state)->db, target.provider_id, target.app_type);
        if (!result) return std::unexpected(result.error());
        return sub::ProviderUsageQuota{std::move(*result)};
    }
    if (const auto* chatgpt = std::get_if<CodexOAuth>(&target.kind)) {
        auto manager = services::codex_oauth::get_codex_oauth_manager();
        std::optional<std::string> account =
            chatgpt->account_id ? chatgpt->account_id : manager->get_default_account_id();
        if (!account) return sub::ProviderUsageQuota{sub::not_found_quota("codex_oauth")};
        auto token = manager->get_valid_token_for_account(*account);
        if (!token)
            return sub::ProviderUsageQuota{sub::failed_quota(
                "codex_oauth", sub::CredentialStatus::Expired,
                tr("Codex OAuth token unavailable: ", "Codex OAuth 令牌不可用: ") + token.error().display())};

        return sub::ProviderUsageQuota{
            sub::query_chatgpt_usage(*token, *account, "codex_oauth",
                                     "Codex OAuth access token expired or rejected. Please re-login via brindle.")};
    }
    return sub::ProviderUsageQuota{sub::get_subscription_quota(std::get<SubscriptionTool>(target.kind).tool)};
}

} // namespace brindle::cli::commands::provider_quota

namespace brindle::cli::commands::provider_inspect {

namespace sub = services::subscription;

std::string usage_entry_summary(const core::UsageData& e) {
    using services::subscription::format_quota_number;
    std::string unit = e.unit.value_or("");
    std::string first;
    if (e.remaining && e.total && e.used)
        first = format_quota_number(*e.remaining) + " / " + format_quota_number(*e.total) + " " + unit + " left, " +
                format_quota_number(*e.used) + " used";
    else if (e.remaining && e.total)
        first = format_quota_number(*e.remaining) + " / " + format_quota_number(*e.total) + " " + unit + " left";
    else if (e.remaining) first = format_quota_number(*e.remaining) + " " + unit;
    else if (e.total && e.used)
        first = format_quota_number(*e.used) + " / " + format_quota_number(*e.total) + " " + unit + " used";
    else if (e.total) first = "total " + format_quota_number(*e.total) + " " + unit;
    else if (e.used) first = "used " + format_quota_number(*e.used) + " " + unit;
    else first = base::i18n::tr("ok", "已获取");
    std::vector<std::string> parts{::brindle::text::trimmed(first)};
    if (e.is_valid == false) parts.push_back(e.invalid_message.value_or(base::i18n::tr("query failed", "查询失败")));
    if (e.extra && !::brindle::text::trimmed(*e.extra).empty()) parts.push_back(::brindle::text::trimmed(*e.extra));
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? "  " : "") + parts[i];
    return line;
}

void push_error_line(std::vector<std::string>& lines, const std::optional<std::string>& text) {
    if (text && !::brindle::text::trimmed(*text).empty()) lines.push_back("Error: " + *text);
}

json::Value to_json(const UsageQueryOutcome& o) {
    return json::Value::object({
        {"app", o.app},
        {"providerId", o.provider_id},
        {"providerName", o.provider_name},
        {"target", o.target ? provider_quota::to_json(*o.target) : json::Value()},
        {"status", o.status},
        {"available", o.available},
        {"queriedAt", static_cast<long long>(o.queried_at)},
        {"result", o.result ? sub::to_json(*o.result) : json::Value()},
        {"error", o.error ? json::Value(*o.error) : json::Value()},
    });
}

UsageQueryOutcome build_usage_query_outcome(core::AppType app, const std::string& provider_id, const std::string& label,
                                            const provider_quota::ProviderQuotaTarget& target, std::int64_t queried_at,
                                            sub::ProviderUsageQuota result) {
    UsageQueryOutcome o{
        std::string(core::app_id(app)), provider_id, label, target, "", false, queried_at, std::nullopt, std::nullopt};
    if (const auto* q = std::get_if<sub::SubscriptionQuota>(&result.quota)) {
        using CS = sub::CredentialStatus;
        bool entries = !q->tiers.empty();
        if ((q->credential_status == CS::Valid || q->credential_status == CS::Expired) && q->success) {
            o.status = entries ? "ok" : "not_available";
        } else if (q->credential_status == CS::Valid) {
            o.status = "query_failed";
            o.error = q->error;
        } else if (q->credential_status == CS::Expired) {
            o.status = "login_expired";
            o.error = q->credential_message ? q->credential_message : q->error;
        } else if (q->credential_status == CS::NotFound) {
            o.status = "not_available";
        } else {
            o.status = "credential_parse_failed";
            o.error = q->credential_message ? q->credential_message : q->error;
        }
    } else {
        const auto& r = std::get<sub::UsageResult>(result.quota);
        if (!r.success) {
            o.status = "query_failed";
            o.error = r.error;
        } else {
            o.status = r.data && !r.data->empty() ? "ok" : "not_available";
        }
    }
    o.available = o.status == "ok";
    o.result = std::move(result);
    return o;
}

} // namespace brindle::cli::commands::provider_inspect

namespace brindle::cli::commands::provider_quota {

std::string tier_label(const std::string& name) {
    if (name == "five_hour") return tr("5h", "5小时");
    if (name == "seven_day") return tr("7d", "7天");
    if (name == "seven_day_opus") return tr("7d Opus", "7天 Opus");
    if (name == "seven_day_sonnet") return tr("7d Sonnet", "7天 Sonnet");
    if (name == "weekly_limit") return tr("weekly", "周额度");
    if (name == "premium") return "premium";
    if (name == "gemini_pro") return "Gemini Pro";
    if (name == "gemini_flash") return "Gemini Flash";
    if (name == "gemini_flash_lite") return "Gemini Flash Lite";
    std::string out = name;
    for (auto& c : out)
        if (c == '_') c = ' ';
    return out;
}

namespace {

std::string format_percent(double value) {
    double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    return fmt::format("{:.0f}%", clamped);
}

std::vector<std::string> text_lines(const commands::provider_inspect::UsageQueryOutcome& o, const std::string& id) {
    using commands::provider_inspect::push_error_line;
    using commands::provider_inspect::usage_entry_summary;
    std::vector<std::string> lines{"Provider: " + o.provider_name + " (" + id + ")", "Application: " + o.app};
    const std::string quota = tr("Quota", "额度") + ": ";
    const std::string not_available = tr("not available", "不可用");
    const std::string query_failed = tr("query failed", "查询失败");
    const std::string ok = tr("ok", "已获取");
    if (!o.result) {
        if (o.status == "query_failed") {
            lines.push_back(quota + query_failed);
            push_error_line(lines, o.error);
        } else {
            lines.push_back(quota + not_available);
        }
        return lines;
    }
    if (const auto* r = std::get_if<sub::UsageResult>(&o.result->quota)) {
        if (!r->success) {
            lines.push_back(quota + query_failed);
            push_error_line(lines, r->error);
        } else if (!r->data || r->data->empty()) {
            lines.push_back(quota + not_available);
        } else if (r->data->size() == 1 && !plan_name_label(r->data->front())) {
            lines.push_back(quota + usage_entry_summary(r->data->front()));
        } else {
            lines.push_back(quota + ok);
            for (std::size_t i = 0; i < r->data->size(); ++i) {
                const auto& entry = (*r->data)[i];
                std::string name = plan_name_label(entry).value_or("Usage " + std::to_string(i + 1));
                lines.push_back(name + ": " + usage_entry_summary(entry));
            }
        }
        return lines;
    }
    const auto& q = std::get<sub::SubscriptionQuota>(o.result->quota);
    using CS = sub::CredentialStatus;
    if (!q.success) {
        switch (q.credential_status) {
            case CS::Valid:
                lines.push_back(quota + query_failed);
                push_error_line(lines, q.credential_message);
                break;
            case CS::Expired:
                lines.push_back(quota + tr("login expired", "登录过期"));
                push_error_line(lines,
                                q.error && !::brindle::text::is_blank(*q.error) ? q.error : q.credential_message);
                break;
            case CS::NotFound: lines.push_back(quota + not_available); break;
            case CS::ParseError:
                lines.push_back(quota + tr("credential parse failed", "凭据解析失败"));
                push_error_line(lines,
                                q.error && !::brindle::text::is_blank(*q.error) ? q.error : q.credential_message);
                break;
        }
        return lines;
    }
    if (q.tiers.empty()) {
        lines.push_back(quota + not_available);
        return lines;
    }
    lines.push_back(quota + ok);
    if (q.queried_at) lines.push_back(tr("checked", "更新于") + ": " + std::to_string(*q.queried_at));
    for (const auto& tier : q.tiers) lines.push_back(tier_label(tier.name) + ": " + format_percent(tier.utilization));
    if (q.extra_usage && q.extra_usage->is_enabled) {
        std::vector<std::string> parts;
        if (q.extra_usage->used_credits) parts.push_back(fmt::format("{:.2f}", *q.extra_usage->used_credits));
        if (q.extra_usage->monthly_limit) parts.push_back(fmt::format("/ {:.2f}", *q.extra_usage->monthly_limit));
        if (q.extra_usage->currency) parts.push_back(*q.extra_usage->currency);
        if (q.extra_usage->utilization) parts.push_back("(" + format_percent(*q.extra_usage->utilization) + ")");
        if (!parts.empty()) {
            std::string value;
            for (std::size_t i = 0; i < parts.size(); ++i) value += (i ? " " : "") + parts[i];
            lines.push_back(tr("Extra usage", "额外用量") + ": " + value);
        }
    }
    return lines;
}

} // namespace

error::Status run_quota_command(core::AppType app, const std::string& id, bool json_output) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    auto providers = database::dao::providers::get_all_providers(*(*state)->db, core::app_id(app));
    if (!providers) return std::unexpected(providers.error());
    const core::Provider* provider = providers->find(id);
    if (!provider)
        return std::unexpected(
            core::CoreError::message("未找到供应商 '" + id + "'").in_english("Provider '" + id + "' not found"));
    std::string label = quota_label(app, id, *provider);
    auto target = resolve_quota_target(app, id, *provider);
    std::int64_t now = services::subscription::coding_plan::now_millis();
    commands::provider_inspect::UsageQueryOutcome outcome{
        std::string(core::app_id(app)), id, label, target, "not_available", false, now, std::nullopt, std::nullopt};
    if (target) {
        auto result = query_provider_quota(*target);
        if (result) {
            outcome =
                commands::provider_inspect::build_usage_query_outcome(app, id, label, *target, now, std::move(*result));
        } else {
            outcome.status = "query_failed";
            outcome.error = result.error();
        }
    }
    if (json_output) {
        std::string text = json::to_pretty_string(commands::provider_inspect::to_json(outcome));
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        return {};
    }
    // The lines quote what the service answered.
    for (const auto& line : text_lines(outcome, id)) {
        std::fputs(ui::clean_line(line).c_str(), stdout);
        std::fputc('\n', stdout);
    }
    return {};
}

} // namespace brindle::cli::commands::provider_quota
