#include "services/provider/rollback.h"

#include <utility>

namespace brindle::services::provider {

core::CoreError app_not_found_error(core::AppType app) {
    std::string name(core::app_display_name(app));
    return error::core_error_localized("provider.app_not_found", "应用类型不存在: " + name,
                                       "App type not found: " + name);
}

error::Status restore_config_snapshot(app_state::AppState& state, core::MultiAppConfig snapshot) {
    state.edit_config([&](core::MultiAppConfig& c) { c = std::move(snapshot); });
    return state.persist_config_to_db();
}

error::Status rollback_config_and_live(app_state::AppState& state, core::MultiAppConfig snapshot,
                                       const LiveSnapshot& live) {
    if (auto st = restore_config_snapshot(state, std::move(snapshot)); !st) return st;
    return restore_live_snapshot(live);
}

} // namespace brindle::services::provider
