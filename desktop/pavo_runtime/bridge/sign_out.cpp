#include "pavo_runtime/bridge/sign_out.h"

#include <algorithm>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/bridge/brindle_db.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/core/conversation_state.h"

namespace fs = std::filesystem;

namespace pavo_runtime::bridge {
using namespace pavo_runtime::core;

using namespace db;

int clear_managed_codex_credentials(const fs::path& path) {
    if (!present(path)) return 0;
    Db db(path, 10000);
    int changed = 0;
    try {
        db.exec("PRAGMA busy_timeout = 10000");
        db.exec("BEGIN IMMEDIATE");
        const auto rows = provider_rows(
            db, "SELECT id, app_type, name, settings_config, notes, is_current FROM providers WHERE app_type='codex'");
        for (const auto& row : rows) {
            if (!managed(row)) continue;
            ojson settings = load_settings(row.settings_config);
            bool row_changed = false;
            for (const char* member : {"auth", "env"}) {
                ojson& holder = member_map(settings, member);
                if (!truthy_text(holder, "OPENAI_API_KEY").empty()) {
                    holder["OPENAI_API_KEY"] = "";
                    row_changed = true;
                }
            }
            if (!row_changed) continue;
            db.query("UPDATE providers SET settings_config=? WHERE id=? AND app_type='codex'",
                     {settings.dump(), row.id});
            ++changed;
        }
        db.exec("COMMIT");
    } catch (...) {
        db.rollback();
        throw;
    }
    return changed;
}

void clear_all_bridge_credentials() noexcept {
    try {
        std::vector<fs::path> databases{get_pavo_brindle_config_dir() / "brindle.db"};
        for (const auto& home : billing_client::managed_codex_homes())
            databases.push_back(home.parent_path() / "brindle" / "brindle.db");
        std::sort(databases.begin(), databases.end());
        databases.erase(std::unique(databases.begin(), databases.end()), databases.end());
        for (const auto& db : databases) {
            try {
                clear_managed_codex_credentials(db);
            } catch (const std::exception& caught) {
                // The next database is cleared all the same.
                pavo_base::drop_error(caught, "signing out goes on, silently");
            }
        }
    } catch (const std::exception& caught) {
        // Signing out goes on.
        pavo_base::drop_error(caught, "signing out goes on, silently");
    }
}

void clear_codex_live_key(const core::ConversationRuntimeState& active) {
    const fs::path file = get_pavo_codex_home(active) / "auth.json";
    if (!fs::exists(file)) return;
    try {
        auto bytes = pavo_base::read_file_bytes(file);
        if (!bytes) return;
        ojson auth = ojson::parse(*bytes);
        if (!auth.is_object() || !auth.contains("OPENAI_API_KEY")) return;
        auth["OPENAI_API_KEY"] = "";
        // Replaced as a whole (never half a key on disk) and readable by the user alone.
        pavo_base::atomic_write_file(file, auth.dump(2), {.secret = true});
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "signing out goes on whatever the file holds");
    }
}

billing_client::CodexHomeSource codex_home_source() {
    return {
        .process_wide = [] { return process_wide_state()->values().CODEX_HOME; },
        .wipe_bridges = [] { clear_all_bridge_credentials(); },
    };
}

} // namespace pavo_runtime::bridge
