// The settings actions of the command line that reach beyond settings.json:
// unified Codex session history, Claude onboarding, the Claude plugin switch and
// the visible-apps display. Each prints its result in English.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "error/errors.h"
#include "app_state/app_state.h"

namespace brindle::cli::commands::settings {

error::Status set_unified_codex_history(bool enabled, bool migrate_existing, bool restore_from_backups);
error::Status set_claude_onboarding_skip(bool skip);
error::Status set_claude_plugin_integration(bool enabled);
void show_visible_apps();

// The result of moving the official Codex sessions into the shared history.
struct UnifyOutcome {
    bool skipped = false;
    std::string skip_reason;
    std::uint64_t jsonl_files = 0;
    std::uint64_t state_rows = 0;
};
error::Result<UnifyOutcome> unify_official_history();
// Rewrites the live files of the current Codex provider when it is an official one.
error::Status reapply_official_codex_provider(app_state::AppState& state);

// Where the actions print (standard output unless a test redirects it).
void set_output_for_tests(std::ostream* out);

} // namespace brindle::cli::commands::settings
