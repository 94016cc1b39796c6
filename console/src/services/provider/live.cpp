#include "services/provider/live.h"

#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "settings/claude_paths.h"
#include "settings/config.h"
#include "settings/json_files.h"
#include "settings/settings.h"

namespace brindle::services::provider {

namespace {

error::Result<std::optional<json::Value>> read_json_if_exists(const std::filesystem::path& path) {
  if (!live::path_exists(path)) return std::optional<json::Value>();
  auto v = config::read_json_file(path);
  if (!v) return std::unexpected(v.error());
  return std::optional<json::Value>(std::move(*v));
}

error::Status remove_if_exists(const std::filesystem::path& path) {
  if (!live::path_exists(path)) return {};
  return config::delete_file_if_exists(path);
}

error::Status restore_json(const std::filesystem::path& path, const std::optional<json::Value>& v) {
  return v ? live::write_json_file(path, *v) : remove_if_exists(path);
}

error::Status restore_text(const std::filesystem::path& path, const std::optional<std::string>& t) {
  return t ? live::write_text_atomic(path, *t) : remove_if_exists(path);
}

}  // namespace

error::Result<LiveSnapshot> capture_live_snapshot(AppType app) {
  LiveSnapshot s;
  s.app = app;
  switch (app) {
    case AppType::Claude: {
      auto v = read_json_if_exists(config::get_claude_settings_path());
      if (!v) return std::unexpected(v.error());
      s.json_a = std::move(*v);
      break;
    }
    case AppType::Codex: {
      auto auth = read_json_if_exists(codex_config::get_codex_auth_path());
      if (!auth) return std::unexpected(auth.error());
      s.json_a = std::move(*auth);
      if (live::path_exists(codex_config::get_codex_config_path())) {
        auto text = codex_config::read_validated_codex_config_text();
        if (!text) return std::unexpected(text.error());
        s.text = std::move(*text);
      }
      break;
    }
    case AppType::Gemini: {
      if (live::path_exists(gemini_config::get_gemini_env_path())) {
        auto env = gemini_config::read_gemini_env();
        if (!env) return std::unexpected(env.error());
        s.env = std::move(*env);
      }
      auto v = read_json_if_exists(gemini_config::get_gemini_settings_path());
      if (!v) return std::unexpected(v.error());
      s.json_a = std::move(*v);
      break;
    }
    case AppType::OpenCode: {
      if (live::path_exists(opencode_config::get_config_path())) {
        auto v = opencode_config::read_config();
        if (!v) return std::unexpected(v.error());
        s.json_a = std::move(*v);
      }
      break;
    }
    case AppType::Hermes: {
      auto t = hermes_config::read_config_text();
      if (!t) return std::unexpected(t.error());
      s.text = std::move(*t);
      break;
    }
    case AppType::OpenClaw: {
      auto t = live::read_text_if_exists(openclaw_config::get_config_path());
      if (!t) return std::unexpected(t.error());
      s.text = std::move(*t);
      break;
    }
  }
  return s;
}

error::Status restore_live_snapshot(const LiveSnapshot& s) {
  switch (s.app) {
    case AppType::Claude: return restore_json(config::get_claude_settings_path(), s.json_a);
    case AppType::Codex: {
      auto auth_path = codex_config::get_codex_auth_path();
      auto config_path = codex_config::get_codex_config_path();
      if (auto st = restore_json(auth_path, s.json_a); !st) return st;
      return restore_text(config_path, s.text);
    }
    case AppType::Gemini: {
      if (s.env) {
        if (auto st = gemini_config::write_gemini_env_atomic(*s.env); !st) return st;
      } else if (auto st = remove_if_exists(gemini_config::get_gemini_env_path()); !st) {
        return st;
      }
      return restore_json(gemini_config::get_gemini_settings_path(), s.json_a);
    }
    case AppType::OpenCode: return restore_json(opencode_config::get_config_path(), s.json_a);
    case AppType::Hermes:
      if (s.text) return hermes_config::write_config_text(*s.text);
      return remove_if_exists(hermes_config::get_hermes_config_path());
    case AppType::OpenClaw: {
      auto path = openclaw_config::get_config_path();
      if (s.text && path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(path.parent_path(), ec));
      }
      return restore_text(path, s.text);
    }
  }
  return {};
}

