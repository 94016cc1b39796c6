// The settings actions of the command line that reach beyond settings.json:
// unified Codex session history, Claude onboarding, the Claude plugin switch and
// the visible-apps display. Each prints its result in English.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>

#include "error/errors.h"
#include "app_state/app_state.h"
#include "codex_history_migration/codex_history_migration.h"

namespace brindle::cli::commands::settings {

// What the unified Codex session history switch is asked to do: turn it on,
// on and move the official sessions in, off, or off and put the official
// sessions back from their backups.
enum class HistorySwitch { enable, enable_and_migrate, disable, disable_and_restore };

// Each prints what it did to `out` (standard output in its colour roles).
error::Status set_unified_codex_history(HistorySwitch change, std::ostream& out = std::cout);
// Both store the switch, then apply it to Claude's own files.
error::Status set_claude_onboarding_skip(bool skip, std::ostream& out = std::cout);
error::Status set_claude_plugin_integration(bool enabled, std::ostream& out = std::cout);
void show_visible_apps(std::ostream& out = std::cout);

// The result of moving the official Codex sessions into the shared history.
struct UnifyOutcome {
    bool skipped = false;
    std::string skip_reason;
    std::uint64_t jsonl_files = 0;
    std::uint64_t state_rows = 0;
};
error::Result<UnifyOutcome> unify_official_history();
// The line that says what restoring the official Codex sessions did.
void print_restore_outcome(const codex_history_migration::RestoreOutcome& outcome, std::ostream& out = std::cout);
// Rewrites the live files of the current Codex provider when it is an official one.
error::Status reapply_official_codex_provider(app_state::AppState& state);

} // namespace brindle::cli::commands::settings
