#define TOML_EXCEPTIONS 1
#include "services/web_request/text.h"
#include "cli/commands/provider_usage_query.h"
#include "cli/ui/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/commands/prompt.h"
#include "cli/ui/colors.h"
#include "codex_config/codex_config.h"
#include "json/record.h"
#include "json/writer.h"
#include "proxy_transform/provider_adapters.h"
#include "services/provider/edit.h"
#include "services/subscription/hosts.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::provider_usage_query {

const char* const kGeneralTemplateCode = R"(({
  request: {
    url: "{{baseUrl}}/user/balance",
    method: "GET",
    headers: {
      "Authorization": "Bearer {{apiKey}}",
      "User-Agent": "brindle/1.0"
    }
  },
  extractor: function(response) {
    return {
      isValid: response.is_active || true,
      remaining: response.balance,
      unit: "USD"
    };
  }
}))";

const char* const kNewApiTemplateCode = R"(({
  request: {
    url: "{{baseUrl}}/api/user/self",
    method: "GET",
    headers: {
      "Content-Type": "application/json",
      "Authorization": "Bearer {{accessToken}}",
      "User-Agent": "brindle/1.0",
      "New-Api-User": "{{userId}}"
    },
  },
  extractor: function (response) {
    if (response.success && response.data) {
      return {
        planName: response.data.group || "Default Plan",
        remaining: response.data.quota / 500000,
        used: response.data.used_quota / 500000,
        total: (response.data.quota + response.data.used_quota) / 500000,
        unit: "USD",
      };
    }
    return {
      isValid: false,
      invalidMessage: response.message || "Query failed"
    };
  },
}))";

const char* const kDefaultCustomScript = R"(({
  request: {
    url: "",
    method: "GET",
    headers: {}
  },
  extractor: function(response) {
    return {
      remaining: 0,
      unit: "USD"
    };
  }
}))";