namespace {

bool common_applies(const Provider& provider, const std::optional<std::string>& snippet, bool apply_common) {
  return apply_common && snippet && !live::is_blank(*snippet) && provider.meta &&
         provider.meta->common_config_enabled == true;
}

}  // namespace

error::Result<json::Value> build_live_snapshot(AppType app, const Provider& provider,
                                               const std::optional<std::string>& snippet, bool apply_common) {
  json::Value s = provider.settings_config;
  if (common_applies(provider, snippet, apply_common)) {
    // The snippet merge belongs to the common-config step; until it is wired in
    // the stored settings are used as they are and the skip is visible in the log.
    spdlog::warn("[brindle_lib::services::provider] common config snippet for {} not applied", app_id(app));
  }
  switch (app) {
    case AppType::Claude: return s;
    case AppType::Codex: {
      if (!s.is_object()) return std::unexpected(error::config_error("Codex 配置必须是 JSON 对象"));
      json::Object out;
      if (const json::Value* auth = s.find("auth")) out.push_back_unique("auth", *auth);
      const json::Value* cfg = s.find("config");
      std::string text = cfg && cfg->is_string() ? cfg->as_string() : std::string();
      if (!live::is_blank(text))
        if (auto ok = codex_config::validate_config_toml(text); !ok) return std::unexpected(ok.error());
      out.push_back_unique("config", json::Value(std::move(text)));
      return json::Value(std::move(out));
    }
    case AppType::Gemini: {
      json::Value env = json::Value(json::Object{});
      if (const json::Value* e = s.is_object() ? s.find("env") : nullptr) env = *e;
      const json::Value* c = s.is_object() ? s.find("config") : nullptr;
      auto live_settings = [&]() -> error::Result<std::optional<json::Value>> {
        return read_json_if_exists(gemini_config::get_gemini_settings_path());
      };
      json::Value config = json::Value(json::Object{});
      if (!c || c->is_null() || (c->is_object() && c->as_object().empty())) {
        auto live = live_settings();
        if (!live) return std::unexpected(live.error());
        if (*live) config = std::move(**live);
      } else if (!c->is_object()) {
        return std::unexpected(error::core_error_localized("gemini.validation.invalid_config",
                                                           "Gemini 配置格式错误: config 必须是对象或 null",
                                                           "Gemini config invalid: config must be an object or null"));
      } else {
        auto live = live_settings();
        if (!live) return std::unexpected(live.error());
        if (*live && (*live)->is_object()) config = std::move(**live);
        for (const auto& [k, v] : c->as_object()) config.as_object().insert_or_assign(k, v);
      }
      return json::Value::object({{"env", std::move(env)}, {"config", std::move(config)}});
    }
    case AppType::OpenCode:
      return std::unexpected(error::config_error("OpenCode does not support proxy takeover backups"));
    case AppType::Hermes: return std::unexpected(error::config_error("Hermes does not support proxy takeover backups"));
    case AppType::OpenClaw:
      return std::unexpected(error::config_error("OpenClaw does not support proxy takeover backups"));
  }
  return s;
}

bool is_official_provider(const Provider& provider) {
  if (provider.meta && provider.meta->codex_official == true) return true;
  if (!provider.category) return false;
  std::string c = *provider.category;
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return c == "official";
}

error::Status set_gemini_auth_type(bool api_key_mode) {
  std::string wanted = api_key_mode ? "gemini-api-key" : "oauth-personal";
  AppSettings current = settings::get_settings();
  if (current.security && current.security->auth && current.security->auth->selected_type == wanted) return {};
  return settings::locked_update([&](AppSettings& s) {
    if (!s.security) s.security.emplace();
    if (!s.security->auth) s.security->auth.emplace();
    s.security->auth->selected_type = wanted;
  });
}

}  // namespace brindle::services::provider
