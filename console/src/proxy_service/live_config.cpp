#include "proxy_service/live_config.h"

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <filesystem>

#include "codex_config/codex_config.h"
#include "database/dao/provider_store.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "gemini_config/gemini_config.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "proxy_service/codex_takeover.h"
#include "proxy_service/runtime_sessions.h"
#include "services/provider/live.h"
#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "file_layer/files.h"
#include "file_layer/json_files.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "text/text.h"
#include "text/trimmed_or_none.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kClaudeCredentialKeys = {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY",
                                                                   "OPENROUTER_API_KEY", "OPENAI_API_KEY"};
constexpr std::array<std::string_view, 9> kClaudeModelKeys = {"ANTHROPIC_MODEL",
                                                              "ANTHROPIC_REASONING_MODEL",
                                                              "ANTHROPIC_DEFAULT_HAIKU_MODEL",
                                                              "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
                                                              "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                                              "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
                                                              "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                                              "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
                                                              "ANTHROPIC_SMALL_FAST_MODEL"};

struct ModelSlot {
    std::string_view key;
    std::string_view standard_id;
    bool allows_1m;
    std::array<std::string_view, 3> sources;
};
constexpr std::array<ModelSlot, 3> kModelSlots = {{
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL",
     "claude-haiku-4-5",
     false,
     {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "ANTHROPIC_MODEL"}},
    {"ANTHROPIC_DEFAULT_SONNET_MODEL",
     "claude-sonnet-4-6",
     true,
     {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL"}},
    {"ANTHROPIC_DEFAULT_OPUS_MODEL",
     "claude-opus-4-8",
     true,
     {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL"}},
}};

// The trimmed value of a string member that is not blank.
std::optional<std::string> present(const json::Value& env, std::string_view key) {
    const json::Value* v = env.is_object() ? env.find(key) : nullptr;
    if (!v || !v->is_string()) return std::nullopt;
    return text::trimmed_or_none(v->as_string());
}

bool ends_with_1m_marker(std::string_view name) {
    std::string t(text::trim_end(name, text::kLineSpace));
    if (t.size() < 4) return false;
    std::string tail = t.substr(t.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == "[1m]";
}

bool is_exact_placeholder(const json::Value* v) {
    return v && v->is_string() && v->as_string() == kProxyPlaceholder;
}

json::Value& ensure_object(json::Value& parent, std::string_view key) {
    json::Value& m = parent[key];
    if (!m.is_object()) m = json::Value(json::Object{});
    return m;
}

Expected<json::Value> read_claude_live() {
    fs::path path = device_settings::get_claude_settings_path();
    // One look through the file layer: a link loop, a pipe or an unreadable
    // file is said naming the file, and nothing here throws.
    auto text = file_layer::read_text_file(path);
    if (!text) return std::unexpected(language::shown_text(text.error()));
    if (!*text) {
        if (file_layer::dangling_link_target(path))
            return std::unexpected(language::shown_text(file_layer::missing_file_error(path)));
        return std::unexpected(language::text("Claude settings.json does not exist", "Claude settings.json 不存在"));
    }
    auto v = file_layer::read_json_file(path);
    if (!v)
        return std::unexpected(language::text("read Claude settings.json failed: " + language::shown_text(v.error()),
                                              "读取 Claude settings.json 失败: " + language::shown_text(v.error())));
    if (!v->is_object())
        return std::unexpected(
            language::text("Claude settings.json root must be an object", "Claude settings.json 的根必须是对象"));
    return std::move(*v);
}

Expected<json::Value> read_gemini_live() {
    std::error_code ec;
    const fs::path env_path = gemini_config::get_gemini_env_path();
    if (fs::symlink_status(env_path, ec).type() == fs::file_type::not_found)
        return std::unexpected(language::text("Gemini .env does not exist", "Gemini .env 不存在"));
    if (auto text = file_layer::read_text_file(env_path); !text)
        return std::unexpected(language::shown_text(text.error()));
    else if (!*text)
        return std::unexpected(file_layer::dangling_link_target(env_path)
                                   ? language::shown_text(file_layer::missing_file_error(env_path))
                                   : language::text("Gemini .env does not exist", "Gemini .env 不存在"));
    auto env = gemini_config::read_gemini_env();
    if (!env)
        return std::unexpected(language::text("read Gemini .env failed: " + language::shown_text(env.error()),
                                              "读取 Gemini .env 失败: " + language::shown_text(env.error())));
    json::Value v = gemini_config::env_to_settings_json(*env);
    // Only the variables belong to the live value.
    return json::Value::object({{"env", v.find("env") ? *v.find("env") : json::Value(json::Object{})}});
}

Expected<> write_gemini_live(const json::Value& value) {
    gemini_config::EnvMap env;
    const json::Value* e = value.is_object() ? value.find("env") : nullptr;
    if (e && e->is_object()) {
        for (const auto& [k, v] : e->as_object()) env[k] = v.is_string() ? v.as_string() : json::to_string(v);
    } else if (e && !e->is_null()) {
        return std::unexpected(
            language::text("build Gemini .env failed: env must be an object", "生成 Gemini .env 失败: env 必须是对象"));
    }
    if (auto st = gemini_config::write_gemini_env_atomic(env); !st)
        return std::unexpected(language::text("write Gemini .env failed: " + language::shown_text(st.error()),
                                              "写入 Gemini .env 失败: " + language::shown_text(st.error())));
    return {};
}

// The credential the live files carry, by the tool's rule (none for the placeholder).
struct LiveCredential {
    std::string key;
    std::string value;
};
std::optional<LiveCredential> live_credential(core::AppType app, const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    std::optional<LiveCredential> found;
    if (app == core::AppType::Claude) {
        const json::Value* env = value.find("env");
        if (!env || !env->is_object()) return std::nullopt;
        for (auto key : kClaudeCredentialKeys) {
            const json::Value* v = env->find(key);
            if (!v || !v->is_string()) continue;
            found = LiveCredential{std::string(key), text::trimmed(v->as_string())};
            break; // the first string decides
        }
    } else if (app == core::AppType::Codex) {
        if (auto k = codex_live_credential(value)) found = LiveCredential{"OPENAI_API_KEY", *k};
    } else if (app == core::AppType::Gemini) {
        const json::Value* env = value.find("env");
        if (auto k = env ? present(*env, "GEMINI_API_KEY") : std::nullopt) found = LiveCredential{"GEMINI_API_KEY", *k};
    }
    if (!found || found->value.empty() || found->value == kProxyPlaceholder) return std::nullopt;
    return found;
}

void store_credential(core::AppType app, json::Value& settings, const LiveCredential& cred) {
    json::Value v(cred.value);
    if (app == core::AppType::Codex) {
        ensure_object(settings, "auth")["OPENAI_API_KEY"] = v;
        return;
    }
    json::Value& env = ensure_object(settings, "env");
    if (app == core::AppType::Gemini) {
        env["GEMINI_API_KEY"] = v;
        return;
    }
    if (cred.key == "ANTHROPIC_AUTH_TOKEN" || cred.key == "ANTHROPIC_API_KEY") {
        if (env.find("ANTHROPIC_AUTH_TOKEN")) {
            env["ANTHROPIC_AUTH_TOKEN"] = v;
            if (env.find("ANTHROPIC_API_KEY")) env["ANTHROPIC_API_KEY"] = v;
        } else if (env.find("ANTHROPIC_API_KEY")) {
            env["ANTHROPIC_API_KEY"] = v;
        } else {
            env[cred.key] = v;
        }
        return;
    }
    env[cred.key] = v;
}

void erase_member(json::Value& object, std::string_view key) {
    if (object.is_object()) object.as_object().erase_ordered(key);
}

} // namespace

bool is_takeover_app(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

std::string takeover_unsupported(core::AppType app) {
    return language::text(fmt::format("proxy takeover is not supported for {}", core::app_id(app)),
                          fmt::format("代理接管不支持 {}", core::app_id(app)));
}

Expected<core::AppType> takeover_app_from_str(std::string_view app) {
    if (app == "claude") return core::AppType::Claude;
    if (app == "codex") return core::AppType::Codex;
    if (app == "gemini") return core::AppType::Gemini;
    return std::unexpected(language::text(fmt::format("proxy takeover not supported for app: {}", app),
                                          fmt::format("代理接管不支持该应用: {}", app)));
}

ProxyEndpoint proxy_endpoint(const std::string& address, std::uint16_t port) {
    ProxyEndpoint e;
    e.origin = "http://" + connect_host(address) + ":" + std::to_string(port);
    std::string_view o(e.origin);
    while (!o.empty() && o.back() == '/') o.remove_suffix(1);
    e.api_base = std::string(o) + "/v1";
    return e;
}

Expected<json::Value> read_live_config(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return read_claude_live();
        case core::AppType::Codex: return read_codex_live();
        case core::AppType::Gemini: return read_gemini_live();
        default: return std::unexpected(takeover_unsupported(app));
    }
}

Expected<> write_live_config(core::AppType app, const json::Value& value) {
    switch (app) {
        case core::AppType::Claude:
            if (auto st = live_common::write_json_file(device_settings::get_claude_settings_path(), value); !st)
                return std::unexpected(
                    language::text("write Claude settings.json failed: " + language::shown_text(st.error()),
                                   "写入 Claude settings.json 失败: " + language::shown_text(st.error())));
            return {};
        case core::AppType::Codex: return write_codex_live(value);
        case core::AppType::Gemini: return write_gemini_live(value);
        default: return std::unexpected(takeover_unsupported(app));
    }
}

ModelEntries claude_model_entries(const json::Value& value) {
    ModelEntries out;
    const json::Value* env = value.is_object() ? value.find("env") : nullptr;
    if (!env || !env->is_object()) return out;
    for (const auto& slot : kModelSlots) {
        std::optional<std::string> source;
        for (auto key : slot.sources)
            if ((source = present(*env, key))) break;
        if (!source) continue;
        bool marker = ends_with_1m_marker(*source);
        out.emplace_back(std::string(slot.key),
                         std::string(slot.standard_id) + (slot.allows_1m && marker ? "[1M]" : ""));
        std::string name_key = std::string(slot.key) + "_NAME";
        std::string display;
        if (auto named = present(*env, name_key)) {
            display = *named;
        } else {
            std::string t = text::trimmed(*source);
            if (marker)
                t = std::string(text::trim_end(
                    std::string_view(t).substr(0, text::trim_end(t, text::kLineSpace).size() - 4), text::kLineSpace));
            display = text::trim_end(t, text::kLineSpace);
        }
        if (!display.empty()) out.emplace_back(std::move(name_key), std::move(display));
    }
    return out;
}

void apply_claude_takeover(json::Value& value, std::string_view origin, bool managed, const ModelEntries& entries) {
    if (!value.is_object()) value = json::Value(json::Object{});
    json::Value& env = ensure_object(value, "env");
    env["ANTHROPIC_BASE_URL"] = json::Value(origin);
    for (auto key : kClaudeModelKeys) erase_member(env, key);
    for (const auto& [k, v] : entries) env[k] = json::Value(v);
    if (managed) {
        for (auto key : kClaudeCredentialKeys) erase_member(env, key);
        env["ANTHROPIC_API_KEY"] = json::Value(kProxyPlaceholder);
        return;
    }
    bool any = false;
    for (auto key : kClaudeCredentialKeys)
        if (json::Value* v = env.find(key)) {
            *v = json::Value(kProxyPlaceholder);
            any = true;
        }
    if (!any) env["ANTHROPIC_AUTH_TOKEN"] = json::Value(kProxyPlaceholder);
}

bool targets_managed_account(const core::Provider& provider) {
    if (provider.meta && provider.meta->provider_type &&
        (*provider.meta->provider_type == "github_copilot" || *provider.meta->provider_type == "codex_oauth"))
        return true;
    const json::Value& s = provider.settings_config;
    const json::Value* env = s.is_object() ? s.find("env") : nullptr;
    const json::Value* base = env && env->is_object() ? env->find("ANTHROPIC_BASE_URL") : nullptr;
    if (!base || !base->is_string()) return false;
    const std::string& url = base->as_string();
    return url.find("api.githubcopilot.com") != std::string::npos ||
           url.find("chatgpt.com/backend-api/codex") != std::string::npos;
}

void apply_gemini_takeover(json::Value& value, std::string_view origin) {
    if (!value.is_object()) value = json::Value(json::Object{});
    json::Value& env = ensure_object(value, "env");
    env["GOOGLE_GEMINI_BASE_URL"] = json::Value(origin);
    env["GEMINI_API_KEY"] = json::Value(kProxyPlaceholder);
}

Expected<> apply_takeover_to_live(database::Database& db, core::AppType app, json::Value& value,
                                  const ProxyEndpoint& endpoint, const std::optional<core::Provider>& provider) {
    switch (app) {
        case core::AppType::Claude: {
            if (!provider) {
                apply_claude_takeover(value, endpoint.origin, false, claude_model_entries(value));
                return {};
            }
            core::Provider copy = *provider;
            auto settings = build_live_snapshot_from_provider(db, app, copy);
            if (!settings) return std::unexpected(settings.error());
            copy.settings_config = std::move(*settings);
            bool managed = targets_managed_account(copy);
            auto entries = claude_model_entries(managed ? copy.settings_config : value);
            apply_claude_takeover(value, endpoint.origin, managed, entries);
            return {};
        }
        case core::AppType::Codex: apply_codex_takeover(value, endpoint.api_base); return {};
        case core::AppType::Gemini: apply_gemini_takeover(value, endpoint.origin); return {};
        default: return std::unexpected(takeover_unsupported(app));
    }
}

Expected<> clear_takeover_in_value(core::AppType app, json::Value& value, const OwnAddresses& own) {
    if (app == core::AppType::Codex) return clear_codex_takeover(value, own);
    if (!value.is_object()) return {};
    json::Value* env = value.find("env");
    if (!env || !env->is_object()) return {};
    std::string_view base_key = app == core::AppType::Claude ? "ANTHROPIC_BASE_URL" : "GOOGLE_GEMINI_BASE_URL";
    if (const json::Value* b = env->find(base_key); b && b->is_string() && own.matches(b->as_string()))
        erase_member(*env, base_key);
    if (app == core::AppType::Claude) {
        for (auto key : kClaudeCredentialKeys)
            if (is_exact_placeholder(env->find(key))) erase_member(*env, key);
    } else if (is_exact_placeholder(env->find("GEMINI_API_KEY"))) {
        erase_member(*env, "GEMINI_API_KEY");
    }
    return {};
}

Expected<> clear_takeover_from_live(core::AppType app, const OwnAddresses& own) {
    if (!is_takeover_app(app)) return {};
    auto live = read_live_config(app);
    if (!live) return {};
    if (auto r = clear_takeover_in_value(app, *live, own); !r) return r;
    return write_live_config(app, *live);
}

bool live_config_taken_over(core::AppType app) {
    if (!is_takeover_app(app)) return false;
    auto live = read_live_config(app);
    return live && live_value_taken_over(app, *live);
}

bool live_value_taken_over(core::AppType app, const json::Value& value) {
    if (app == core::AppType::Codex) return codex_value_taken_over(value);
    const json::Value* env = value.is_object() ? value.find("env") : nullptr;
    if (!env || !env->is_object()) return false;
    if (app == core::AppType::Gemini) return is_exact_placeholder(env->find("GEMINI_API_KEY"));
    if (app != core::AppType::Claude) return false;
    for (auto key : kClaudeCredentialKeys)
        if (is_exact_placeholder(env->find(key))) return true;
    return false;
}

Expected<std::optional<core::Provider>> load_effective_current_provider(database::Database& db, core::AppType app) {
    auto id = app_state::get_effective_current_provider(db, app);
    if (!id)
        return std::unexpected(language::text(
            fmt::format("load effective current provider for {} failed: {}", core::app_id(app),
                        language::shown_text(id.error())),
            fmt::format("读取 {} 的当前供应商失败: {}", core::app_id(app), language::shown_text(id.error()))));
    if (!*id) return std::optional<core::Provider>{};
    auto p = dao::providers::get_provider_by_id(db, **id, core::app_id(app));
    if (!p)
        return std::unexpected(language::text(
            fmt::format("load provider {} for {} failed: {}", **id, core::app_id(app), language::shown_text(p.error())),
            fmt::format("读取 {} 的供应商 {} 失败: {}", core::app_id(app), **id, language::shown_text(p.error()))));
    return std::move(*p);
}

Expected<> sync_live_token_to_provider(database::Database& db, core::AppType app, const json::Value& value) {
    auto cred = live_credential(app, value);
    if (!cred) return {};
    auto provider = load_effective_current_provider(db, app);
    if (!provider) return std::unexpected(provider.error());
    if (!*provider) return {};
    const core::Provider& p = **provider;
    if (app == core::AppType::Claude && targets_managed_account(p)) return {};
    // Read again and written in one write transaction: a console edit of the
    // provider meanwhile keeps what it stored.
    auto written = dao::provider_store::change_settings(db, app, p.id, [&](json::Value& settings) {
        if (settings.is_null()) settings = json::Value(json::Object{});
        if (!settings.is_object()) {
            spdlog::warn("skip syncing {} live token because provider {} settings root is not an object",
                         core::app_id(app), p.id);
            return false;
        }
        // A key of the provider's own is the user's: the live file's token only
        // fills a provider that has none, and never replaces one (the release
        // would leave the provider with the file's token and the key lost).
        if (live_credential(app, settings)) return false;
        store_credential(app, settings, *cred);
        return true;
    });
    if (!written)
        spdlog::warn("sync {} live token to provider {} failed: {}", core::app_id(app), p.id,
                     error::error_text(written.error()));
    return {};
}

Expected<json::Value> build_live_snapshot_from_provider(database::Database& db, core::AppType app,
                                                        const core::Provider& provider, bool for_restore) {
    auto snippet = dao::settings::get_common_config_snippet(db, core::app_id(app));
    if (!snippet)
        return std::unexpected(language::text(
            fmt::format("load common config snippet for {} failed: {}", core::app_id(app),
                        language::shown_text(snippet.error())),
            fmt::format("读取 {} 的通用配置片段失败: {}", core::app_id(app), language::shown_text(snippet.error()))));
    auto value = services::provider::build_live_snapshot(app, provider, *snippet, true);
    if (!value)
        return std::unexpected(for_restore
                                   ? language::text(fmt::format("build {} current-provider restore snapshot failed: {}",
                                                                core::app_id(app), language::shown_text(value.error())),
                                                    fmt::format("生成 {} 当前供应商的恢复快照失败: {}",
                                                                core::app_id(app), language::shown_text(value.error())))
                                   : language::text(fmt::format("build {} live snapshot from provider failed: {}",
                                                                core::app_id(app), language::shown_text(value.error())),
                                                    fmt::format("从供应商生成 {} 的实时快照失败: {}", core::app_id(app),
                                                                language::shown_text(value.error()))));

    return std::move(*value);
}

Expected<> apply_codex_unified_session_bucket(core::AppType app, const core::Provider& provider,
                                              json::Value& settings) {
    if (app != core::AppType::Codex || !services::provider::is_official_provider(provider) ||
        !device_settings::get_unify_codex_session_history())
        return {};
    const json::Value* c = settings.is_object() ? settings.find("config") : nullptr;
    std::string text = c && c->is_string() ? c->as_string() : std::string();
    auto out = codex_config::ensure_custom_model_provider(text);
    if (!out)
        return std::unexpected(language::text(
            "apply Codex unified session bucket to live backup failed: " + language::shown_text(out.error()),
            "将 Codex 统一会话归档应用到实时备份失败: " + language::shown_text(out.error())));

    if (*out != text && settings.is_object()) settings["config"] = json::Value(*out);
    return {};
}

} // namespace brindle::proxy_service
