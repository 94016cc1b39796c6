#include "services/provider/store_hooks.h"

#include "services/provider/import.h"
#include "services/provider/snippet_update.h"
#include "services/provider/switch_journal.h"

namespace brindle::services::provider {

void fill_store_services(app_state::Services& s) {
    s.migrate_common_config_upstream_semantics = migrate_common_config_upstream_semantics;
    s.recover_interrupted_switches = recover_interrupted_switches;
}

void fill_startup_tasks(app_state::StartupTasks& tasks) {
    tasks.import_providers_from_live = [](app_state::AppState& state, core::AppType app) {
        return import_live_config(state, app);
    };
    tasks.import_default_from_live = import_live_config_as_default;
}

} // namespace brindle::services::provider
