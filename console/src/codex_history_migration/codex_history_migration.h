// Moving Codex conversations between provider buckets: the `session_meta` lines
// of the session files under "sessions" and "archived_sessions" are rewritten to
// the bucket "custom", each file copied into a backup folder first.
//
// Only real files and folders inside the Codex folder are touched: symbolic
// links (to files or folders) are not followed, so a link pointing elsewhere
// can never make brindle rewrite or copy a file outside the Codex folder.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "settings/errors.h"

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

// Rewrites the session files whose session_meta names one of `sources`; returns
// how many files changed.
Result<std::size_t> migrate_session_files(const fs::path& codex_dir, const std::set<std::string>& sources,
                                          const fs::path& backup_dir);

}  // namespace brindle::codex_history_migration
