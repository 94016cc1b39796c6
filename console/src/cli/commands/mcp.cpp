// The mcp group: the unified server list shown, edited in the user's editor,
// switched per tool, written to every tool's live file and imported from them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/ui/text.h"
#include "cli/commands/console_io.h"
#include "cli/commands/mcp_app_targets.h"
#include "cli/commands/prompt.h"
#include "cli/base/i18n.h"
#include "cli/base/local_env_check.h"
#include "cli/ui/colors.h"
#include "cli/ui/editor.h"
#include "cli/ui/table.h"
#include "core/mcp.h"
#include "json/record.h"
#include "live_common/live_common.h"
#include "mcp/mcp.h"
#include "mcp/state.h"
#include "services/mcp_servers/mcp_service.h"
#include "app_state/app_state.h"
#include "text/text.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::mcp {

namespace {

namespace svc = services::mcp_servers;
using error::Result;
using error::Status;

void line(const std::string& text) {
    std::puts(ui::clean_line(text).c_str());
}

core::CoreError not_found(std::string_view id) {
    return core::CoreError::message("未找到 MCP 服务器 '" + std::string(id) + "'")
        .in_english("MCP server '" + std::string(id) + "' not found");
}
core::CoreError not_found_input(std::string_view id) {
    return core::CoreError::invalid_input("未找到 MCP 服务器 '" + std::string(id) + "'")
        .in_english("MCP server '" + std::string(id) + "' not found");
}

// The stored server `id`, or the error of the read or the one `missing`
// makes when there is none.
error::Result<core::McpServer> stored_server(app_state::AppState& state, const std::string& id,
                                             core::CoreError (*missing)(std::string_view)) {
    auto servers = svc::get_all_servers(state);
    if (!servers) return std::unexpected(servers.error());
    const core::McpServer* server = servers->find(id);
    if (!server) return std::unexpected(missing(id));
    return *server;
}

std::string display_names(const std::vector<core::AppType>& apps) {
    std::string out;
    for (core::AppType a : apps) out += (out.empty() ? "" : ", ") + std::string(core::app_display_name(a));
    return out;
}

Result<core::McpServer> parse_server(const std::string& text) {
    auto parsed = json::from_text<core::McpServer>(text);
    if (!parsed)
        return std::unexpected(core::CoreError::message("无效的 JSON: " + parsed.error().to_string())
                                   .in_english("invalid JSON: " + parsed.error().to_string()));
    return std::move(*parsed);
}

Status list(app_state::AppState& state, core::AppType current) {
    auto servers = svc::get_all_servers(state);
    if (!servers) return std::unexpected(servers.error());
    if (servers->empty()) {
        line(ui::colors::info("No MCP servers found."));
        line("Use 'brindle mcp add' or 'brindle mcp import' to add servers.");
        return {};
    }
    std::vector<const core::McpServer*> rows;
    for (const auto& [id, s] : *servers) rows.push_back(&s);
    std::sort(rows.begin(), rows.end(),
              [](const core::McpServer* a, const core::McpServer* b) { return a->id < b->id; });
    auto table = ui::create_table();
    table.set_header({"ID", "Name", "Claude", "Codex", "Gemini", "OpenCode", "Hermes", "Tags"});
    for (const core::McpServer* s : rows) {
        auto mark = [](bool on) { return std::string(on ? "✓" : " "); };
        std::string tags;
        for (const auto& t : s->tags) tags += (tags.empty() ? "" : ", ") + t;
        table.add_row({s->id, s->name, mark(s->apps.claude), mark(s->apps.codex), mark(s->apps.gemini),
                       mark(s->apps.opencode), mark(s->apps.hermes), tags});
    }
    std::fputs(table.render().c_str(), stdout);
    line("");
    line(ui::colors::info("ℹ") + " Viewing from: " + std::string(core::app_id(current)) + " perspective");
    line(ui::colors::info("→") + " ✓ = Enabled for this app");
    return {};
}

Status add(app_state::AppState& state, core::AppType current) {
    if (auto st = console_io::require_editor_terminal(
            "`brindle mcp add` opens an editor on the terminal, and there is none. Without one, add the server to a "
            "tool's own MCP configuration and run `brindle mcp import`; `brindle mcp enable <ID> --app <APP>` then "
            "turns it on for other apps",
            "`brindle mcp add` 需要在终端中打开编辑器，但当前没有终端。没有终端时，请把服务器写进某个工具自己的 MCP "
            "配置，再运行 `brindle mcp import`；之后用 `brindle mcp enable <ID> --app <APP>` 为其他应用启用它");
        !st)
        return st;
    core::McpServer tmpl;
    tmpl.server = json::Value::object({{"command", ""}, {"args", json::Value::array({})}});
    core::set_enabled(tmpl.apps, current, true); // nothing for OpenClaw
    const std::string text = json::to_pretty_text(tmpl);
    line(ui::colors::highlight("Add New MCP Server"));
    auto edited = console_io::edit_in_editor(text);
    if (!edited) return std::unexpected(edited.error());
    auto server = parse_server(*edited);
    if (!server) return std::unexpected(server.error());
    if (::brindle::text::is_blank(server->id) || ::brindle::text::is_blank(server->name))
        return std::unexpected(
            core::CoreError::invalid_input("缺少必填字段: id, name").in_english("missing required fields: id, name"));
    if (auto st = svc::upsert_server(state, std::move(*server)); !st) return st;
    line(ui::colors::success("✓ MCP server saved"));
    line(ui::colors::info("Tip: Use 'brindle mcp list' to view all servers."));
    return {};
}

Status edit(app_state::AppState& state, const std::string& id) {
    auto existing = stored_server(state, id, not_found_input);
    if (!existing) return std::unexpected(existing.error());
    if (auto st = console_io::require_editor_terminal(
            "`brindle mcp edit` opens an editor on the terminal, and there is none. Without one, `brindle mcp "
            "enable`, `disable` and `set-apps` with --app change which apps use the server",
            "`brindle mcp edit` 需要在终端中打开编辑器，但当前没有终端。没有终端时，可用带 --app 的 `brindle mcp "
            "enable`、`disable` 和 `set-apps` 改变哪些应用使用该服务器");
        !st)
        return st;
    const std::string text = json::to_pretty_text(*existing);
    line(ui::colors::info("Editing MCP server '" + id + "'..."));
    auto edited = console_io::edit_in_editor(text);
    if (!edited) return std::unexpected(edited.error());
    if (text::trim_end(*edited) == text::trim_end(text)) {
        line(ui::colors::info("No changes detected."));
        return {};
    }
    auto server = parse_server(*edited);
    if (!server) return std::unexpected(server.error());
    server->id = id; // the id of a definition is not changed by editing
    if (::brindle::text::is_blank(server->name))
        return std::unexpected(
            core::CoreError::invalid_input("缺少必填字段: name").in_english("missing required field: name"));
    if (auto st = svc::upsert_server(state, std::move(*server)); !st) return st;
    line(ui::colors::success("✓ MCP server updated"));
    return {};
}

Status remove(app_state::AppState& state, const std::string& id) {
    auto existing = stored_server(state, id, not_found);
    if (!existing) return std::unexpected(existing.error());
    line(ui::colors::highlight("Server to be deleted:"));
    line("ID:   " + existing->id);
    line("Name: " + existing->name);
    const std::string enabled = display_names(core::enabled_apps(existing->apps));
    if (!enabled.empty()) line("Enabled for: " + enabled);
    line("");
    auto yes = confirm("Are you sure you want to delete MCP server '" + id + "'?", false);
    if (!yes) return std::unexpected(yes.error()); // "Prompt failed: ..."
    if (!*yes) {
        line(ui::colors::info("Cancelled."));
        return {};
    }
    auto removed = svc::delete_server(state, id);
    if (!removed) return std::unexpected(removed.error());
    if (*removed) {
        line(ui::colors::success("✓ Deleted MCP server '" + id + "'"));
        if (!enabled.empty()) line(ui::colors::info("  Removed from: " + enabled));
    } else {
        line(ui::colors::error("Failed to delete server '" + id + "'"));
    }
    return {};
}

// After servers went to `apps`: the note that the live files are up to date
// unless every one of them was left unwritten, then for each tool whose folder does not exist (the tool is not set
// up here) that nothing was written for it; no note claims a write that did
// not happen.
void report_live_writes(const std::vector<core::AppType>& apps, const std::string& written_note) {
    const auto unwritten = [](core::AppType a) {
        // OpenClaw takes no MCP servers at all: nothing to say about it.
        return a != core::AppType::OpenClaw && !brindle::mcp::app_takes_servers(a);
    };
    if (apps.empty() || !std::all_of(apps.begin(), apps.end(), unwritten)) line(ui::colors::info(written_note));
    for (core::AppType a : apps) {
        if (!unwritten(a)) continue;
        const std::string folder = live_common::app_config_dir(a).string();
        const std::string name = display_names({a});
        line(ui::colors::info(base::i18n::tr(
            "Note: " + name + "'s folder " + folder + " does not exist; nothing was written for " + name + ".",
            "注意：" + name + " 的目录 " + folder + " 不存在，未为 " + name + " 写入任何内容。")));
    }
}

Status set_apps(app_state::AppState& state, const std::string& id, const std::vector<std::string>& items) {
    auto apps = parse_app_targets(items, "MCP");
    if (!apps) return std::unexpected(apps.error());
    core::McpApps flags;
    for (core::AppType a : *apps) core::set_enabled(flags, a, true);
    auto found = brindle::mcp::set_server_apps(state, id, flags);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(not_found(id));
    line(ui::colors::success("✓ Set MCP server '" + id + "' apps to " + cli::ui::join_app_names(*apps)));
    report_live_writes(*apps, "Note: Live configuration files have been updated.");
    return {};
}

Status sync(app_state::AppState& state) {
    line(ui::colors::info("Syncing all enabled MCP servers..."));
    auto servers = svc::get_all_servers(state);
    if (!servers) return std::unexpected(servers.error());
    if (auto st = svc::sync_all_enabled(state); !st) return st;
    std::vector<core::AppType> apps;
    for (core::AppType a : core::kAllApps)
        for (const auto& [id, server] : *servers)
            if (core::is_enabled(server.apps, a)) {
                apps.push_back(a);
                break;
            }
    line(ui::colors::success("✓ All MCP servers synced successfully"));
    report_live_writes(apps, "Note: Live configuration files have been updated.");
    return {};
}

Status import(app_state::AppState& state) {
    line(ui::colors::info("Importing MCP servers from supported app live configs..."));
    std::vector<core::CoreError> unread;
    const std::size_t imported = svc::import_servers_from_each_app(state, unread);
    const std::size_t* count = &imported;
    // A tool file that does not read is named, and the other tools' servers
    // are still imported; the command then ends with the first such error.
    for (const auto& e : unread)
        std::fputs(
            (ui::colors::warning(base::i18n::tr("⚠ Cannot read ", "⚠ 无法读取 ") + base::i18n::error_for_ui(e)) + "\n")
                .c_str(),
            stderr);
    if (*count > 0) {
        line(ui::colors::success("✓ Imported " + std::to_string(*count) + " MCP server(s) from supported apps"));
        line(ui::colors::info("Note: Servers have been added to unified configuration."));
    } else {
        line(ui::colors::info("No new MCP servers found in supported app configs."));
    }
    if (!unread.empty()) return std::unexpected(unread.front());
    return {};
}

Status validate(const std::string& command) {
    line(ui::colors::info("Validating command '" + command + "'..."));
    if (base::local_env_check::find_on_path(command)) {
        line(ui::colors::success("✓ Command '" + command + "' is available in PATH"));
    } else {
        line(ui::colors::error("✗ Command '" + command + "' not found in PATH"));
        line(ui::colors::info("Make sure the command is installed and accessible."));
    }
    return {};
}

} // namespace