namespace {

using ::brindle::text::trimmed;
using services::web_request::text::lower;

namespace colors = ui::colors;

void out(const std::string& line) {
    std::fputs(ui::clean_line(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

bool non_empty(const std::optional<std::string>& s) {
    return s && !s->empty();
}

const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

std::string text_of(const json::Value* v) {
    return v && v->is_string() ? v->as_string() : std::string{};
}

const json::Value* first_present(const json::Value& v, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (const json::Value* m = member(v, key)) return m;
    return nullptr;
}

// The Codex config text's `base_url`: with `top_level_first` the top-level one,
// else the active model provider's; without it only the provider's.
std::string codex_config_base_url(const json::Value& settings, bool top_level_first) {
    const json::Value* config = member(settings, "config");
    if (!config || !config->is_string()) return {};
    auto url = top_level_first ? codex_config::effective_base_url(config->as_string())
                               : codex_config::extract_base_url(config->as_string());
    return url.value_or(std::string{});
}

// Base URL and key shown in the custom template's header.
std::pair<std::string, std::string> header_values(core::AppType app, const core::Provider& p) {
    const json::Value& s = p.settings_config;
    const json::Value* env = member(s, "env");
    auto env_text = [&](const char* key) { return env ? text_of(member(*env, key)) : std::string{}; };
    switch (app) {
        case core::AppType::Claude:
            if (p.meta && p.meta->provider_type == std::string("codex_oauth"))
                return {std::string(brindle::proxy_transform::kChatGptCodexBaseUrl), ""};
            return {env_text("ANTHROPIC_BASE_URL"), env_text("ANTHROPIC_AUTH_TOKEN")};
        case core::AppType::Codex: {
            const json::Value* auth = member(s, "auth");
            return {codex_config_base_url(s, false), auth ? text_of(member(*auth, "OPENAI_API_KEY")) : std::string{}};
        }
        case core::AppType::Gemini: {
            const json::Value* base =
                env ? first_present(*env, {"GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL"}) : nullptr;
            return {text_of(base), env_text("GEMINI_API_KEY")};
        }
        case core::AppType::OpenCode: {
            const json::Value* options = member(s, "options");
            return {options ? text_of(member(*options, "baseURL")) : "",
                    options ? text_of(member(*options, "apiKey")) : ""};
        }
        case core::AppType::Hermes:
            return {text_of(first_present(s, {"base_url", "baseUrl", "baseURL", "endpoint"})),
                    text_of(first_present(s, {"api_key", "apiKey", "auth_token"}))};
        case core::AppType::OpenClaw: return {text_of(member(s, "baseUrl")), text_of(member(s, "apiKey"))};
    }
    return {};
}

std::string custom_template_code(core::AppType app, const core::Provider& p) {
    auto [base, key] = header_values(app, p);
    std::string masked = key.empty() ? std::string{} : mask_key(key);
    return "// 支持的变量\n// {{baseUrl}}\n// =\n// " + base + "\n// {{apiKey}}\n// =\n// " + masked + "\n\n" +
           kDefaultCustomScript;
}

std::string template_code(const std::string& id, core::AppType app, const core::Provider& p) {
    if (id == "general") return kGeneralTemplateCode;
    if (id == "newapi") return kNewApiTemplateCode;
    if (id == "custom") return custom_template_code(app, p);
    return {};
}

struct Loaded {
    app_state::AppStatePtr state;
    core::Provider provider;
};

error::Result<Loaded> load(core::AppType app, const std::string& id) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    core::MultiAppConfig config = (*state)->config();
    const core::ProviderManager* manager = config.find_manager(app);
    if (!manager)
        return std::unexpected(core::CoreError::message(std::string(core::app_id(app)) + " 配置不存在")
                                   .in_english(std::string(core::app_id(app)) + " config not found"));
    const core::Provider* p = manager->providers.find(id);
    if (!p)
        return std::unexpected(
            error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));
    return Loaded{*state, *p};
}

error::Status save(Loaded& loaded, core::AppType app) {
    auto saved = services::provider::update_provider(*loaded.state, app, loaded.provider,
                                                     services::provider::LiveConflictPolicy::keep_local());
    if (!saved) return std::unexpected(saved.error());
    return {};
}

error::Status show(core::AppType app, const std::string& id, bool as_json) {
    auto loaded = load(app, id);
    if (!loaded) return std::unexpected(loaded.error());
    const core::Provider& p = loaded->provider;
    const core::UsageScript* script = p.meta && p.meta->usage_script ? &*p.meta->usage_script : nullptr;
    if (as_json) {
        if (!script) {
            out("null");
            return {};
        }
        // Keys leave the program masked, in JSON as on screen.
        core::UsageScript shown = *script;
        if (non_empty(shown.api_key)) shown.api_key = mask_key(*shown.api_key);
        if (non_empty(shown.access_token)) shown.access_token = mask_key(*shown.access_token);
        out(json::to_pretty_string(json::to_value(shown)));
        return {};
    }
    if (!script) {
        out(colors::info("Usage Query: not configured"));
        return {};
    }
    out("Usage Query");
    out("  Provider: " + id);
    out(std::string("  Enabled: ") + (script->enabled ? "true" : "false"));
    out("  Language: " + script->language);
    out("  Template: " + script_template(*script, p));
    out("  Timeout: " + std::to_string(script->timeout.value_or(10)));
    out("  Auto Query Interval: " + std::to_string(script->auto_query_interval.value_or(5)));
    if (non_empty(script->api_key)) out("  API Key: " + mask_key(*script->api_key));
    if (non_empty(script->base_url)) out("  Base URL: " + *script->base_url);
    if (non_empty(script->access_token)) out("  Access Token: " + mask_key(*script->access_token));
    if (non_empty(script->user_id)) out("  User ID: " + *script->user_id);
    if (non_empty(script->coding_plan_provider)) out("  Coding Plan Provider: " + *script->coding_plan_provider);
    out(std::string("  Code: ") + (script->code.empty() ? "<empty>" : "set"));
    return {};
}

// A given option trimmed and stored; blank clears; not given keeps.
void apply_text(std::optional<std::string>& field, const std::optional<std::string>& given) {
    if (!given) return;
    std::string t = trimmed(*given);
    if (t.empty()) field.reset();
    else field = t;
}

error::Status set(core::AppType app, const Matches& m) {
    const std::string id = m.get_or("id", "");
    // Secrets typed as "-" come from standard input rather than the command line.
    std::optional<std::string> api_key = m.get("api_key"), access_token = m.get("access_token");
    if (api_key) {
        auto secret = read_secret(api_key, "API key");
        if (!secret) return std::unexpected(secret.error());
        api_key = secret->value_or("");
    }
    if (access_token) {
        auto secret = read_secret(access_token, "Access token");
        if (!secret) return std::unexpected(secret.error());
        access_token = secret->value_or("");
    }
    auto loaded = load(app, id);
    if (!loaded) return std::unexpected(loaded.error());
    core::Provider& p = loaded->provider;
    std::string tmpl;
    core::UsageScript script;
    if (p.meta && p.meta->usage_script) {
        script = *p.meta->usage_script;
        tmpl = script_template(script, p);
    } else {
        tmpl = detected_template(p);
        script.enabled = false;
        script.language = "javascript";
        script.timeout = 10;
        script.auto_query_interval = 5;
        script.code = template_code(tmpl, app, p);
    }
    if (m.flag("enabled")) script.enabled = true;
    else if (m.flag("disabled")) script.enabled = false;
    if (auto given = m.get("template")) {
        tmpl = *given;
        script.code = m.get("code") ? *m.get("code") : template_code(tmpl, app, p);
    } else if (auto code = m.get("code")) {
        script.code = *code;
    }
    if (auto timeout = m.get("timeout")) script.timeout = std::stoull(*timeout);
    else if (!script.timeout) script.timeout = 10;
    if (auto interval = m.get("auto_query_interval"))
        script.auto_query_interval = std::min<unsigned long long>(std::stoull(*interval), 1440);
    else if (!script.auto_query_interval) script.auto_query_interval = 5;
    script.language = "javascript";
    script.template_type = tmpl;
    if (tmpl == "custom" || tmpl == "balance") {
        script.api_key.reset();
        script.base_url.reset();
        script.access_token.reset();
        script.user_id.reset();
        script.coding_plan_provider.reset();
    } else if (tmpl == "general") {
        apply_text(script.api_key, api_key);
        apply_text(script.base_url, m.get("base_url"));
        script.access_token.reset();
        script.user_id.reset();
        script.coding_plan_provider.reset();
    } else if (tmpl == "newapi") {
        apply_text(script.base_url, m.get("base_url"));
        apply_text(script.access_token, access_token);
        apply_text(script.user_id, m.get("user_id"));
        script.api_key.reset();
        script.coding_plan_provider.reset();
    }
    if (script.enabled && tmpl != "balance" && tmpl != "token_plan" && tmpl != "github_copilot") {
        if (trimmed(script.code).empty())
            return std::unexpected(core::CoreError::invalid_input("启用时用量查询脚本不能为空")
                                       .in_english("Usage Query script cannot be empty when enabled"));
        if (script.code.find("return") == std::string::npos)
            return std::unexpected(core::CoreError::invalid_input("启用时用量查询脚本必须包含 return 语句")
                                       .in_english("Usage Query script must contain a return statement when enabled"));
    }
    if (!p.meta) p.meta = core::ProviderMeta{};
    p.meta->usage_script = std::move(script);
    if (auto ok = save(*loaded, app); !ok) return ok;
    out(colors::success("✓ Usage Query configuration updated"));
    return {};
}

error::Status clear(core::AppType app, const std::string& id) {
    auto loaded = load(app, id);
    if (!loaded) return std::unexpected(loaded.error());
    if (loaded->provider.meta) loaded->provider.meta->usage_script.reset();
    if (auto ok = save(*loaded, app); !ok) return ok;
    out(colors::success("✓ Usage Query configuration cleared"));
    return {};
}

} // namespace

std::string mask_key(const std::string& key) {
    if (key.size() > 8) return key.substr(0, 4) + "..." + key.substr(key.size() - 4);
    return "***";
}

std::string detected_template(const core::Provider& p) {
    const json::Value& s = p.settings_config;
    std::string base;
    const json::Value* env = member(s, "env");
    if (const json::Value* v = env ? member(*env, "ANTHROPIC_BASE_URL") : nullptr; v && v->is_string()) {
        base = v->as_string();
    } else if (const json::Value* g = env ? member(*env, "GOOGLE_GEMINI_BASE_URL") : nullptr) {
        base = text_of(g);
    } else if (const json::Value* g2 = env ? member(*env, "GEMINI_BASE_URL") : nullptr; g2 && g2->is_string()) {
        base = g2->as_string();
    } else if (const json::Value* top = first_present(s, {"base_url", "baseUrl", "baseURL", "endpoint"});
               top && top->is_string()) {
        base = top->as_string();
    } else if (const json::Value* options = member(s, "options");
               options && member(*options, "baseURL") && member(*options, "baseURL")->is_string()) {
        base = member(*options, "baseURL")->as_string();
    } else {
        base = codex_config_base_url(s, true);
    }
    base = lower(base);
    namespace hosts = services::subscription::hosts;
    for (const auto& host :
         {hosts::deepseek().match, hosts::stepfun_ai().match, hosts::stepfun_com().match, hosts::siliconflow_cn().match,
          hosts::siliconflow_global().match, hosts::openrouter().match, hosts::novita().match})
        if (!host.empty() && base.find(lower(host)) != std::string::npos) return "balance";
    return "general";
}

std::string script_template(const core::UsageScript& script, const core::Provider& provider) {
    if (script.template_type && !trimmed(*script.template_type).empty()) return trimmed(*script.template_type);
    if (non_empty(script.access_token) || non_empty(script.user_id)) return "newapi";
    if (non_empty(script.api_key) || non_empty(script.base_url)) return "general";
    return detected_template(provider);
}

error::Status run(const Matches& m, core::AppType app) {
    const std::string word = m.word(2);
    const std::string id = m.get_or("id", "");
    if (word == "show") return show(app, id, m.flag("json"));
    if (word == "set") return set(app, m);
    if (word == "clear") return clear(app, id);
    return not_built(m, "the usage-query subcommand `" + word + "`");
}

} // namespace brindle::cli::commands::provider_usage_query
