// Where the program keeps the Codex agent's isolated home (its gateway key
// lives in that home's auth.json and config.toml).
//
// get_pavo_codex_home is the program-wide lookup, for callers that work for no
// conversation (signing out, start-up): the window conversation's CODEX_HOME
// once it is fixed, else $PAVO_CODEX_HOME, else "codex-home" in the program's
// data folder. A conversation's own home is in its runtime state,
// which the agent runtime layer above this one hands to what reads it; that
// layer tells this one the window conversation's home and how to wipe the
// bridges through set_codex_home_source when it is linked in.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace billing_client {

struct CodexHomeSource {
    // CODEX_HOME of the window's own conversation ("" until the runtime set it).
    std::function<std::filesystem::path()> process_wide;
    // Blanks the account key in the bridges' databases beside those homes (run
    // by wipe_managed_codex_credentials; errors are its own business).
    std::function<void()> wipe_bridges;
};
// Set once, before any thread asks (the program's start-up does it).
void set_codex_home_source(CodexHomeSource source);
// Whether a source with both parts is set.
bool has_codex_home_source();

// A folder named by the environment variable `name`: its value trimmed, with a
// leading "~" expanded to the home folder; empty when unset or blank.
std::filesystem::path folder_override(const char* name);

// $PAVO_DATA_DIR (trimmed, "~" expanded) when set, else <local app data>/Pavo.
std::filesystem::path get_pavo_data_dir();

// The program-wide managed Codex home (see above). An override that
// names the user's own Codex folder is not taken: the program never writes or
// deletes the user's own agent credentials. Creates and checks nothing.
std::filesystem::path get_pavo_codex_home();
// The managed Codex home of the conversation whose runtime state is active for
// the caller: that state's CODEX_HOME (`active_home`), else the program-wide
// one above.
std::filesystem::path get_pavo_codex_home(const std::filesystem::path& active_home);

// The user's own Codex folder: $CODEX_HOME when set, else ~/.codex.
std::filesystem::path user_codex_home();

// Every Codex home the program made: the program-wide one, the window
// conversation's, and each conversation's under runtimes/conversations/*/.
// Never the user's own Codex folder.
std::vector<std::filesystem::path> managed_codex_homes();

// Deletes auth.json and config.toml in every managed Codex home and blanks the
// key in the bridges' databases. Failures are skipped (each file is tried);
// nothing is thrown.
void wipe_managed_codex_credentials() noexcept;

} // namespace billing_client
