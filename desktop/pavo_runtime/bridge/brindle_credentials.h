// The desktop program's side of its own, isolated `brindle` instance.
//
// The Codex route runs `brindle` as a local bridge for models that only speak
// Chat Completions upstream. This module locates the bridge's folders and its
// brindle.db, keeps the program's managed Codex provider rows in that database
// in step with the signed-in account (key, model, upstream base URL), makes a
// provider current, reports masked diagnostics and clears credentials again.
// A personal brindle installation (~/.brindle, $BRINDLE_CONFIG_DIR of the
// program's own environment) is never looked at.
//
// Keys leave this module only as `key_fingerprint`. Every database operation
// opens its own connection and closes it before it returns; writers take the
// write lock with BEGIN IMMEDIATE before they read what they change.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include <nlohmann/json.hpp>

#include "billing_client/codex_home.h"
#include "pavo_runtime/core/conversation_state.h"

namespace pavo_runtime::brindle {

// A refusal of this module; its text is shown to the user unchanged.
class BrindleCredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Provider ids that belong to the program whatever their name and notes, in
// order of preference.
inline constexpr std::string_view MANAGED_PROVIDER_IDS[] = {"pavo-codex-deepseek-v4-pro", "pavo-sub2api"};
inline constexpr std::string_view MANAGED_PROVIDER_NAME = "Pavo Compatibility Route";
inline constexpr std::string_view MANAGED_PROVIDER_NOTES =
    "Auto-managed by Pavo app; account-scoped user key; do not edit while logged in";
inline constexpr std::string_view DEFAULT_MODEL = "deepseek-v4-pro";
// The loopback port of the window conversation's bridge (brindle's default).
inline constexpr int TAKEOVER_PORT = 15721;

// ---- folders ---------------------------------------------------------------

// The per-user data folder (one data root for the whole program).
std::filesystem::path get_pavo_data_dir();
// The program-wide isolated Codex home, for a caller that works for no
// conversation (billing_client::get_pavo_codex_home).
std::filesystem::path get_pavo_codex_home();
// The program-wide brindle configuration folder, for a caller that works for
// no conversation: the window conversation's BRINDLE_CONFIG_DIR once it is
// fixed, else $PAVO_BRINDLE_CONFIG_DIR, else <data>/brindle.
std::filesystem::path get_pavo_brindle_config_dir();
// The brindle configuration folder of the conversation whose runtime state is
// `runtime`: its BRINDLE_CONFIG_DIR, else the program-wide folder.
std::filesystem::path brindle_config_dir(const ConversationRuntimeState& runtime);
// <that folder>/brindle.db; creates the folder, never the file.
std::filesystem::path find_brindle_db(const ConversationRuntimeState& runtime);
// <program-wide folder>/brindle.db; creates the folder, never the file.
std::filesystem::path find_brindle_db();

// "empty", or the first 12 hex digits of SHA-256 of the trimmed key.
std::string key_fingerprint(std::string_view value);

// ---- synchronisation -------------------------------------------------------

struct SyncRequest {
    std::string api_key;
    std::string model;
    std::string base_url;
    std::string api_format = "openai_chat";
    std::optional<std::filesystem::path> db_path; // absent: find_brindle_db()
};

struct ProviderSyncResult {
    std::string provider_id;
    bool changed = false;
    std::string key_fingerprint;
    std::string model;
    std::string base_url;
};

// Writes key, model, base URL and format into every managed Codex row in one
// BEGIN IMMEDIATE transaction (creating the program's row when there is none),
// commits, then reads every managed row back and refuses when one differs.
ProviderSyncResult sync_codex_provider(const SyncRequest& request);

// ---- current provider and diagnostics --------------------------------------

// Id of the current Codex provider, "" when none or when the database is missing.
std::string get_current_codex_provider_id(const std::optional<std::filesystem::path>& db_path = {});
// Makes that Codex provider the only current one; false when it already was.
bool set_current_codex_provider(std::string_view provider_id, const std::optional<std::filesystem::path>& db_path = {});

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
ProviderDiagnostics inspect_codex_provider(const std::optional<std::filesystem::path>& db_path = {});

// ---- clean-up --------------------------------------------------------------

// Blanks the account key in every managed Codex row (one transaction); the
// number of rows changed, 0 when the database is missing.
int clear_managed_codex_credentials(const std::optional<std::filesystem::path>& db_path = {});
// Signing out: blanks the key in the database of every bridge beside a managed
// Codex home (<conversation>/brindle, <data>/brindle); errors are skipped.
void clear_all_bridge_credentials() noexcept;
// The account client's Codex home lookup as this layer answers it: the
// window's own conversation, and the bridges' keys wiped with the homes' (the program's start-up hands it to
// billing_client::set_codex_home_source).
billing_client::CodexHomeSource codex_home_source();
// Blanks OPENAI_API_KEY in the Codex home's auth.json; silent on every
// ordinary error.
void clear_codex_live_key();
// Stops the processes listening on the loopback `port` that are among `ours`
// (children this program started) or descend from one of them. Listeners of
// other programs are left alone. Silent on ordinary errors.
void kill_local_takeover(int port, std::span<const pid_t> ours);

// ---- the pieces the synchronisation is made of -----------------------------

bool is_managed_provider(std::string_view id, std::string_view name, std::string_view notes);
// Replaces the first `key = "..."` assignment's value (value written verbatim).
std::pair<std::string, bool> replace_toml_assignment(const std::string& text, std::string_view key,
                                                     std::string_view value);
// The provider's Codex configuration text: `existing` edited in place, or the
// fresh eleven-line text when it holds no provider table.
std::string provider_toml(std::string_view existing, std::string_view model, std::string_view base_url);
// The explicit Chat Completions reasoning contract for a model family, or null.
nlohmann::ordered_json codex_chat_reasoning_config(std::string_view model);
// Host (lower case, without brackets or user info) and explicit port ("" when
// none) of a URL; std::invalid_argument for a malformed host.
std::pair<std::string, std::string> url_host_and_port(std::string_view url);
// The validated upstream base URL (trimmed, trailing "/" removed).
std::string normalized_base_url(std::string_view value);

} // namespace pavo_runtime::brindle
