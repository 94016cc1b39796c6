/*
 * Resolves folders from the most specific source to the most general: a conversation's own value,
 * then the window conversation's, then an environment override, then the data folder. The database
 * path is built on that result.
 */
#include "pavo_runtime/bridge/brindle_folders.h"

#include "billing_client/codex_home.h"
#include "billing_client/settings.h"
#include "pavo_runtime/bridge/managed_provider.h"

namespace fs = std::filesystem;

namespace pavo_runtime::bridge {
using namespace pavo_runtime::core;

fs::path get_pavo_data_dir() {
    return billing_client::get_pavo_data_dir();
}

fs::path get_pavo_codex_home() {
    return billing_client::get_pavo_codex_home();
}

fs::path get_pavo_codex_home(const ConversationRuntimeState& active) {
    return billing_client::get_pavo_codex_home(active.values().CODEX_HOME);
}

fs::path get_pavo_brindle_config_dir() {
    // Once the window's conversation has fixed its folder, its bridge and this
    // module use that one folder.
    if (auto fixed = process_wide_state()->values().BRINDLE_CONFIG_DIR; !fixed.empty()) return fixed;
    if (auto dir = billing_client::folder_override("PAVO_BRINDLE_CONFIG_DIR"); !dir.empty()) return dir;
    return get_pavo_data_dir() / "brindle";
}

fs::path brindle_config_dir(const ConversationRuntimeState& runtime) {
    if (auto own = runtime.values().BRINDLE_CONFIG_DIR; !own.empty()) return own;
    // Only the window's conversation may fall through to the shared folder, so this test has to
    // come before that call.
    if (!is_window_state(runtime)) throw BrindleCredentialError(std::string(NO_OWN_BRINDLE_FOLDER_TEXT));
    return get_pavo_brindle_config_dir();
}

fs::path find_brindle_db(const ConversationRuntimeState& runtime) {
    const fs::path db = brindle_config_dir(runtime) / "brindle.db";
    // Does nothing when the folder exists and throws when it cannot be made. The database file may
    // still be missing afterwards, so callers check for it.
    fs::create_directories(db.parent_path());
    return db;
}

} // namespace pavo_runtime::bridge
