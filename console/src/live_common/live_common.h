// Helpers shared by the writers of the managed tools' live files: reading a
// file that may be missing, blank tests, and timestamped backups with pruning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "json/value.h"
#include "error/errors.h"
#include "file_layer/writes.h"

namespace brindle::live_common {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

// The file's text (through a link); none when nothing is there. A folder, pipe
// or device is refused naming what it is, never waited on; a file that exists
// but cannot be read is refused with its path and why, in both languages.
Result<std::optional<std::string>> read_text_if_exists(const fs::path& path);
// Whether the file's metadata can be read (without following a final link).
bool path_exists(const fs::path& path);

// A managed tool's configuration folder: the folder set in the settings, else
// the tool's own default under the home folder (Codex also honours CODEX_HOME).
fs::path app_config_dir(core::AppType app);
// Whether a managed tool's configuration location exists on this machine.
bool app_config_dir_exists(core::AppType app);

// Local time as "%Y%m%d_%H%M%S".
std::string local_timestamp();

struct BackupSpec {
    fs::path folder;                     // created with file_layer::create_dir_all_checked
    std::string stem;                    // "hermes_" + timestamp
    std::string extension;               // ".yaml"
    std::size_t first_counter = 2;       // stem + "_" + n + extension while taken
    std::vector<std::string> kept_kinds; // extensions (without dot) that count for pruning
    std::string log_what;                // "Hermes config" in the pruning warning
    const char* log_target = "brindle_lib::live";
};

// Writes `text` to the first free backup name, then deletes the oldest backups
// beyond the retention count. Returns the backup's path. A failure to list the
// folder is an error; a failed deletion is a warning.
Result<fs::path> write_backup(const BackupSpec& spec, std::string_view text);

// Every write of a tool's live file goes through these two: the atomic writer
// (an existing file keeps its permissions, a new one is private to the user;
// a text that carries a key, `secret`, is never left readable by others),
// with a seam through which tests make a chosen write fail. A JSON file that
// is there keeps the text of every part whose value did not change (its
// layout, its key order); one that already holds the text is not written.
Status write_text_atomic(const fs::path& path, std::string_view text, bool secret = false);
Status write_json_file(const fs::path& path, const json::Value& value, bool secret = false);
// Tests only: a write to a path for which the predicate holds fails with EIO.
void set_write_failure_for_tests(std::function<bool(const fs::path&)> fail);

// The backup folder "backups/<name>" of brindle's own configuration folder.
fs::path backup_folder(std::string_view name);

// A token count written as a size, wherever one is typed or stored: a whole
// number ("128000", "+128000", "200_000", "200 000", "1,000"), or a number
// with a "k" or "m" after it ("128k", "1.5M"). None for any other text, a
// slip among them ("12x", "1e5", "200 tokens", "8k8"), zero or more than fits.
std::optional<std::uint64_t> read_size(std::string_view text);
// The sizes a provider entry holds as text ("128k" where a number goes) put
// as their numbers, in OpenCode's `models.<id>.limit.{context,output}` and
// OpenClaw's `models[].{contextWindow,maxTokens}`. A text that is no size stays.
void sizes_as_numbers_opencode(json::Value& entry);
void sizes_as_numbers_openclaw(json::Value& entry);

} // namespace brindle::live_common
