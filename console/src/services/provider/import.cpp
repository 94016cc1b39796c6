#include "services/provider/import.h"

#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "gemini_config/gemini_config.h"
#include "live_common/live_common.h"
#include "services/provider/helpers.h"
#include "services/provider/validate.h"

namespace brindle::services::provider {

error::Result<bool> import_live_config_as_default(store::AppState& state, AppType app) {
  if (app != AppType::Claude && app != AppType::Codex && app != AppType::Gemini) return false;
  auto has_own = database::dao::providers::has_non_official_providers(*state.db, app_id(app));
  if (!has_own) return std::unexpected(has_own.error());
  if (*has_own) return false;

  if (app == AppType::Gemini && !live::path_exists(gemini_config::get_gemini_env_path()))
    return std::unexpected(error::core_error_localized("gemini.live.missing", "Gemini 配置文件不存在",
                                                       "Gemini configuration file is missing"));
  auto settings = read_live_config_value(app);
  if (!settings) return std::unexpected(settings.error());
  if (app == AppType::Claude) normalize_claude_model_env(*settings);

  Provider provider;
  provider.id = "default";
  provider.name = "default";
  provider.category = "custom";
  if (app == AppType::Codex) {
    const json::Value* auth = settings->find("auth");
    const json::Value* config = settings->find("config");
    std::optional<std::string_view> text;
    if (config && config->is_string()) text = config->as_string();
    // Signed-in official credentials without an API key: the official provider.
    if (auth && codex_config::auth_json_has_credentials(*auth) && !codex_config::extract_api_key(auth, text)) {
      provider.category = "official";
      if (auto st = codex_config::strip_placeholder_custom_provider(*settings); !st) return std::unexpected(st.error());
    }
  }
  provider.settings_config = std::move(*settings);

  if (auto st = database::dao::providers::save_provider(*state.db, app_id(app), provider); !st)
    return std::unexpected(st.error());
  if (auto st = database::dao::providers::set_current_provider(*state.db, app_id(app), "default"); !st)
    return std::unexpected(st.error());
  state.edit_config([&](MultiAppConfig& c) {
    ProviderManager& m = c.ensure_manager(app);
    m.providers.insert_or_assign("default", provider);
    m.current = "default";
  });
  return true;
}

}  // namespace brindle::services::provider
