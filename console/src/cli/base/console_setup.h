// What the command line does to the console before interactive prompts.
#pragma once

namespace brindle::cli::base::console_setup {

// Switches bracketed paste off once per process (when standard error is a
// terminal), so text pasted into a prompt arrives as plain characters instead
// of wrapped in paste markers. Later calls do nothing; safe from any thread.
void disable_bracketed_paste_once();

} // namespace brindle::cli::base::console_setup
