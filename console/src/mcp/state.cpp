#include "mcp/state.h"

#include "mcp/mcp.h"

namespace brindle::mcp {

error::Status sync_server_to_app_locked(store::AppState&, const McpServer& server, AppType app) {
    // The state hands out copies; the server record is already a copy here.
    return sync_server_to_app(server, app);
}

error::Result<bool> set_server_apps(store::AppState& state, std::string_view id, const McpApps& apps) {
    std::optional<McpServer> updated;
    std::vector<std::pair<AppType, bool>> changed;
    state.edit_config([&](MultiAppConfig& c) {
        if (!c.mcp.servers) return;
        McpServer* s = c.mcp.servers->find(id);
        if (!s) return;
        McpApps old = s->apps;
        s->apps = apps;
        updated = *s;
        for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini, AppType::OpenCode, AppType::Hermes})
            if (is_enabled(old, app) != is_enabled(apps, app)) changed.emplace_back(app, is_enabled(apps, app));
    });
    if (!updated) return false;
    if (auto st = state.persist_config_to_db(); !st) return std::unexpected(st.error());
    for (const auto& [app, on] : changed) {
        auto st = on ? sync_server_to_app_locked(state, *updated, app) : remove_server_from_app(updated->id, app);
        if (!st) return std::unexpected(st.error());
    }
    return true;
}

error::Result<std::size_t> import_servers_from_apps(store::AppState& state) {
    std::size_t total = 0;
    for (auto step :
         {collect_from_claude, collect_from_codex, collect_from_gemini, collect_from_opencode, collect_from_hermes}) {
        error::Result<std::size_t> n = std::size_t{0};
        state.edit_config([&](MultiAppConfig& c) { n = step(c); });
        if (!n) return n;
        if (auto st = state.persist_config_to_db(); !st) return std::unexpected(st.error());
        total += *n;
    }
    return total;
}

} // namespace brindle::mcp
