#include "mcp/state.h"

#include "mcp/mcp.h"

namespace brindle::mcp {

error::Status sync_server_to_app_locked(app_state::AppState&, const core::McpServer& server, core::AppType app) {
    // The state hands out copies; the server record is already a copy here.
    return sync_server_to_app(server, app);
}

error::Result<bool> set_server_apps(app_state::AppState& state, std::string_view id, const core::McpApps& apps) {
    std::optional<core::McpServer> updated;
    std::vector<std::pair<core::AppType, bool>> changed;
    state.edit_config([&](core::MultiAppConfig& c) {
        if (!c.mcp.servers) return;
        core::McpServer* s = c.mcp.servers->find(id);
        if (!s) return;
        core::McpApps old = s->apps;
        s->apps = apps;
        updated = *s;
        for (core::AppType app : {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini,
                                  core::AppType::OpenCode, core::AppType::Hermes})
            if (core::is_enabled(old, app) != core::is_enabled(apps, app))
                changed.emplace_back(app, core::is_enabled(apps, app));
    });
    if (!updated) return false;
    if (auto st = state.persist_config_to_db(); !st) return std::unexpected(st.error());
    for (const auto& [app, on] : changed) {
        auto st = on ? sync_server_to_app_locked(state, *updated, app) : remove_server_from_app(updated->id, app);
        if (!st) return std::unexpected(st.error());
    }
    return true;
}

} // namespace brindle::mcp
