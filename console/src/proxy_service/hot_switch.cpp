#include "proxy_service/hot_switch.h"

#include <spdlog/spdlog.h>

#include "app_state/app_state.h"
#include "database/dao/providers.h"
#include "database/dao/provider_store.h"
#include "device_settings/settings.h"
#include "proxy_service/failover_live.h"
#include "proxy_service/state_lock.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

Expected<bool> hot_switch_provider(ProxyService& service, core::AppType app, const std::string& provider_id) {
    if (auto parsed = takeover_app_from_str(core::app_id(app)); !parsed) return std::unexpected(parsed.error());
    // The whole switch runs under the state-mutation lock, taken first: whether the
    // proxy holds the files is decided under it, so a release in between cannot be
    // undone by writing the snapshot afterwards; it serialises the switches too. No
    // narrower lock is taken before it: a caller that already holds it (nested
    // guard) and a second switcher would otherwise wait for each other.
    auto lock = state_coordination::acquire_state_lock();
    if (!lock) return std::unexpected(lock.error());
    database::Database& db = service.db();
    auto provider = dao::providers::get_provider_by_id(db, provider_id, core::app_id(app));
    if (!provider) return std::unexpected(language::step_failed("load provider", "读取供应商", provider.error()));
    if (!*provider)
        return std::unexpected(
            language::text("provider does not exist: " + provider_id, "供应商不存在: " + provider_id));
    auto current = app_state::get_effective_current_provider(db, app);
    if (!current)
        return std::unexpected(language::step_failed("load current provider", "读取当前供应商", current.error()));
    const bool changed = !*current || **current != provider_id;
    auto backup = dao::proxy::get_live_backup(db, core::app_id(app));
    if (!backup)
        return std::unexpected(language::step_failed(fmt::format("load {} backup", core::app_id(app)),
                                                     fmt::format("读取 {} 备份", core::app_id(app)), backup.error()));
    const bool taken_over = live_config_taken_over(app);
    if (auto st = dao::provider_store::set_current(db, app, provider_id); !st)
        return std::unexpected(language::step_failed("update current provider", "更新当前供应商", st.error()));
    if (auto st = device_settings::set_current_provider(app, provider_id); !st)
        return std::unexpected(
            language::step_failed("update local current provider", "更新本地当前供应商", st.error()));

    if (*backup || taken_over) {
        if (auto r = load_failover_live_snapshot(db, app, **provider); !r) return std::unexpected(r.error());
        // The saved copy follows the move too: the release gives the tool back the
        // provider it was moved to, not the one it had before the takeover.
        if (auto r = refresh_live_backup_from_provider(db, app, **provider); !r) return std::unexpected(r.error());
    }
    service.set_active_target(app, provider_id, (*provider)->name);
    return changed;
}

Expected<bool> switch_running_proxy_target(ProxyService& service, core::AppType app, const std::string& provider_id) {
    auto changed = hot_switch_provider(service, app, provider_id);
    if (!changed) return changed;
    if (*changed) spdlog::info("代理模式：已切换 {} 的目标供应商为 {}", core::app_id(app), provider_id);
    else spdlog::debug("代理模式：{} 已对齐到目标供应商 {}", core::app_id(app), provider_id);
    return changed;
}

} // namespace brindle::proxy_service
