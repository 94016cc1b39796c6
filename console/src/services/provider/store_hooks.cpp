#include "services/provider/store_hooks.h"

#include "services/provider/import.h"
#include "services/provider/snippet_update.h"
#include "services/provider/switch_journal.h"

namespace brindle::services::provider {

void fill_store_services(store::Services& s) {
    s.migrate_common_config_upstream_semantics = migrate_common_config_upstream_semantics;
    s.import_providers_from_live = [](store::AppState& state, core::AppType app) {
        return import_live_config(state, app);
    };
    s.import_default_from_live = import_live_config_as_default;
    s.recover_interrupted_switches = recover_interrupted_switches;
}

} // namespace brindle::services::provider
