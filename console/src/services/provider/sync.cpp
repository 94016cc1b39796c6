#include "services/provider/sync.h"

#include <set>

#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "services/provider/live.h"

namespace brindle::services::provider {

namespace {

struct WriteEntry {
  Provider provider;
  AppType app;
};

// OpenClaw providers that the file holds in a usable shape.
std::set<std::string> valid_openclaw_live_ids() {
  std::set<std::string> ids;
  auto providers = openclaw_config::get_providers();
  if (!providers) {
    spdlog::warn("[brindle_lib::services::provider] sync_current_to_live: 读取 OpenClaw live providers 失败，跳过 OpenClaw 同步: {}",
                 providers.error().to_string());
    return ids;
  }
  for (const auto& [id, value] : *providers) {
    if (live::is_blank(id)) continue;
    auto rec = parse_openclaw_provider_settings(value);
    if (!rec || !require_openclaw_models(id, *rec)) continue;
    bool ids_ok = true;
    for (const auto& m : rec->models) ids_ok = ids_ok && !live::is_blank(m.id);
    if (ids_ok) ids.insert(id);
  }
  return ids;
}

}  // namespace

error::Status sync_current_to_live(store::AppState& state) {
  std::vector<WriteEntry> entries;
  const MultiAppConfig config = state.config();
  for (AppType app : kAllApps) {
    if (app == AppType::Claude || app == AppType::Codex || app == AppType::Gemini) {
      auto id = settings::get_effective_current_provider(*state.db, app);
      if (!id) return std::unexpected(id.error());
      if (!*id) continue;
      auto providers = database::dao::providers::get_all_providers(*state.db, app_id(app));
      if (!providers) return std::unexpected(providers.error());
      const Provider* p = providers->find(**id);
      if (!p) {
        spdlog::warn("[brindle_lib::services::provider] sync_current_to_live: {} 当前供应商 {} 不存在于数据库，跳过", app_id(app), **id);
        continue;
      }
      entries.push_back({*p, app});
    } else if (const ProviderManager* m = config.find_manager(app)) {
      for (const auto& [id, p] : m->providers)
        if (!p.meta || p.meta->live_config_managed != false) entries.push_back({p, app});
    }
  }
  std::set<std::string> openclaw_live = valid_openclaw_live_ids();

  // Copies of every tool's files first: a failure part-way puts them all back.
  std::vector<LiveSnapshot> copies;
  for (AppType app : kAllApps) {
    bool touched = false;
    for (const auto& e : entries) touched = touched || e.app == app;
    if (!touched) continue;
    auto copy = capture_live_snapshot(app);
    if (!copy) return std::unexpected(copy.error());
    copies.push_back(std::move(*copy));
  }
  for (const auto& e : entries) {
    if (e.app == AppType::OpenClaw && !openclaw_live.contains(e.provider.id)) continue;
    if (auto st = write_provider_to_live(e.app, e.provider, LiveConflictPolicy::fail()); !st) {
      for (const auto& copy : copies) {
        if (auto restored = restore_live_snapshot(copy); !restored)
          spdlog::warn("[brindle_lib::services::provider] sync_current_to_live: restoring {} failed: {}",
                       app_id(copy.app), restored.error().to_string());
      }
      return st;
    }
  }
  return {};
}

}  // namespace brindle::services::provider
