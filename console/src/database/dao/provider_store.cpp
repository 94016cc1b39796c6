/*
 * Turns the difference between two configurations into row writes, checking each changed provider
 * or server against what is stored before touching it. write_changes opens one transaction, runs
 * write_providers and the snippet comparison for each tool, then write_servers; the first error
 * returned ends the sequence. The smaller read-then-write operations also run in a transaction and
 * pass their result out through a captured local, which is returned only once the transaction has
 * succeeded. The plain single writes go straight to the providers functions or to one UPDATE.
 */
#include "database/dao/provider_store.h"

#include <algorithm>

#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "text/text.h"

namespace brindle::database::dao::provider_store {

namespace providers = dao::providers;

namespace {

// For a server this command changed but which is no longer stored.
core::CoreError server_not_found(const std::string& id) {
    return error::core_error_localized("mcp.server.not_found", "MCP 服务器不存在: " + id,
                                       "MCP server not found: " + id);
}

// For a server this command adds while a different one is already stored under the id.
core::CoreError server_taken(const std::string& id) {
    return error::core_error_localized("mcp.server.exists", "MCP 服务器 ID 已存在: " + id,
                                       "MCP server ID already exists: " + id);
}

// A null manager counts as one without providers, so a null `after` deletes everything in
// `before`. For example, from {a, b} to {a changed, c}: a is saved, c is inserted, b is deleted.
Status write_providers(Database& db, core::AppType app, const core::ProviderManager* before,
                       const core::ProviderManager* after, bool keep_current) {
    const std::string app_id(core::app_id(app));
    // Static, so that the references below can bind to it without a copy and stay valid.
    static const core::ProviderManager kNone;
    const core::ProviderManager& was = before ? *before : kNone;
    const core::ProviderManager& now = after ? *after : kNone;
    for (const auto& [id, p] : now.providers) {
        const core::Provider* old = was.providers.find(id);
        // An untouched provider is neither read nor written, so a change another command made to
        // it stays.
        if (old && *old == p) continue;
        auto stored = providers::get_provider_by_id(db, id, app_id);
        if (!stored) return std::unexpected(stored.error());
        if (!old && *stored) {
            // Another command stored this id since this one read: the same
            // provider is nothing to write; another one is not ours to replace.
            if (**stored == p) continue;
            return std::unexpected(id_taken(id));
        }
        // A provider changed here but no longer stored is an error. Saving it would bring back a
        // row that another command deleted.
        if (old && !*stored) return std::unexpected(providers::provider_not_found(id, app_id));
        if (auto st = providers::save_provider(db, app_id, p); !st) return st;
    }
    for (const auto& [id, p] : was.providers) {
        if (now.providers.find(id)) continue;
        auto stored = providers::get_provider_by_id(db, id, app_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) continue; // deleted meanwhile: what this command wanted
        if (auto st = providers::delete_provider(db, app_id, id); !st) return st;
    }
    // This comes after the saves because the new current provider may be one stored just above. A
    // blank id is skipped and leaves the stored flag as it is; clear_current is what removes it.
    if (keep_current || now.current == was.current || text::trimmed(now.current, text::kLineSpace).empty()) return {};
    return providers::set_current_provider(db, app_id, now.current);
}

Status write_servers(Database& db, const core::MultiAppConfig& before, const core::MultiAppConfig& after) {
    static const json::OrderedMap<core::McpServer> kNone;
    const auto& was = before.mcp.servers ? *before.mcp.servers : kNone;
    const auto& now = after.mcp.servers ? *after.mcp.servers : kNone;
    // Equal maps end here before any database read.
    if (was == now) return {};
    // All servers are read once before the first write, and both loops below compare against this
    // snapshot.
    auto stored = dao::mcp::get_all_mcp_servers(db);
    if (!stored) return std::unexpected(stored.error());
    for (const auto& [id, server] : now) {
        const core::McpServer* old = was.find(id);
        if (old && *old == server) continue;
        const core::McpServer* there = stored->find(id);
        // The same cases as for providers: a new id stored with equal values needs no write, with
        // other values it is taken, and a changed server that is gone is not found.
        if (!old && there) {
            if (*there == server) continue;
            return std::unexpected(server_taken(id));
        }
        if (old && !there) return std::unexpected(server_not_found(id));
        if (auto st = dao::mcp::save_mcp_server(db, server); !st) return st;
    }
    // Only ids that `before` had are deleted, so a server another command added is not touched.
    for (const auto& [id, server] : was)
        if (!now.find(id) && stored->find(id))
            if (auto st = dao::mcp::delete_mcp_server(db, id); !st) return st;
    return {};
}

// The const_cast is there only to call of() on a const configuration. The result is const again,
// so callers can compare and read the snippet but not change it.
const std::optional<std::string>& snippet_of(const core::MultiAppConfig& config, core::AppType app) {
    return const_cast<core::CommonConfigSnippets&>(config.common_config_snippets).of(app);
}

} // namespace

core::CoreError id_taken(const std::string& id) {
    return error::core_error_localized("provider.id.exists", "供应商 ID 已存在: " + id,
                                       "Provider ID already exists: " + id);
}

Status write_changes(Database& db, const core::MultiAppConfig& before, const core::MultiAppConfig& after,
                     const std::vector<core::AppType>& keep_current_of) {
    return db.transaction([&]() -> Status {
        for (core::AppType app : core::kAllApps) {
            // For a tool in this list the providers are still written and only the current one is
            // left alone.
            const bool keep = std::find(keep_current_of.begin(), keep_current_of.end(), app) != keep_current_of.end();
            if (auto st = write_providers(db, app, before.find_manager(app), after.find_manager(app), keep); !st)
                return st;
            const auto& was = snippet_of(before, app);
            const auto& now = snippet_of(after, app);
            // An absent snippet differs from an empty one, so removing a snippet is passed on as
            // nullopt.
            if (was != now)
                if (auto st = dao::settings::set_common_config_snippet(db, core::app_id(app), now); !st) return st;
        }
        // Servers are not split by tool, so they are written once after the loop.
        return write_servers(db, before, after);
    });
}

Status put_provider(Database& db, core::AppType app, const core::Provider& provider) {
    // Nothing is compared first, so this overwrites whatever is stored under the id.
    return providers::save_provider(db, core::app_id(app), provider);
}

Status set_current(Database& db, core::AppType app, const std::string& id) {
    return providers::set_current_provider(db, core::app_id(app), id);
}

Result<bool> set_current_if(Database& db, core::AppType app, const std::optional<std::string>& expected,
                            const std::string& id) {
    const std::string app_id(core::app_id(app));
    bool done = false;
    auto st = db.transaction([&]() -> Status {
        auto now = providers::get_current_provider(db, app_id);
        if (!now) return std::unexpected(now.error());
        // Success without a write: the transaction ends normally and `done` stays false. An empty
        // `expected` matches only when the tool has no current provider.
        if (*now != expected) return {};
        if (auto set = providers::set_current_provider(db, app_id, id); !set) return set;
        done = true;
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return done;
}

Status clear_current(Database& db, core::AppType app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // One UPDATE covers all of the tool's rows, and having no current provider already is also
    // success.
    if (auto r = g->conn().execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1", core::app_id(app)); !r)
        return std::unexpected(sql_error(r.error()));
    return {};
}

Result<bool> change_settings(Database& db, core::AppType app, const std::string& id,
                             const std::function<bool(json::Value& settings)>& change) {
    const std::string app_id(core::app_id(app));
    bool written = false;
    auto st = db.transaction([&]() -> Status {
        auto stored = providers::get_provider_by_id(db, id, app_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return std::unexpected(providers::provider_not_found(id, app_id));
        // `change` works on a copy. When it returns false, any edits it made are dropped with the
        // copy.
        json::Value settings = (*stored)->settings_config;
        if (!change(settings)) return {};
        if (auto put = providers::update_settings_config(db, app_id, id, settings); !put) return put;
        written = true;
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return written;
}

Result<std::size_t> seed_official(Database& db) {
    std::size_t added = 0;
    // The count is copied out of the lambda because the transaction itself passes on only a
    // Status.
    auto st = db.transaction([&]() -> Status {
        auto n = providers::seed_official_providers(db);
        if (!n) return std::unexpected(n.error());
        added = *n;
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return added;
}

} // namespace brindle::database::dao::provider_store
