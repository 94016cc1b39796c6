/*
 * Reads and switches the is_current flag of Codex rows and summarises the managed row with its
 * keys reduced to fingerprints. Each function checks that the file exists before it opens its own
 * connection. Only the switch writes, in one transaction.
 */
#include "pavo_runtime/bridge/current_provider.h"

#include <cstdlib>

#include "pavo_base/text.h"
#include "pavo_runtime/bridge/brindle_db.h"
#include "pavo_runtime/bridge/key_fingerprint.h"
#include "pavo_runtime/bridge/managed_provider.h"

namespace fs = std::filesystem;

namespace pavo_runtime::bridge {

using namespace db;

std::string get_current_codex_provider_id(const fs::path& path) {
    if (!present(path)) return "";
    Db db(path, 5000);
    // Should several rows be flagged, LIMIT 1 returns just one of them.
    const auto r = db.query("SELECT id FROM providers WHERE app_type='codex' AND is_current=1 LIMIT 1");
    return r.rows.empty() ? "" : r.rows.front().at(0).value_or("");
}

bool set_current_codex_provider(std::string_view provider_id, const fs::path& path) {
    const std::string id(pavo_base::strip(provider_id));
    if (id.empty()) throw BrindleCredentialError("Brindle provider id is empty.");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw BrindleCredentialError("Brindle database not found: " + path.string());
    Db db(path, 10000);
    try {
        db.exec("PRAGMA busy_timeout = 10000");
        // The app_type condition means that an id belonging to another app's row counts as not
        // found.
        const auto r = db.query("SELECT is_current FROM providers WHERE id=? AND app_type='codex'", {id});
        if (r.rows.empty()) throw BrindleCredentialError("Brindle provider not found: " + id);
        if (std::atoll(r.rows.front().at(0).value_or("0").c_str()) != 0) return false;
        db.exec("BEGIN IMMEDIATE");
        // Clearing comes first, or it would undo the row just set. One transaction around both
        // updates keeps other connections from seeing a moment with no current provider.
        db.exec("UPDATE providers SET is_current=0 WHERE app_type='codex'");
        db.query("UPDATE providers SET is_current=1 WHERE id=? AND app_type='codex'", {id});
        db.exec("COMMIT");
        return true;
    } catch (...) {
        db.rollback();
        throw;
    }
}

ProviderDiagnostics inspect_codex_provider(const fs::path& path) {
    if (!present(path)) throw BrindleCredentialError("找不到 Brindle 数据库：" + path.string());
    Db db(path, 5000);
    const ProviderRow row = select_managed_provider(db);
    const ojson settings = load_settings(row.settings_config);
    // `settings` is const, and a const operator[] must not be given a missing key, so contains()
    // has to be asked first.
    const ojson auth = settings.contains("auth") && settings["auth"].is_object() ? settings["auth"] : ojson::object();
    const ojson env = settings.contains("env") && settings["env"].is_object() ? settings["env"] : ojson::object();
    const std::string auth_key = truthy_text(auth, "OPENAI_API_KEY");
    const std::string env_key = truthy_text(env, "OPENAI_API_KEY");
    // Takes the first spelling that is set: an empty api_format with apiFormat "openai_chat" gives
    // "openai_chat". A null `b` means there is no second spelling.
    auto first = [&](const char* a, const char* b) {
        std::string v = truthy_text(settings, a);
        return v.empty() && b ? truthy_text(settings, b) : v;
    };
    // keys_match compares the whole stored keys, not their 12-digit fingerprints, and two empty
    // keys do not count as a match.
    return ProviderDiagnostics{
        .db_path = path.string(),
        .provider_id = row.id,
        .is_current = row.is_current != 0,
        .model = first("model", nullptr),
        .api_format = first("api_format", "apiFormat"),
        .base_url = first("base_url", "api_url"),
        .auth_key_fingerprint = key_fingerprint(auth_key),
        .env_key_fingerprint = key_fingerprint(env_key),
        .keys_match = !auth_key.empty() && auth_key == env_key,
    };
}

} // namespace pavo_runtime::bridge
