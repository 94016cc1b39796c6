#include "services/mcp_servers/mcp_service.h"

#include <optional>
#include <vector>

#include "mcp/mcp.h"
#include "mcp/state.h"

namespace brindle::services::mcp_servers {

namespace {

core::CoreError old_structure() {
    return core::CoreError::localized("mcp.old_structure", "检测到旧版 MCP 结构，请重启应用完成迁移",
                                      "Old MCP structure detected, please restart app to complete migration");
}

// Runs one importer on the configuration under the write lock, then persists.
error::Result<std::size_t> import_with(app_state::AppState& state,
                                       error::Result<std::size_t> (*importer)(core::MultiAppConfig&)) {
    // The servers stored now, under the store lock: an import never drops a
    // server another command stored meanwhile.
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    error::Result<std::size_t> count = std::size_t{0};
    state.edit_config([&](core::MultiAppConfig& c) { count = importer(c); });
    if (!count) return count;
    if (auto st = state.persist_config_to_db(); !st) return std::unexpected(st.error());
    return count;
}

} // namespace

error::Result<ServerMap> get_all_servers(app_state::AppState& state) {
    std::optional<ServerMap> copy;
    state.edit_config([&](core::MultiAppConfig& c) {
        if (c.mcp.servers) copy = *c.mcp.servers;
    });
    if (!copy) return std::unexpected(old_structure());
    return std::move(*copy);
}

error::Status upsert_server(app_state::AppState& state, core::McpServer server) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    auto before = brindle::mcp::find_server(state, server.id);
    std::vector<brindle::mcp::LiveStep> steps;
    if (before)
        for (core::AppType app : enabled_apps(before->apps))
            if (!core::is_enabled(server.apps, app)) steps.push_back({app, false});
    for (core::AppType app : enabled_apps(server.apps)) steps.push_back({app, true});
    const std::string id = server.id;
    return brindle::mcp::change_server(state, id, before, std::move(server), steps);
}

error::Result<bool> delete_server(app_state::AppState& state, std::string_view id) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    auto before = brindle::mcp::find_server(state, id);
    if (!before) return false;
    std::vector<brindle::mcp::LiveStep> steps;
    for (core::AppType app : enabled_apps(before->apps)) steps.push_back({app, false});
    if (auto st = brindle::mcp::change_server(state, id, before, std::nullopt, steps); !st)
        return std::unexpected(st.error());
    return true;
}

error::Status set_server_app_enabled(app_state::AppState& state, std::string_view id, core::AppType app, bool enabled) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    auto before = brindle::mcp::find_server(state, id);
    if (!before) return {};
    core::McpServer after = *before;
    core::set_enabled(after.apps, app, enabled);
    return brindle::mcp::change_server(state, id, before, after, {{app, enabled}});
}

error::Status sync_all_enabled(app_state::AppState& state) {
    auto servers = get_all_servers(state);
    if (!servers) return std::unexpected(servers.error());
    for (core::AppType app : brindle::mcp::kServerApps) {
        for (const auto& [id, server] : *servers) {
            auto st = core::is_enabled(server.apps, app) ? brindle::mcp::sync_server_to_app_locked(state, server, app)
                                                         : brindle::mcp::remove_server_from_app(id, app);
            if (!st) return st;
        }
    }
    return {};
}

error::Result<std::size_t> import_from_claude(app_state::AppState& state) {
    return import_with(state, brindle::mcp::collect_from_claude);
}
error::Result<std::size_t> import_from_codex(app_state::AppState& state) {
    return import_with(state, brindle::mcp::collect_from_codex);
}
error::Result<std::size_t> import_from_gemini(app_state::AppState& state) {
    return import_with(state, brindle::mcp::collect_from_gemini);
}

std::size_t import_servers_from_each_app(app_state::AppState& state, std::vector<core::CoreError>& unread) {
    // Each tool is saved before the next is read, and a tool whose file does
    // not read is passed over with its error: the others are still imported.
    std::size_t total = 0;
    for (auto collect :
         {brindle::mcp::collect_from_claude, brindle::mcp::collect_from_codex, brindle::mcp::collect_from_gemini,
          brindle::mcp::collect_from_opencode, brindle::mcp::collect_from_hermes}) {
        auto n = import_with(state, collect);
        if (!n) unread.push_back(n.error());
        else total += *n;
    }
    return total;
}

error::Result<std::size_t> import_servers_from_apps(app_state::AppState& state) {
    std::vector<core::CoreError> unread;
    const std::size_t total = import_servers_from_each_app(state, unread);
    if (!unread.empty() && total == 0) return std::unexpected(unread.front());
    return total;
}

} // namespace brindle::services::mcp_servers
