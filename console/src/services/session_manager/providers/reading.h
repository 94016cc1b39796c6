// Reading helpers every session reader shares: the head and tail of a large log,
// timestamps, plain text of message content, summaries, path components, and
// walks of a tool's session folders that never leave them through a link.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/value.h"
#include "text/text.h"

namespace brindle::services::session_manager::providers::reading {

namespace fs = std::filesystem;

struct HeadTail {
    std::vector<std::string> head;
    std::vector<std::string> tail;
};
// The first `head` and last `tail` lines; a file of 16 KiB or more is read only
// up to its head lines and through its last 16 KiB. A byte that is not UTF-8
// reads as U+FFFD.
std::expected<HeadTail, std::error_code> read_head_tail_lines(const fs::path& path, std::size_t head, std::size_t tail);
inline constexpr std::size_t kTailWindow = 16384;

// Every line of a file (without its ending), bytes that are not UTF-8 as U+FFFD.
std::expected<std::vector<std::string>, std::error_code> read_all_lines(const fs::path& path);
std::expected<std::string, std::error_code> read_whole_file(const fs::path& path);

// RFC 3339 text or a number of seconds (up to 10^12) or milliseconds.
std::optional<std::int64_t> parse_timestamp_ms(const json::Value& value);
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

std::string extract_text(const json::Value& content);
std::optional<std::string> block_text(const json::Value& block);

// Trimmed, and cut to `max_chars` characters followed by "..." when longer.
std::string truncate_summary(std::string_view text, std::size_t max_chars);
std::optional<std::string> path_basename(std::string_view text);

// Unicode white space and encoding tests.
bool is_blank(std::string_view text);
bool valid_utf8(std::string_view text);
// The first `n` characters (code points).
std::string first_chars(std::string_view text, std::size_t n);
std::size_t char_count(std::string_view text);

// The text with each byte that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

// A JSON object line, or nothing.
std::optional<json::Value> parse_object(std::string_view text);
// The text of a member when it is a string.
const std::string* text_member(const json::Value& object, std::string_view key);

// Files with the exact extension (without the dot) below `folder`, depth first.
// Links are never followed, to files or to folders.
void collect_files(const fs::path& folder, std::string_view extension, std::vector<fs::path>& out);
// Entries directly inside `folder` that are real folders (not links).
std::vector<fs::path> list_subfolders(const fs::path& folder);
// Whether the path is a folder / a regular file, read through a link.
bool is_real_dir(const fs::path& path);
bool is_real_file(const fs::path& path);
bool has_extension(const fs::path& path, std::string_view extension);

// A name that can stand as one path component inside a folder ("a", not "..", "a/b").
bool is_plain_component(std::string_view name);
// `inner` lies strictly below `outer`, compared by whole components.
bool strictly_inside(const fs::path& inner, const fs::path& outer);

} // namespace brindle::services::session_manager::providers::reading
