// The settings actions of the command line that reach beyond settings.json:
// unified Codex session history, Claude onboarding, the Claude plugin switch and
// the visible-apps display. Each prints its result in English.
#pragma once

#include <iosfwd>

#include "error/errors.h"

namespace brindle::cli::commands::settings {

error::Status set_unified_codex_history(bool enabled, bool migrate_existing, bool restore_from_backups);
error::Status set_claude_onboarding_skip(bool skip);
error::Status set_claude_plugin_integration(bool enabled);
void show_visible_apps();

// Where the actions print (standard output unless a test redirects it).
void set_output_for_tests(std::ostream* out);

} // namespace brindle::cli::commands::settings
