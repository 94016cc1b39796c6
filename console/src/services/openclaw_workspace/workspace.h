// OpenClaw's agent workspace: the nine fixed Markdown files in `workspace`
// inside OpenClaw's configuration folder, and one memory file per day in its
// `memory` sub-folder. Names are checked against the fixed list or the date
// pattern before any path is built, and no operation works through a
// symbolic link: a linked folder is refused outright and a linked file is
// never read. Errors are plain texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/daily_memory_records.h"

namespace brindle::services::openclaw_workspace {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kWorkspaceFiles[] = {"AGENTS.md",    "SOUL.md",      "USER.md",
                                                       "IDENTITY.md",  "TOOLS.md",     "MEMORY.md",
                                                       "HEARTBEAT.md", "BOOTSTRAP.md", "BOOT.md"};

using DailyMemoryFileEntry = core::DailyMemoryFileEntry;
using DailyMemorySearchResult = core::DailyMemorySearchResult;

bool is_workspace_filename(std::string_view name);
// "YYYY-MM-DD.md" with Unicode decimal digits; the date itself is not checked.
bool is_daily_memory_filename(std::string_view name);

Result<std::optional<std::string>> read_workspace_file(const std::string& filename);
Result<bool> workspace_file_exists(const std::string& filename);
Result<void> write_workspace_file(const std::string& filename, const std::string& content);

Result<std::vector<DailyMemoryFileEntry>> list_daily_memory_files();
Result<std::optional<std::string>> read_daily_memory_file(const std::string& filename);
Result<void> write_daily_memory_file(const std::string& filename, const std::string& content);
Result<void> delete_daily_memory_file(const std::string& filename);
Result<std::vector<DailyMemorySearchResult>> search_daily_memory(const std::string& query);

// "memory" opens the daily memory folder, anything else the workspace folder;
// the folder is created first. BRINDLE_TEST_DISABLE_OPEN stops before the
// file manager is started.
Result<bool> open_workspace_directory(const std::string& subfolder);

// The preview of a daily memory file: at most 120 characters, "..." after a cut.
std::string preview_of(std::string_view content);

} // namespace brindle::services::openclaw_workspace
