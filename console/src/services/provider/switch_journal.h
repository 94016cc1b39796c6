// Keeping a switch of Claude, Codex or Gemini whole across a killed process.
//
// A switch changes three stores one after the other: the database (current
// provider and the outgoing provider's back-filled settings, in one
// transaction), the tool's live files, and the device's `settings.json`. Before
// the database changes, the switch records its target in the database
// ("pending_live_switch_<app>"); the record goes once the device setting is
// written. Between the two, the stores may disagree. The next start finds the
// record and repairs: when the database still names the old provider nothing
// had been written and the record is dropped; otherwise the switch is finished
// (the target written into the live files over what the outgoing provider
// left, nothing copied back into any provider, the device setting written).
// Temporary files of interrupted writes are removed on the way.
//
// One switch at a time across processes: a switch holds the store lock
// (app_state/store_lock.h), and the repair leaves a record alone while another
// process holds it.
#pragma once

#include <optional>
#include <string>

#include "core/enums.h"
#include "database/database.h"
#include "error/errors.h"

namespace brindle::app_state {
class AppState;
}

namespace brindle::services::provider {

struct PendingSwitch {
    std::string target;
    std::optional<std::string> from;
};

error::Status record_pending_switch(database::Database& db, core::AppType app, const PendingSwitch& pending);
error::Status clear_pending_switch(database::Database& db, core::AppType app);
error::Result<std::optional<PendingSwitch>> pending_switch(database::Database& db, core::AppType app);

// Removes temporary files left beside the files a switch writes.
void sweep_switch_temp_files();

// At start: repairs what an interrupted switch left (see above). Failures are
// logged and the record kept, so the next start tries again.
void recover_interrupted_switches(app_state::AppState& state);

} // namespace brindle::services::provider
