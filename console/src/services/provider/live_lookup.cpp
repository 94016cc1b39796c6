#include "services/provider/live_lookup.h"

#include "codex_config/codex_config.h"
#include "gemini_config/gemini_config.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "device_settings/claude_paths.h"
#include "services/provider/provider_settings.h"
#include "config_dir/config.h"
#include "file_layer/json_files.h"
#include "text/text.h"
#include "json/record.h"
#include "core/opencode.h"
#include "language/language.h"

namespace brindle::services::provider {

namespace fs = std::filesystem;

namespace {

core::CoreError missing(const char* key, const char* zh, const char* en) {
    return error::core_error_localized(key, zh, en);
}

} // namespace

error::Result<json::Value> read_live_config_value(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: {
            auto path = device_settings::get_claude_settings_path();
            if (!live_common::path_exists(path))
                return std::unexpected(
                    missing("claude.live.missing", "Claude Code 配置文件不存在", "Claude settings file is missing"));
            return file_layer::read_json_file(path);
        }
        case core::AppType::Codex: return codex_config::read_codex_live_settings();
        case core::AppType::Gemini: {
            if (!live_common::path_exists(gemini_config::get_gemini_env_path()))
                return std::unexpected(
                    missing("gemini.env.missing", "Gemini .env 文件不存在", "Gemini .env file not found"));
            auto env = gemini_config::read_gemini_env();
            if (!env) return std::unexpected(env.error());
            json::Value vars = *gemini_config::env_to_settings_json(*env).find("env");
            json::Value settings = json::Value(json::Object{});
            if (live_common::path_exists(gemini_config::get_gemini_settings_path())) {
                auto s = file_layer::read_json_file(gemini_config::get_gemini_settings_path());
                if (!s) return std::unexpected(s.error());
                settings = std::move(*s);
            }
            return json::Value::object({{"env", std::move(vars)}, {"config", std::move(settings)}});
        }
        case core::AppType::OpenCode:
            if (!live_common::path_exists(opencode_config::get_config_path()))
                return std::unexpected(missing("opencode.config.missing", "OpenCode 配置文件不存在",
                                               "OpenCode configuration file not found"));
            return opencode_config::read_config();
        case core::AppType::Hermes:
            if (!live_common::path_exists(hermes_config::get_hermes_config_path()))
                return std::unexpected(
                    missing("hermes.config.missing", "Hermes 配置文件不存在", "Hermes configuration file not found"));
            return hermes_config::read_config_json();
        case core::AppType::OpenClaw:
            if (!live_common::path_exists(openclaw_config::get_config_path()))
                return std::unexpected(missing("openclaw.config.missing", "OpenClaw 配置文件不存在",
                                               "OpenClaw configuration file not found"));
            return openclaw_config::read_config_value();
    }
    return json::Value();
}

namespace {

// The reader's text in the interface's language, with the file in front when
// the text does not name it.
std::string with_file(const fs::path& path, const core::CoreError& e) {
    std::string text = language::english_messages() ? e.to_english_string() : e.to_chinese_string();
    if (text.find(path.string()) != std::string::npos) return text;
    return path.string() + ": " + text;
}

// An additive tool's file as a whole, then each entry its record refuses.
void additive_entries(LiveFileProblems& out, const fs::path& path, error::Result<json::Object> (*entries)(),
                      error::Status (*check)(const json::Value&)) {
    if (!live_common::path_exists(path)) return;
    auto all = entries();
    if (!all) {
        out.file = with_file(path, all.error());
        return;
    }
    for (const auto& [id, value] : *all)
        if (auto ok = check(value); !ok)
            out.entries.push_back(
                path.string() + ": provider '" + id + "': " +
                (language::english_messages() ? ok.error().to_english_string() : ok.error().to_chinese_string()));
}

} // namespace

LiveFileProblems live_file_problems(core::AppType app) {
    LiveFileProblems out;
    auto refused = [&](const fs::path& path, const core::CoreError& e) { out.file = with_file(path, e); };
    switch (app) {
        case core::AppType::Claude:
        case core::AppType::Codex:
        case core::AppType::Gemini: {
            const fs::path path = app == core::AppType::Claude  ? device_settings::get_claude_settings_path()
                                  : app == core::AppType::Codex ? codex_config::get_codex_config_path()
                                                                : gemini_config::get_gemini_settings_path();
            if (!live_common::path_exists(path)) break;
            auto v = app == core::AppType::Codex ? codex_config::read_codex_live_settings()
                                                 : file_layer::read_json_file(path);
            if (!v) refused(path, v.error());
            break;
        }
        case core::AppType::OpenCode:
            additive_entries(out, opencode_config::get_config_path(), opencode_config::get_providers,
                             [](const json::Value& v) -> error::Status {
                                 auto rec = json::from_value<core::OpenCodeProviderConfig>(v);
                                 if (!rec) return std::unexpected(error::message_error(rec.error().to_string()));
                                 return {};
                             });
            break;
        case core::AppType::OpenClaw:
            additive_entries(out, openclaw_config::get_config_path(), openclaw_config::get_providers,
                             [](const json::Value& v) -> error::Status {
                                 auto rec = parse_openclaw_provider_settings(v);
                                 if (!rec) return std::unexpected(rec.error());
                                 return {};
                             });
            break;
        case core::AppType::Hermes: {
            const fs::path path = hermes_config::get_hermes_config_path();
            if (!live_common::path_exists(path)) break;
            auto doc = hermes_config::read_config_mapping();
            if (!doc) refused(path, doc.error());
            else
                for (const auto& name : hermes_config::repeated_custom_provider_names(*doc))
                    out.entries.push_back(path.string() + ": the later custom_providers entries named '" + name +
                                          "' (the name is repeated; brindle reads, writes and removes its first "
                                          "entry)");
            break;
        }
    }
    return out;
}

bool is_bare_provider(const core::Provider& p) {
    if (p.website_url || p.category || p.notes || p.icon || p.icon_color || p.created_at || p.sort_index) return false;
    if (p.meta) {
        const core::ProviderMeta& m = *p.meta;
        if (m.usage_script || m.common_config_enabled != false || m.codex_official || !m.custom_endpoints.empty() ||
            m.endpoint_auto_select || m.is_partner || m.partner_promotion_key || m.cost_multiplier ||
            m.pricing_model_source || m.limit_daily_usd || m.limit_monthly_usd || m.test_config || m.proxy_config ||
            m.api_format || m.prompt_cache_key || m.live_config_managed)
            return false;
    }
    return !p.in_failover_queue;
}

namespace live_merge {

error::Result<bool> provider_exists_in_live(core::AppType app, const std::string& id) {
    switch (app) {
        case core::AppType::OpenCode: {
            auto providers = opencode_config::get_providers();
            if (!providers) return std::unexpected(providers.error());
            return providers->contains(id);
        }
        case core::AppType::Hermes: {
            auto providers = hermes_config::read_custom_providers();
            if (!providers) return std::unexpected(providers.error());
            return providers->contains(id);
        }
        case core::AppType::OpenClaw: {
            auto providers = openclaw_config::get_providers();
            if (!providers) return std::unexpected(providers.error());
            const json::Value* v = providers->find(id);
            if (!v || text::is_blank(id)) return false;
            auto rec = parse_openclaw_provider_settings(*v);
            if (!rec || !require_openclaw_models(id, *rec)) return false;
            for (const auto& m : rec->models)
                if (text::is_blank(m.id)) return false;
            return true;
        }
        default: return false;
    }
}

} // namespace live_merge
} // namespace brindle::services::provider
