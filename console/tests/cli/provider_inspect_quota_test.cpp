// Quota targets, quota outcomes and usage-entry summaries of the provider
// inspection helpers (pure functions of the records).
#include <gtest/gtest.h>

#include "cli/commands/provider_inspect.h"
#include "cli/commands/provider_quota.h"
#include "cli/commands/provider_usage_query.h"
#include "json/reader.h"

namespace {

using namespace brindle;
using namespace brindle::cli;
using namespace brindle::cli::commands;
namespace sub = brindle::services::subscription;

core::Provider provider(std::string name, const std::string& settings,
                        std::optional<std::string> category = std::nullopt,
                        std::optional<std::string> website = std::nullopt) {
    core::Provider p;
    p.id = "id";
    p.name = std::move(name);
    p.settings_config = *json::parse(settings);
    p.category = std::move(category);
    p.website_url = std::move(website);
    return p;
}

std::string kind_of(const std::optional<provider_quota::ProviderQuotaTarget>& t) {
    if (!t) return "none";
    if (auto* s = std::get_if<provider_quota::SubscriptionTool>(&t->kind)) return "subscription:" + s->tool;
    if (auto* c = std::get_if<provider_quota::CodexOAuth>(&t->kind)) return "codexOAuth:" + c->account_id.value_or("-");
    return "usageScript";
}

TEST(QuotaTarget, DecidedByScriptSignInOrOfficialProvider) {
    core::Provider scripted_oauth = provider("x", "{}");
    scripted_oauth.meta = core::ProviderMeta{};
    scripted_oauth.meta->provider_type = "codex_oauth";
    scripted_oauth.meta->usage_script = core::UsageScript{};
    scripted_oauth.meta->usage_script->enabled = true;
    core::Provider oauth = scripted_oauth;
    oauth.meta->usage_script->enabled = false;
    oauth.meta->auth_binding =
        core::AuthBinding{core::AuthBindingSource::ManagedAccount, std::string("codex_oauth"), std::string("acc")};

    struct Case {
        core::AppType app;
        core::Provider p;
        std::string expected;
    } cases[] = {
        {core::AppType::Claude, scripted_oauth, "usageScript"},
        {core::AppType::Claude, oauth, "codexOAuth:acc"},
        {core::AppType::Claude, provider("c", "{}", "OFFICIAL"), "subscription:claude"},
        {core::AppType::Claude, provider("c", "{}"), "none"},
        {core::AppType::Codex, provider("openai official", R"({"auth":{"OPENAI_API_KEY":"k"}})"), "none"},
        {core::AppType::Codex,
         provider(" OpenAI Official ", R"({"auth":{"OPENAI_API_KEY":" "},"config":"model = \"m\""})"),
         "subscription:codex"},
        {core::AppType::Codex,
         provider("x",
                  "{\"config\":\"model_provider = \\\"p\\\"\\n[model_providers.p]\\nbase_url = \\\"https://h\\\"\"}",
                  std::nullopt, std::string("https://chatgpt.com/codex")),
         "none"},
        {core::AppType::Codex,
         provider("x", R"({"config":"not [toml"})", std::nullopt, std::string("https://chatgpt.com/codex")),
         "subscription:codex"},
        {core::AppType::Gemini,
         provider("x", R"({"env":{}})", std::nullopt, std::string("https://aistudio.google.com/")),
         "subscription:gemini"},
        {core::AppType::Gemini,
         provider("Google", R"({"env":{"GOOGLE_GEMINI_BASE_URL":" ","GEMINI_BASE_URL":"https://g"}})"),
         "subscription:gemini"},
        {core::AppType::Gemini, provider("Google", R"({"env":{"GEMINI_API_KEY":"k"}})"), "none"},
        {core::AppType::OpenCode, provider("x", "{}", "official"), "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kind_of(provider_quota::resolve_quota_target(c.app, "id", c.p)), c.expected) << c.p.name;
}

TEST(QuotaTarget, LabelsAndTheirJson) {
    EXPECT_EQ(provider_quota::quota_label(core::AppType::OpenClaw, "oc-id", provider("  ", "{}")), "oc-id");
    EXPECT_EQ(provider_quota::quota_label(core::AppType::Claude, "c-id", provider("  ", "{}")), "  ");
    core::UsageData e;
    e.plan_name = " Default ";
    EXPECT_FALSE(provider_quota::plan_name_label(e).has_value());
    e.plan_name = "Pro";
    EXPECT_EQ(provider_quota::plan_name_label(e), "Pro");

    provider_quota::ProviderQuotaTarget t{provider_quota::CodexOAuth{}, "p", "P", core::AppType::Claude};
    EXPECT_EQ(
        json::to_string(provider_quota::to_json(t)),
        R"({"appType":"claude","providerId":"p","providerName":"P","kind":{"kind":"codexOAuth","account_id":null}})");
    t.kind = provider_quota::UsageScriptKind{};
    EXPECT_EQ(json::to_string(*provider_quota::to_json(t).find("kind")), R"({"kind":"usageScript"})");
}

TEST(QuotaOutcome, StatusOfEachKindOfResult) {
    using commands::provider_inspect::build_usage_query_outcome;
    provider_quota::ProviderQuotaTarget target{provider_quota::SubscriptionTool{"claude"}, "p", "P",
                                               core::AppType::Claude};
    auto quota = [](sub::CredentialStatus status, bool success, int tiers, std::optional<std::string> message,
                    std::optional<std::string> error) {
        sub::SubscriptionQuota q;
        q.tool = "claude";
        q.credential_status = status;
        q.success = success;
        for (int i = 0; i < tiers; ++i) q.tiers.push_back({"five_hour", 1.0, std::nullopt});
        q.credential_message = std::move(message);
        q.error = std::move(error);
        return sub::ProviderUsageQuota{q};
    };
    using CS = sub::CredentialStatus;
    struct Case {
        sub::ProviderUsageQuota result;
        std::string status;
        std::optional<std::string> error;
    } cases[] = {
        {quota(CS::Expired, true, 2, std::nullopt, std::nullopt), "ok", std::nullopt},
        {quota(CS::Valid, true, 0, std::nullopt, std::nullopt), "not_available", std::nullopt},
        {quota(CS::Valid, false, 0, std::string("m"), std::string("e")), "query_failed", std::string("e")},
        {quota(CS::Expired, false, 0, std::string("m"), std::string("e")), "login_expired", std::string("m")},
        {quota(CS::Expired, false, 0, std::nullopt, std::string("e")), "login_expired", std::string("e")},
        {quota(CS::NotFound, false, 0, std::nullopt, std::nullopt), "not_available", std::nullopt},
        {quota(CS::ParseError, false, 0, std::string("bad"), std::nullopt), "credential_parse_failed",
         std::string("bad")},
        {sub::ProviderUsageQuota{sub::UsageResult{false, std::nullopt, std::string("x")}}, "query_failed",
         std::string("x")},
        {sub::ProviderUsageQuota{sub::UsageResult{true, std::vector<core::UsageData>{}, std::nullopt}}, "not_available",
         std::nullopt},
        {sub::ProviderUsageQuota{sub::UsageResult{true, std::vector<core::UsageData>{core::UsageData{}}, std::nullopt}},
         "ok", std::nullopt},
    };
    for (const auto& c : cases) {
        auto o = build_usage_query_outcome(core::AppType::Claude, "p", "P", target, 7, c.result);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.available, c.status == "ok");
        EXPECT_EQ(o.error, c.error) << c.status;
    }
}

TEST(UsageEntrySummary, ReadsWhicheverFiguresArePresent) {
    auto entry = [](std::optional<double> remaining, std::optional<double> total, std::optional<double> used,
                    std::optional<std::string> unit) {
        core::UsageData e;
        e.remaining = remaining;
        e.total = total;
        e.used = used;
        e.unit = std::move(unit);
        return e;
    };
    using commands::provider_inspect::usage_entry_summary;
    EXPECT_EQ(usage_entry_summary(entry(12.5, 50, 37.5, std::nullopt)), "12.50 / 50  left, 37.50 used");
    EXPECT_EQ(usage_entry_summary(entry(3, 10, std::nullopt, "USD")), "3 / 10 USD left");
    EXPECT_EQ(usage_entry_summary(entry(3, std::nullopt, 1, "USD")), "3 USD");
    EXPECT_EQ(usage_entry_summary(entry(std::nullopt, 10, 4, "%")), "4 / 10 % used");
    EXPECT_EQ(usage_entry_summary(entry(std::nullopt, 10, std::nullopt, std::nullopt)), "total 10");
    core::UsageData invalid;
    invalid.is_valid = false;
    invalid.extra = "  reset soon ";
    EXPECT_EQ(usage_entry_summary(invalid), "ok  query failed  reset soon");

    std::vector<std::string> lines;
    commands::provider_inspect::push_error_line(lines, std::string("  "));
    commands::provider_inspect::push_error_line(lines, std::string(" boom"));
    EXPECT_EQ(lines, std::vector<std::string>{"Error:  boom"});
}

TEST(UsageQueryTemplates, StoredScriptsAndDetectedVendors) {
    using commands::provider_usage_query::detected_template;
    using commands::provider_usage_query::script_template;
    auto p = provider("x", R"({"env":{"ANTHROPIC_BASE_URL":"https://API.DeepSeek.com/anthropic"}})");
    EXPECT_EQ(detected_template(p), "balance");
    EXPECT_EQ(detected_template(provider("x", R"({"options":{"baseURL":"https://example.com"}})")), "general");
    core::UsageScript s;
    s.user_id = "u";
    EXPECT_EQ(script_template(s, p), "newapi");
    s.template_type = " token_plan ";
    EXPECT_EQ(script_template(s, p), "token_plan");
    EXPECT_EQ(script_template(core::UsageScript{}, p), "balance");
    EXPECT_EQ(commands::provider_usage_query::mask_key("12345678"), "***");
    EXPECT_EQ(commands::provider_usage_query::mask_key("123456789"), "1234...6789");
}

TEST(StreamCheckLines, SevenLinesWithNotApplicableGaps) {
    core::StreamCheckResult r;
    r.status = core::StreamCheckStatus::Failed;
    r.message = "Request timeout";
    r.retry_count = 2;
    r.model_used = " ";
    auto lines = commands::provider_inspect::stream_check_result_lines("P", r);
    std::vector<std::string> expected{
        "Provider: P", "Status:  failed",         "Time:    N/A", "HTTP:    N/A", "Model:   N/A",
        "Retries: 2",  "Message: Request timeout"};
    EXPECT_EQ(lines, expected);
}

} // namespace
