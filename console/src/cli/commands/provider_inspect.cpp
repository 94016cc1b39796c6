// provider speedtest / stream-check / fetch-models / quota, and the hand-over
// of provider usage-query. Each command reads the stored provider, refuses
// before any network access when something it needs is missing, and blocks
// on one service call.
#include "services/web_request/text.h"
#include "text/trimmed_or_none.h"
#include "cli/commands/provider_inspect.h"
#include "cli/ui/text.h"

#include <cctype>
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/prompt.h"
#include "cli/commands/provider_quota.h"
#include "cli/commands/provider_usage_query.h"
#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "services/codex_oauth/models.h"
#include "services/model_fetch/model_fetch.h"
#include "services/speedtest/speedtest.h"
#include "services/stream_check/service.h"
#include "services/subscription/format.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::provider_inspect {

namespace {

using ::brindle::text::trimmed;

namespace colors = ui::colors;
using base::i18n::tr;
namespace extract = services::stream_check::provider_extract;

void out(const std::string& line) {
    std::fputs(ui::clean_line(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

struct Loaded {
    app_state::AppStatePtr state;
    core::Provider provider;
};

error::Result<Loaded> load_provider(core::AppType app, const std::string& id) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    auto providers = database::dao::providers::get_all_providers(*(*state)->db, core::app_id(app));
    if (!providers) return std::unexpected(providers.error());
    const core::Provider* p = providers->find(id);
    if (!p) return std::unexpected(message(tr("Provider '" + id + "' not found", "未找到供应商 '" + id + "'")));
    return Loaded{*state, *p};
}

// ---- speedtest ----

error::Status speedtest(core::AppType app, const std::string& id) {
    auto loaded = load_provider(app, id);
    if (!loaded) return std::unexpected(loaded.error());
    auto url = api_url_for_display(loaded->provider, app);
    if (!url)
        return std::unexpected(
            message(tr("No API URL configured for provider '" + id + "'", "供应商 '" + id + "' 未配置 API 地址")));
    out(colors::info("Testing provider '" + loaded->provider.name + "'..."));
    out(colors::info("Endpoint: " + *url));
    out("");
    auto results = services::speedtest::test_endpoints({*url}, std::nullopt);
    if (!results) return std::unexpected(results.error());
    if (results->empty()) return {};
    const auto& r = results->front();
    auto table = ui::create_table();
    table.set_header({"Endpoint", "Latency", "Status"});
    std::string latency = r.latency ? std::to_string(*r.latency) + " ms" : (r.error ? "Failed" : "Timeout");
    table.add_row({r.url, latency, r.status ? std::to_string(*r.status) : "N/A"});
    // The rendered table ends with its own line break.
    std::fputs(table.render().c_str(), stdout);
    if (r.error) {
        out("");
        out(colors::error("Error: " + *r.error));
        out("");
    } else if (r.latency) {
        out("");
        out(colors::success("✓ Speedtest completed successfully"));
        out("");
    }
    return {};
}

// ---- stream-check ----

error::Status stream_check(core::AppType app, const std::string& id) {
    auto loaded = load_provider(app, id);
    if (!loaded) return std::unexpected(loaded.error());
    core::Provider provider = loaded->provider;
    auto config = database::dao::settings::get_stream_check_config(*loaded->state->db);
    if (!config) return std::unexpected(config.error());
    out(colors::info("Running stream check for '" + provider.name + "'..."));
    auto result = services::stream_check::service::check_with_retry(app, provider, *config);
    if (!result) return std::unexpected(result.error());
    // A check that cannot be recorded is still shown.
    (void)database::dao::usage::save_stream_check_log(*loaded->state->db, id, provider.name, core::app_id(app),
                                                      *result);
    out(colors::highlight("Stream Check"));
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "═";
    out(rule);
    for (const auto& line : stream_check_result_lines(provider.name, *result)) out(line);
    out("");
    if (result->success) out(colors::success("✓ Stream check completed successfully"));
    else out(colors::warning("Stream check finished with errors."));
    return {};
}

// ---- fetch-models ----

struct PlainFetch {
    std::string base_url;
    std::optional<std::string> api_key;
    services::model_fetch::ModelHeaderStyle style;
};

using Style = services::model_fetch::ModelHeaderStyle;

std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    if (!m || !m->is_string()) return std::nullopt;
    return m->as_string();
}

std::optional<std::string> non_blank(std::optional<std::string> v) {
    if (!v) return std::nullopt;
    std::string t = trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

error::Result<PlainFetch> stored_fetch(core::AppType app, const std::string& id, const core::Provider& p) {
    auto base = extract::extract_base_url(p, app);
    if (!base) return std::unexpected(base.error());
    std::string base_url(::brindle::text::trim_end(trimmed(*base), "/"));
    if (base_url.empty())
        return std::unexpected(
            message(tr("No API URL configured for provider '" + id + "'", "供应商 '" + id + "' 未配置 API 地址")));
    auto missing = [&] {
        return std::unexpected(
            message(tr("Missing API key for provider '" + id + "'", "供应商 '" + id + "' 缺少 API 密钥")));
    };
    const json::Value& s = p.settings_config;
    if (!s.is_object()) return missing();
    PlainFetch f{base_url, std::nullopt, Style::Bearer};
    switch (app) {
        case core::AppType::Claude: {
            f.api_key = non_blank(extract::extract_claude_api_key(p));
            if (base_url.find("openrouter.ai") != std::string::npos) {
                f.style = Style::Bearer;
            } else {
                auto mode = string_member(s, "auth_mode");
                if (!mode)
                    if (const json::Value* env = s.find("env")) mode = string_member(*env, "AUTH_MODE");
                f.style = mode == std::string("bearer_only") ? Style::Bearer : Style::Anthropic;
            }
            break;
        }
        case core::AppType::Codex: f.api_key = non_blank(extract::extract_codex_api_key(p)); break;
        case core::AppType::Gemini: {
            auto env = gemini_config::settings_json_to_env(s);
            for (auto name : {"GOOGLE_ACCESS_TOKEN", "GEMINI_ACCESS_TOKEN"}) {
                auto it = env.find(name);
                if (it == env.end()) continue;
                if (auto token = non_blank(it->second)) {
                    f.api_key = token;
                    f.style = Style::Bearer;
                    return f;
                }
                break;
            }
            std::optional<std::string> raw;
            for (auto name : {"GEMINI_API_KEY", "GOOGLE_API_KEY", "API_KEY"})
                if (auto it = env.find(name); it != env.end()) {
                    raw = it->second;
                    break;
                }
            auto key = non_blank(raw);
            if (!key) return missing();
            if (key->rfind(extract::kGoogleAccessTokenPrefix, 0) == 0) {
                f.api_key = key;
                f.style = Style::Bearer;
                return f;
            }
            if (auto parsed = json::parse(*key); parsed && parsed->is_object())
                if (auto token = non_blank(string_member(*parsed, "access_token"))) {
                    f.api_key = token;
                    f.style = Style::Bearer;
                    return f;
                }
            f.api_key = key;
            f.style = Style::Google;
            return f;
        }
        case core::AppType::OpenCode:
            if (const json::Value* options = s.find("options"))
                f.api_key = non_blank(string_member(*options, "apiKey"));
            break;
        case core::AppType::Hermes:
            f.api_key = non_blank(s.find("apiKey") ? string_member(s, "apiKey") : string_member(s, "api_key"));
            break;
        case core::AppType::OpenClaw: f.api_key = non_blank(string_member(s, "apiKey")); break;
    }
    if (!f.api_key) return missing();
    return f;
}

error::Status print_models(const std::vector<std::string>& models) {
    if (models.empty()) {
        out(colors::info("No models returned."));
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"#", "Model"});
    for (std::size_t i = 0; i < models.size(); ++i) table.add_row({std::to_string(i + 1), models[i]});
    // The rendered table ends with its own line break.
    std::fputs(table.render().c_str(), stdout);
    out("");
    out(colors::success("✓ Fetched " + std::to_string(models.size()) + " model(s)"));
    return {};
}

error::Status run_plain_fetch(const PlainFetch& f) {
    out(colors::info("Endpoint: " + f.base_url));
    out("");
    auto models = services::model_fetch::fetch_provider_models(f.base_url, f.api_key, f.style);
    if (!models) return std::unexpected(message(models.error()));
    return print_models(*models);
}

Style style_from_option(const std::string& text) {
    if (text == "anthropic") return Style::Anthropic;
    if (text == "google-api-key") return Style::Google;
    return Style::Bearer;
}

error::Status fetch_models(core::AppType app, const Matches& m) {
    if (auto id = m.get("id")) {
        auto loaded = load_provider(app, *id);
        if (!loaded) return std::unexpected(loaded.error());
        const core::Provider& p = loaded->provider;
        if (app == core::AppType::Claude && p.meta && p.meta->provider_type == std::string("codex_oauth")) {
            std::optional<std::string> account = p.meta->bound_account_id("codex_oauth");
            out(colors::info("Fetching models for '" + p.name + "'..."));
            out(colors::info("Endpoint: Codex OAuth managed account"));
            if (account && !trimmed(*account).empty()) out(colors::info("Account: " + trimmed(*account)));
            out("");
            auto models = services::codex_oauth::fetch_codex_models(account);
            if (!models) return std::unexpected(message(models.error()));
            std::vector<std::string> ids;
            for (const auto& model : *models) ids.push_back(model.id);
            return print_models(ids);
        }
        auto fetch = stored_fetch(app, *id, p);
        if (!fetch) return std::unexpected(fetch.error());
        out(colors::info("Fetching models for '" + p.name + "'..."));
        return run_plain_fetch(*fetch);
    }
    std::string base(::brindle::text::trim_end(trimmed(m.get_or("base_url", "")), "/"));
    if (base.empty())
        return std::unexpected(
            message(tr("No API URL configured for one-off model fetch", "一次性获取模型未配置 API 地址")));
    PlainFetch f{base, std::nullopt, Style::Bearer};
    // A key typed as "-" is read from standard input, so it stays out of the
    // process list and the shell history.
    if (auto given = m.get("api_key")) {
        auto secret = read_secret(given, "API key");
        if (!secret) return std::unexpected(secret.error());
        f.api_key = non_blank(*secret);
    }
    if (auto auth = m.get("auth")) f.style = style_from_option(*auth);
    else
        f.style = app == core::AppType::Claude   ? Style::Anthropic
                  : app == core::AppType::Gemini ? Style::Google
                                                 : Style::Bearer;
    out(colors::info("Fetching models from one-off config..."));
    return run_plain_fetch(f);
}

} // namespace

std::optional<std::string> api_url_for_display(const core::Provider& provider, core::AppType app) {
    auto url = extract::extract_base_url(provider, app);
    if (!url) return std::nullopt;
    return ::brindle::text::trimmed_or_none(::brindle::text::trim_end(trimmed(*url), "/"));
}

std::vector<std::string> stream_check_result_lines(const std::string& provider_name,
                                                   const database::dao::usage::StreamCheckResult& r) {
    using services::stream_check::HealthStatus;
    std::string status = r.status == HealthStatus::Operational ? tr("operational", "正常")
                         : r.status == HealthStatus::Degraded  ? tr("degraded", "降级")
                                                               : tr("failed", "失败");
    std::string model = trimmed(r.model_used).empty() ? "N/A" : r.model_used;
    namespace texts = base::i18n::texts;
    return {
        texts::provider_line(provider_name),
        texts::status_line(status),
        texts::time_line(r.response_time_ms ? std::to_string(*r.response_time_ms) + " ms" : "N/A"),
        texts::http_line(r.http_status ? std::to_string(*r.http_status) : std::string("N/A")),
        texts::model_line(model),
        texts::retries_line(std::to_string(r.retry_count)),
        texts::message_line(r.message),
    };
}

error::Status execute(const Matches& m, OptionalApp app_option) {
    const core::AppType app = app_option.value_or(core::AppType::Claude);
    const std::string word = m.word(1);
    const std::string id = m.get_or("id", "");
    if (word == "speedtest") return speedtest(app, id);
    if (word == "stream-check") return stream_check(app, id);
    if (word == "fetch-models") return fetch_models(app, m);
    if (word == "quota") return provider_quota::run_quota_command(app, id, m.flag("json"));
    if (word == "usage-query") return provider_usage_query::run(m, app);
    return not_built(m, "the provider inspection command `" + word + "`");
}

} // namespace brindle::cli::commands::provider_inspect
