// Preparing a provider's write into its tool's live files (read, merge, check;
// nothing written) and applying the prepared plan.
#include "codex_config/codex_config.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "services/provider/live.h"
#include "settings/claude_paths.h"
#include "settings/json_files.h"
#include "settings/settings.h"

namespace brindle::services::provider {

namespace {

error::Result<json::Value> read_json_or_empty(const std::filesystem::path& path) {
  if (!live::path_exists(path)) return json::Value(json::Object{});
  return config::read_json_file(path);
}

error::Result<LiveWritePlan> prepare_claude(const Provider& provider, const std::optional<std::string>& snippet,
                                            bool apply_common, const LiveConflictPolicy& policy) {
  LiveWritePlan plan;
  if (!app_config_dir_exists(AppType::Claude)) return plan;
  auto value = build_live_snapshot(AppType::Claude, provider, snippet, apply_common);
  if (!value) return std::unexpected(value.error());
  auto live = read_json_or_empty(config::get_claude_settings_path());
  if (!live) return std::unexpected(live.error());
  auto merged = live_merge::merge_provider_into_live(AppType::Claude, "settings.json", std::move(*live), *value, policy);
  if (!merged) return std::unexpected(merged.error());
  plan.kind = LiveWritePlan::Kind::Claude;
  plan.document = std::move(*merged);
  return plan;
}

error::Result<LiveWritePlan> prepare_codex(const Provider& provider, const std::optional<std::string>& snippet,
                                           bool apply_common, const LiveConflictPolicy& policy) {
  LiveWritePlan plan;
  if (!app_config_dir_exists(AppType::Codex)) return plan;
  auto value = build_live_snapshot(AppType::Codex, provider, snippet, apply_common);
  if (!value) return std::unexpected(value.error());
  const json::Value* auth = value->find("auth");
  if (!auth) return std::unexpected(error::config_error("Codex 供应商配置缺少 'auth' 字段"));
  auto catalog = codex_config::build_model_catalog(provider.settings_config, value->find("config")->as_string());
  if (!catalog) return std::unexpected(catalog.error());
  std::string text = catalog->first;
  bool handle_auth = true;
  if (!is_official_provider(provider) && settings::get_preserve_codex_official_auth_on_switch()) {
    auto with_token = codex_config::set_bearer_token_in_config_text(*auth, text);
    if (!with_token) return std::unexpected(with_token.error());
    text = std::move(*with_token);
    handle_auth = false;
  }
  auto live_text = codex_config::read_codex_config_text();
  if (!live_text) return std::unexpected(live_text.error());
  auto merged = live_merge::merge_toml_into_live("config.toml", *live_text, text, policy);
  if (!merged) return std::unexpected(merged.error());
  plan.kind = LiveWritePlan::Kind::Codex;
  plan.config_text = std::move(*merged);
  plan.catalog = std::move(catalog->second);
  plan.auth_action = CodexAuthAction::Keep;
  if (!handle_auth) return plan;

  bool has_content = !auth->is_null() && !(auth->is_object() && auth->as_object().empty());
  bool has_credentials = codex_config::auth_json_has_credentials(*auth);
  auto auth_path = codex_config::get_codex_auth_path();
  bool exists = live::path_exists(auth_path);
  auto write_or_delete = [&](const json::Value& v, bool content) {
    plan.auth_action = content ? CodexAuthAction::Write : CodexAuthAction::Delete;
    if (content) plan.auth = v;
  };
  if (has_credentials) {
    json::Value base = json::Value(json::Object{});
    if (exists) {
      auto file = config::read_json_file(auth_path);
      if (!file) return std::unexpected(file.error());
      base = std::move(*file);
    }
    auto m = live_merge::merge_provider_into_live(AppType::Codex, "auth.json", std::move(base), *auth, policy);
    if (!m) return std::unexpected(m.error());
    write_or_delete(*m, true);
  } else if (exists) {
    auto file = config::read_json_file(auth_path);
    if (!file) return std::unexpected(file.error());
    if (live_merge::json_equal(*file, *auth)) {
      write_or_delete(*file, has_content);
    } else {
      LiveConflict c{"auth.json", "<root>", live_merge::mask_secret(json::to_string(*file)),
                     live_merge::mask_secret(json::to_string(*auth)), AppType::Codex};
      auto use = live_merge::resolve_single_conflict(std::move(c), policy);
      if (!use) return std::unexpected(use.error());
      if (*use) write_or_delete(*auth, has_content);
      else write_or_delete(*file, true);
    }
  } else {
    write_or_delete(*auth, has_content);
  }
  return plan;
}

bool gemini_uses_sign_in(const Provider& provider) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (provider.meta && provider.meta->partner_promotion_key && lower(*provider.meta->partner_promotion_key) == "google-official")
    return true;
  std::string name = lower(provider.name);
  return name == "google" || name.rfind("google ", 0) == 0;
}

error::Result<LiveWritePlan> prepare_gemini(const Provider& provider, const std::optional<std::string>& snippet,
                                            bool apply_common, const LiveConflictPolicy& policy) {
  LiveWritePlan plan;
  bool sign_in = gemini_uses_sign_in(provider);
  plan.gemini_api_key_mode = !sign_in;
  if (!app_config_dir_exists(AppType::Gemini)) {
    plan.kind = LiveWritePlan::Kind::GeminiAuthOnly;
    return plan;
  }
  auto s = build_live_snapshot(AppType::Gemini, provider, snippet, apply_common);
  if (!s) return std::unexpected(s.error());
  gemini_config::EnvMap provider_env;
  if (!sign_in) {
    if (auto ok = gemini_config::validate_gemini_settings(*s); !ok) return std::unexpected(ok.error());
    provider_env = gemini_config::settings_json_to_env(*s);
    if (!provider_env.empty() && !provider_env.contains("GEMINI_API_KEY"))
      return std::unexpected(error::core_error_localized("gemini.validation.missing_api_key",
                                                         "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                                                         "Gemini config missing required field: GEMINI_API_KEY"));
  }
  auto live_env = gemini_config::read_gemini_env();
  if (!live_env) return std::unexpected(live_env.error());
  if (sign_in)
    for (const char* k : {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "GEMINI_MODEL"}) live_env->erase(k);
  std::vector<LiveConflict> found;
  for (const auto& [k, v] : provider_env) {
    auto it = live_env->find(k);
    if (it == live_env->end()) {
      (*live_env)[k] = v;
      continue;
    }
    if (it->second == v) continue;
    std::string local = it->second, incoming = v;
    if (live_merge::is_secret_field(k)) {
      local = live_merge::mask_secret(local);
      incoming = live_merge::mask_secret(incoming);
    }
    LiveConflict c{".env", k, local, incoming, AppType::Gemini};
    if (policy.kind == LiveConflictPolicy::Kind::Fail) {
      found.push_back(std::move(c));
      continue;
    }
    auto use = live_merge::resolve_conflict(c, policy);
    if (!use) return std::unexpected(use.error());
    if (*use) it->second = v;
  }
  if (!found.empty()) return std::unexpected(live_merge::conflicts_error(found));

  json::Value c = json::Value(json::Object{});
  if (const json::Value* cfg = s->find("config"); cfg && !cfg->is_null()) {
    if (!cfg->is_object())
      return std::unexpected(error::core_error_localized("gemini.validation.invalid_config",
                                                         "Gemini 配置格式错误: config 必须是对象或 null",
                                                         "Gemini config invalid: config must be an object or null"));
    c = *cfg;
  }
  json::Value& security = c.as_object()["security"];
  if (security.is_null()) security = json::Value(json::Object{});
  if (!security.is_object())
    return std::unexpected(error::core_error_localized("gemini.validation.invalid_security",
                                                       "Gemini 配置格式错误: security 必须是对象",
                                                       "Gemini config invalid: security must be an object"));
  json::Value& auth = security.as_object()["auth"];
  if (auth.is_null()) auth = json::Value(json::Object{});
  if (!auth.is_object())
    return std::unexpected(error::core_error_localized("gemini.validation.invalid_security_auth",
                                                       "Gemini 配置格式错误: security.auth 必须是对象",
                                                       "Gemini config invalid: security.auth must be an object"));
  auth.as_object().insert_or_assign("selectedType", json::Value(sign_in ? "oauth-personal" : "gemini-api-key"));
  auto live_settings = read_json_or_empty(gemini_config::get_gemini_settings_path());
  if (!live_settings) return std::unexpected(live_settings.error());
  auto merged = live_merge::merge_provider_into_live(AppType::Gemini, "settings.json", std::move(*live_settings), c, policy);
  if (!merged) return std::unexpected(merged.error());
  plan.kind = LiveWritePlan::Kind::Gemini;
  plan.document = std::move(*merged);
  plan.env = std::move(*live_env);
  return plan;
}

}  // namespace

namespace live_merge {

error::Result<LiveWritePlan> prepare_live_write(AppType app, const Provider& provider, const Provider*,
                                                const std::optional<std::string>& snippet,
                                                const std::optional<std::string>&, bool apply_common,
                                                const LiveConflictPolicy& policy) {
  switch (app) {
    case AppType::Claude: return prepare_claude(provider, snippet, apply_common, policy);
    case AppType::Codex: return prepare_codex(provider, snippet, apply_common, policy);
    case AppType::Gemini: return prepare_gemini(provider, snippet, apply_common, policy);
    default:
      return std::unexpected(error::message_error("live write of " + std::string(app_id(app)) +
                                                  " providers is not available in this build"));
  }
}

}  // namespace live_merge

error::Status apply_live_write_plan(const LiveWritePlan& plan) {
  switch (plan.kind) {
    case LiveWritePlan::Kind::Skip: return {};
    case LiveWritePlan::Kind::Claude: return live::write_json_file(config::get_claude_settings_path(), plan.document);
    case LiveWritePlan::Kind::Codex: {
      if (auto st = codex_config::write_model_catalog_if_present({plan.config_text, plan.catalog}); !st) return st;
      switch (plan.auth_action) {
        case CodexAuthAction::Keep: return codex_config::write_codex_config_text(plan.config_text);
        case CodexAuthAction::Write: return codex_config::write_codex_live_atomic(plan.auth, plan.config_text);
        case CodexAuthAction::Delete: return codex_config::write_codex_live_atomic(std::nullopt, plan.config_text);
      }
      return {};
    }
    case LiveWritePlan::Kind::Gemini:
      if (auto st = gemini_config::write_gemini_env_atomic(plan.env); !st) return st;
      if (auto st = live::write_json_file(gemini_config::get_gemini_settings_path(), plan.document); !st) return st;
      return set_gemini_auth_type(plan.gemini_api_key_mode);
    case LiveWritePlan::Kind::GeminiAuthOnly: return set_gemini_auth_type(plan.gemini_api_key_mode);
  }
  return {};
}

}  // namespace brindle::services::provider
