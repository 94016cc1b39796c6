// Moving Codex conversations between provider buckets: the `session_meta` lines
// of the session files under "sessions" and "archived_sessions" are rewritten to
// the bucket "custom", each file copied into a backup folder first.
//
// Only real files and folders inside the Codex folder are touched: symbolic
// links (to files or folders) are not followed, so a link pointing elsewhere
// can never make brindle rewrite or copy a file outside the Codex folder.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error/errors.h"
#include "toml_edit/document.h"

namespace brindle::database {
class Database;
}

namespace brindle::codex_history_migration {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

inline constexpr const char* kTargetProvider = "custom";

bool is_known_third_party_provider(std::string_view id);
void collect_known_provider(std::set<std::string>& ids, std::string_view id);
std::string sql_placeholders(std::size_t n);
fs::path expand_home_path(std::string_view value);
std::string canonical_dir_string(const fs::path& codex_dir);

// The backup folder of one run (nothing is created).
fs::path create_backup_copy(std::string_view run_name);
// Where a file's copy goes below the backup folder's "jsonl" or "state" part.
fs::path backup_relative_path(const fs::path& file, const fs::path& codex_dir);

// Session files (extension "jsonl") below `folder`, down to `depth_limit` levels;
// symbolic links are skipped.
void collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& out, int depth, int depth_limit);

// Decides a session_meta line's new provider from (its provider, its
// conversation id); none leaves the line alone.
using SessionMetaRule = std::function<std::optional<std::string>(std::string_view, std::string_view)>;
std::optional<std::string> rewrite_session_meta_line(std::string_view line, const SessionMetaRule& rule);
// Rewrites the session files (each checked unchanged and copied into the
// backup first); returns how many files changed.
Result<std::size_t> rewrite_session_files(const fs::path& codex_dir, const fs::path& backup_dir,
                                          const SessionMetaRule& rule);
// Rewrites the session files whose session_meta names one of `sources` to the
// bucket "custom"; returns how many files changed.
Result<std::size_t> migrate_session_files(const fs::path& codex_dir, const std::set<std::string>& sources,
                                          const fs::path& backup_dir);

// ---- Codex state databases ("state_5.sqlite", table `threads`) ---------------
// The Codex folder's database, then the one under `sqlite_home` of config.toml
// (else $CODEX_SQLITE_HOME), each listed once.
std::vector<fs::path> state_db_candidates(const fs::path& codex_dir, std::string_view config_text);
// Moves the rows of `sources` to "custom", each changed database backed up first.
Result<std::size_t> migrate_state_db_threads(const fs::path& codex_dir, const std::set<std::string>& sources,
                                             const fs::path& backup_dir);
void collect_sqlite_files(const fs::path& folder, std::vector<fs::path>& out, int depth, int depth_limit);

// Held by every run that rewrites Codex history, so two never overlap.
std::mutex& migration_lock();

// ---- Official history unify / restore -------------------------------------------
struct UnifyOutcome {
    std::optional<std::string> status; // absent when history was moved
    std::vector<std::string> migrated_provider_ids;
    std::size_t jsonl_files = 0;
    std::size_t state_rows = 0;
};
struct RestoreOutcome {
    std::optional<std::string> status;
    std::size_t jsonl_files = 0;
    std::size_t state_rows = 0;
};

// Moves the official ("openai") conversations into "custom" once per Codex
// folder, when the user turned both unify settings on and config.toml uses "custom".
Result<UnifyOutcome> unify_official_history();
// Moves exactly the conversations recorded in this folder's unify backups back
// to "openai"; what it did is for the caller to say.
Result<RestoreOutcome> restore_official_history();
bool has_matching_unify_backup();
fs::path unify_backup_root();
// A backup folder belongs to `canonical_dir` unless its meta.json names another folder.
bool backup_matches_codex_dir(const fs::path& backup_dir, const std::string& canonical_dir);
Status write_backup_meta(const fs::path& backup_dir, const std::string& canonical_dir);

// ---- Provider ids named by a config.toml ------------------------------------------
bool has_provider_table(const toml_edit::Document& doc, std::string_view id);
// Known third-party ids of `model_provider` and of each profile's
// `model_provider` that have a `model_providers` table, trimmed, in order.
std::vector<std::string> collect_config_provider_ids(const toml_edit::Document& doc);

// ---- Start-up migrations of the store ----------------------------------------------
// The three one-time Codex history migrations (third-party buckets, provider
// templates, official unify); each failure is logged and records no marker.
void run_startup_migrations(database::Database& db);

} // namespace brindle::codex_history_migration
