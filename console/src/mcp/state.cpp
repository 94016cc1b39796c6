#include "mcp/state.h"

#include <spdlog/spdlog.h>

#include "claude_mcp/claude_mcp.h"
#include "codex_config/codex_config.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "gemini_config/gemini_config.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "mcp/mcp.h"
#include "opencode_config/opencode_config.h"

namespace brindle::mcp {

namespace fs = std::filesystem;

namespace {

fs::path server_file(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return claude_mcp::user_config_path();
        case core::AppType::Codex: return codex_config::get_codex_config_path();
        case core::AppType::Gemini: return gemini_config::get_gemini_settings_path();
        case core::AppType::OpenCode: return opencode_config::get_config_path();
        case core::AppType::Hermes: return hermes_config::get_hermes_config_path();
        default: return {};
    }
}

// The tools' server files as they were before a change, to be put back when a
// later step of the change is refused.
class FileCopies {
public:
    error::Status take(core::AppType app) {
        fs::path path = server_file(app);
        if (path.empty()) return {};
        for (const auto& [p, bytes] : files_)
            if (p == path) return {};
        auto text = live_common::read_text_if_exists(path);
        if (!text) return std::unexpected(text.error());
        files_.emplace_back(std::move(path), std::move(*text));
        return {};
    }
    void put_back() const {
        for (const auto& [path, bytes] : files_) {
            auto st = bytes ? live_common::write_text_atomic(path, *bytes) : file_layer::delete_file_if_exists(path);
            if (!st) spdlog::warn("[brindle_lib::mcp] 恢复 {} 失败: {}", path.string(), st.error().to_string());
        }
    }

private:
    std::vector<std::pair<fs::path, std::optional<std::string>>> files_;
};

// Puts `record` (none: no server) under `id`, in memory and in the database.
error::Status store_record(app_state::AppState& state, std::string_view id,
                           const std::optional<core::McpServer>& record) {
    state.edit_config([&](core::MultiAppConfig& c) {
        if (!c.mcp.servers) c.mcp.servers.emplace();
        if (record) c.mcp.servers->insert_or_assign(std::string(id), *record);
        else c.mcp.servers->erase(id);
    });
    return state.persist_config_to_db();
}

} // namespace

error::Status sync_server_to_app_locked(app_state::AppState&, const core::McpServer& server, core::AppType app) {
    // The state hands out copies; the server record is already a copy here.
    return sync_server_to_app(server, app);
}

std::optional<core::McpServer> find_server(app_state::AppState& state, std::string_view id) {
    std::optional<core::McpServer> found;
    state.edit_config([&](core::MultiAppConfig& c) {
        if (!c.mcp.servers) return;
        if (const core::McpServer* s = c.mcp.servers->find(id)) found = *s;
    });
    return found;
}

error::Status change_server(app_state::AppState& state, std::string_view id,
                            const std::optional<core::McpServer>& before, const std::optional<core::McpServer>& after,
                            const std::vector<LiveStep>& steps) {
    // A tool that refuses its write (a file that does not parse, say) leaves
    // every file and the stored record as they were.
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    FileCopies copies;
    for (const auto& step : steps)
        if (auto st = copies.take(step.app); !st) return st;
    // The live files are written while no other edit of the list can land.
    const error::Status written = state.read_config([&](const core::MultiAppConfig&) -> error::Status {
        for (const auto& step : steps) {
            auto st = step.write && after ? sync_server_to_app_locked(state, *after, step.app)
                                          : remove_server_from_app(std::string(id), step.app);
            if (!st) return st;
        }
        return {};
    });
    if (!written) {
        copies.put_back();
        return written;
    }
    if (auto st = store_record(state, id, after); !st) {
        copies.put_back();
        (void)store_record(state, id, before);
        return st;
    }
    return {};
}

error::Result<bool> set_server_apps(app_state::AppState& state, std::string_view id, const core::McpApps& apps) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    auto before = find_server(state, id);
    if (!before) return false;
    core::McpServer after = *before;
    after.apps = apps;
    // Only the tools whose switch changed are written.
    std::vector<LiveStep> steps;
    for (core::AppType app : kServerApps)
        if (core::is_enabled(before->apps, app) != core::is_enabled(apps, app))
            steps.push_back({app, core::is_enabled(apps, app)});
    if (auto st = change_server(state, id, before, after, steps); !st) return std::unexpected(st.error());
    return true;
}

} // namespace brindle::mcp
