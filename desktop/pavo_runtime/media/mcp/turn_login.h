// The window's login, handed to the media helpers of one turn.
//
// A user signed in without keeping the login has a login that only the window
// holds, while the media server (a child of the agent) and its workers are
// processes of their own that read the stored login. For the turn, the window
// writes the token to an owner-only file beside the turn's context file
// (never into an agent's configuration, never into a log) and removes it when
// the turn ends; the server takes it before each generation call and gives it
// to the workers it starts through their environment alone. A user whose
// login is stored gets no file: every process reads the stored one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pavo_runtime::media::mcp {

// The variable of a worker's environment that carries the token.
inline constexpr std::string_view WORKER_LOGIN_VARIABLE = "PAVO_MEDIA_SESSION_TOKEN";

// Beside the context file: "<context file>.login" (no argument: the media
// server's own, beside context_file()).
std::filesystem::path turn_login_file(const std::filesystem::path& context_file);
std::filesystem::path turn_login_file();

// Window thread, at the send: writes the file beside the conversation's
// `context_file` for `turn_id` when this process alone holds the login, else
// removes any left.
void hand_over_turn_login(const std::filesystem::path& context_file, const std::string& turn_id);
// At the turn's end (any thread): removes the file written for `turn_id`,
// unless a later turn wrote it again.
void withdraw_turn_login(const std::string& turn_id);
// At quit: removes every file this process wrote that is still there.
void withdraw_turn_logins();

// Media server, before a call that may start a worker: the turn's login
// becomes this process's (none once the turn has ended).
void adopt_turn_login();
// The entry a worker's environment gets, when this process holds a login no
// other process can read.
std::optional<std::pair<std::string, std::string>> worker_login_entry();
// Media worker, at its start: takes the login from its environment and
// removes the variable, so nothing it starts inherits it.
void adopt_worker_login();

} // namespace pavo_runtime::media::mcp
