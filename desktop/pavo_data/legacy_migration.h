// One-time copy of an earlier edition's user data into the per-user data tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_data/data_paths.h"

namespace pavo_data {

// What one call did. The labels are the file names and "skill:<name>".
struct MigrationReport {
    // False when the record of an earlier run was there and nothing was copied.
    bool ran = false;
    // The answer: the stored record as it was stored, whatever its members,
    // or the record of this run, whether or not it was written.
    pavo_base::Dict record;
    // This run's lists and time; empty when it did not run.
    std::int64_t completed_at = 0; // seconds since the epoch, when it ran
    std::vector<std::string> migrated;
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
};

// Copies, never moves, the earlier edition's data into `paths` (the defaults
// when absent), after creating its folders:
//   * "pavo_shell_state.json" of the program folder -> settings/
//   * "auth.json" of ~/.quillmoor                    -> auth/
//   * "billing_settings.json" of ~/.quillmoor        -> settings/
//   * every sub-folder of runtime/installed-skills, then of skills/, in the
//     program folder -> skills/<name> (labelled "skill:<name>").
// An existing target is never overwritten ("skipped", as is an absent source).
// Files keep their content, times and permission bits; links in skill trees
// are followed. A copy that fails with an operating-system error is listed
// under "failed" and leaves nothing behind, so the next start tries it again.
//
// The record {"version": 1, "completed_at", "migrated", "skipped", "failed",
// "source_data_preserved": true} is written to `migration_file` only when
// nothing failed; while a record holding a JSON object is there, the call
// copies nothing and answers with that record, as stored (reporting that it did not run). Errors while creating the
// data folders, examining the legacy folders or writing the record reach the caller.
MigrationReport migrate_legacy_user_data(const std::filesystem::path& program_root,
                                         const std::optional<PavoDataPaths>& paths = std::nullopt);

} // namespace pavo_data
