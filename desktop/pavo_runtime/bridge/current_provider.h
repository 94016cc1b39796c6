// Which Codex provider of a bridge's database is current, and masked
// diagnostics of the program's managed row. `db_path` is always named: a
// conversation's own database (find_brindle_db of its runtime state).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pavo_runtime::bridge {

// Id of the current Codex provider, "" when none or when the database is missing.
std::string get_current_codex_provider_id(const std::filesystem::path& db_path);
// Makes that Codex provider the only current one; false when it already was.
bool set_current_codex_provider(std::string_view provider_id, const std::filesystem::path& db_path);

struct ProviderDiagnostics {
    std::string db_path;
    std::string provider_id;
    bool is_current = false;
    std::string model;
    std::string api_format;
    std::string base_url;
    std::string auth_key_fingerprint;
    std::string env_key_fingerprint;
    bool keys_match = false;
};
// Masked diagnostics of the managed provider; writes nothing.
ProviderDiagnostics inspect_codex_provider(const std::filesystem::path& db_path);

} // namespace pavo_runtime::bridge
