#include "services/provider/store_hooks.h"

#include "codex_config/codex_config.h"
#include "codex_history_migration/codex_history_migration.h"
#include "services/provider/import.h"
#include "services/provider/snippet_update.h"
#include "services/provider/switch_journal.h"
#include "services/provider/sync.h"

namespace brindle::services::provider {

void fill_store_services(store::Services& s) {
    s.migrate_common_config_upstream_semantics = migrate_common_config_upstream_semantics;
    s.import_providers_from_live = [](store::AppState& state, core::AppType app) {
        return import_live_config(state, app);
    };
    s.import_default_from_live = import_live_config_as_default;
    s.recover_interrupted_switches = recover_interrupted_switches;
    s.codex_provider_key_from_name = codex_config::provider_key_from_name;
    s.run_codex_history_migrations = [](store::AppState& state) {
        codex_history_migration::run_startup_migrations(*state.db);
    };
    s.unify_official_history = []() -> error::Result<store::UnifyOutcome> {
        auto out = codex_history_migration::unify_official_history();
        if (!out) return std::unexpected(out.error());
        store::UnifyOutcome r;
        r.skipped = out->status && *out->status != "toggle_disabled_during_migration";
        r.skip_reason = out->status.value_or("");
        r.jsonl_files = out->jsonl_files;
        r.state_rows = out->state_rows;
        return r;
    };
    s.reapply_official_codex_provider = [](store::AppState& state) -> error::Status {
        auto done = reapply_official_codex_provider(state);
        if (!done) return std::unexpected(done.error());
        return {};
    };
    s.restore_official_history = []() -> error::Status {
        auto out = codex_history_migration::restore_official_history();
        if (!out) return std::unexpected(out.error());
        return {};
    };
}

} // namespace brindle::services::provider
