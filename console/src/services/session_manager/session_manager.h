// The session browser: lists the conversations that the managed tools saved on
// this machine (each tool in its own format, see providers/), resolves a
// selector typed by the user to one of them, reads its messages and deletes it.
//
// Listing never fails: whatever cannot be read contributes nothing. Reading and
// deleting work only on sources that lie inside the owning tool's own session
// folder (or are that tool's own database); links are resolved before that test,
// so none can lead out of the folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "json/value.h"
#include "core/session_records.h"
#include "error/errors.h"

namespace brindle::services::session_manager {

namespace fs = std::filesystem;

using SessionMeta = core::SessionMeta;
using SessionMessage = core::SessionMessage;

// JSON forms with the keys in field order; absent fields are left out.
json::Value to_json(const SessionMeta& meta);
json::Value to_json(const SessionMessage& message);

// Newest first by lastActiveAt, else createdAt, else 0; equal keys keep their order.
void sort_sessions(std::vector<SessionMeta>& sessions);

// The sessions of one tool by its exact id ("claude" ...); any other id lists nothing.
std::vector<SessionMeta> list_sessions(std::string_view provider_id);
// With `all` every tool, one thread each, joined before returning; otherwise the
// chosen tool, else `current`.
std::vector<SessionMeta> scan_sessions(core::AppType current, std::optional<core::AppType> chosen, bool all);
// The command line's scope: `provider` wins, then `all`, then the global app
// (claude when absent).
std::vector<SessionMeta> list_sessions_for(std::optional<core::AppType> app, std::optional<core::AppType> provider,
                                           bool all);

// "Codex", " open-code " ... -> the tool; any other word -> nothing.
std::optional<core::AppType> parse_provider(std::string_view text);
inline constexpr const char* kAllowedProviders = "claude, codex, gemini, opencode, openclaw, hermes";

// A session id, a unique id prefix, or "tool/id" / "tool:id".
error::Result<SessionMeta> resolve_session(std::optional<core::AppType> app, std::optional<core::AppType> provider,
                                           bool all, std::string_view selector);
core::CoreError ambiguous_selector_error(std::string_view id_text, const std::vector<SessionMeta>& matches);

// The title when not blank, else the project folder's last component, else the
// first 12 characters of the id.
std::string display_title(const SessionMeta& meta);

std::expected<std::vector<SessionMessage>, std::string> load_session_messages(std::string_view provider_id,
                                                                              std::string_view source);
// Whether the session was deleted (a database deletion may find no row).
std::expected<bool, std::string> delete_session(std::string_view provider_id, std::string_view session_id,
                                                std::string_view source);

// The folder that must hold a tool's file-based sessions for them to be deleted.
std::optional<fs::path> session_provider_root(std::string_view provider_id);
// The canonical form of an existing path, or "<label> not found: <path>".
std::expected<fs::path, std::string> resolve_existing_path(const fs::path& path, std::string_view label);

namespace detail {
// The all-tools listing over the given scanners (in listing order), so a
// scanner that fails can be put in its place.
using Scanner = std::function<std::vector<SessionMeta>()>;
std::vector<SessionMeta> scan_in_parallel(const std::vector<Scanner>& scanners);
} // namespace detail

} // namespace brindle::services::session_manager
