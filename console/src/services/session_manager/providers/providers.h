// One reader per managed tool: where the tool keeps its sessions, how a session
// is listed, how its messages are read and how one is removed. The deleters take
// paths that the session manager has already resolved and found inside the
// tool's own folder.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/session_manager/session_manager.h"

namespace brindle::services::session_manager::providers {

using Messages = std::expected<std::vector<SessionMessage>, std::string>;
using Deleted = std::expected<bool, std::string>;

// "sqlite:" at the start of a source reference.
bool is_sqlite_source(std::string_view source);
// The sessions of `first`, then those of `rest` whose id `first` does not
// hold (a tool that keeps a session in two stores lists it once).
std::vector<SessionMeta> merged_listing(std::vector<SessionMeta> first, std::vector<SessionMeta> rest);

namespace claude {
fs::path projects_dir();
std::vector<SessionMeta> scan_sessions();
std::optional<SessionMeta> parse_session(const fs::path& file);
Messages load_messages(const fs::path& file);
Deleted delete_session(const fs::path& file, std::string_view session_id);
} // namespace claude

namespace codex {
fs::path sessions_dir();
fs::path archived_sessions_dir();
std::vector<SessionMeta> scan_sessions();
std::optional<SessionMeta> parse_session(const fs::path& file);
std::optional<std::string> session_id_from_file_name(std::string_view name);
Messages load_messages(const fs::path& file);
Deleted delete_session(const fs::path& file, std::string_view session_id);
} // namespace codex

namespace gemini {
fs::path tmp_dir();
std::vector<SessionMeta> scan_sessions();
std::optional<SessionMeta> parse_session(const fs::path& file);
Messages load_messages(const fs::path& file);
Deleted delete_session(const fs::path& file, std::string_view session_id);
} // namespace gemini

namespace hermes {
fs::path sessions_dir();
fs::path state_db_path();
std::vector<SessionMeta> scan_sessions();
std::optional<std::pair<std::string, std::string>> parse_sqlite_source(std::string_view source);
Messages load_messages(std::string_view source);
Deleted delete_session_file(const fs::path& file);
Deleted delete_sqlite_session(std::string_view source, std::string_view session_id);
} // namespace hermes

namespace openclaw {
fs::path agents_dir();
std::vector<SessionMeta> scan_sessions();
std::optional<SessionMeta> parse_session(const fs::path& file,
                                         const std::map<std::string, std::string>* display_names = nullptr);
Messages load_messages(const fs::path& file);
// Removes the index members naming the session by id or by file; others keep their order.
void remove_index_entries(json::Value& index, std::string_view session_id, std::string_view session_file);
Deleted delete_session(const fs::path& file, std::string_view session_id);
} // namespace openclaw

namespace opencode {
fs::path opencode_data_dir();
fs::path opencode_storage_dir();
fs::path opencode_db_path();
std::vector<SessionMeta> scan_sessions();
std::optional<std::pair<std::string, std::string>> parse_sqlite_source(std::string_view source);
std::optional<std::string> part_text(const json::Value& part);
// The texts of `parts` (each a part's JSON), one a line; a part that does not
// parse or shows no text is left out.
std::string parts_text(const std::vector<std::string>& parts);
std::string message_text(const fs::path& part_folder);
Messages load_messages(std::string_view source);
Deleted delete_session(const fs::path& storage, const fs::path& message_folder, std::string_view session_id);
Deleted delete_sqlite_session(std::string_view source, std::string_view session_id);
} // namespace opencode

} // namespace brindle::services::session_manager::providers