error::Status set_enabled_for_apps(app_state::AppState& state, OptionalApp app, const std::string& id,
                                   const std::vector<std::string>& items, bool enabled) {
    auto apps = resolve_app_targets(items, app.value_or(core::AppType::Claude), "MCP");
    if (!apps) return std::unexpected(apps.error());
    auto server = stored_server(state, id, not_found);
    if (!server) return std::unexpected(server.error());
    // One change for all the named tools: a tool that refuses its file leaves
    // the others as they were too.
    // Each named tool's file is written (or cleaned) even when its switch
    // already stands so.
    core::McpServer next = *server;
    std::vector<brindle::mcp::LiveStep> steps;
    for (core::AppType a : *apps) {
        core::set_enabled(next.apps, a, enabled);
        steps.push_back({a, enabled});
    }
    if (auto st = brindle::mcp::change_server(state, id, *server, next, steps); !st) return st;
    line(ui::colors::success(std::string("✓ ") + (enabled ? "Enabled" : "Disabled") + " MCP server '" + id + "' for " +
                             cli::ui::join_app_names(*apps)));
    report_live_writes(*apps, enabled ? "Note: Configuration has been synced to live file."
                                      : "Note: Configuration has been removed from live file.");
    return {};
}

error::Status execute(const Matches& m, OptionalApp app) {
    const std::string word = m.word(1);
    if (word == "validate") return validate(m.get_or("command", ""));
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    app_state::AppState& s = **state;
    const core::AppType current = app.value_or(core::AppType::Claude);
    const std::string id = m.get_or("id", "");
    if (word == "list") return list(s, current);
    if (word == "add") return add(s, current);
    if (word == "edit") return edit(s, id);
    if (word == "delete") return remove(s, id);
    if (word == "enable" || word == "disable") return set_enabled_for_apps(s, app, id, m.all("apps"), word == "enable");
    if (word == "set-apps") return set_apps(s, id, m.all("apps"));
    if (word == "sync") return sync(s);
    if (word == "import") return import(s);
    return not_built(m, "the MCP server service");
}

} // namespace brindle::cli::commands::mcp
