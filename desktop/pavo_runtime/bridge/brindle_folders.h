// Where the bridge's folders and its database are, for the program and for
// each conversation.
#pragma once

#include <filesystem>
#include <string_view>

#include "pavo_runtime/core/conversation_state.h"

namespace pavo_runtime::bridge {

// The per-user data folder (one data root for the whole program).
std::filesystem::path get_pavo_data_dir();
// The program-wide isolated Codex home, for a caller that works for no
// conversation: the window conversation's CODEX_HOME once it is fixed, else
// $PAVO_CODEX_HOME, else <data>/codex-home (billing_client::get_pavo_codex_home).
std::filesystem::path get_pavo_codex_home();
// The isolated Codex home of the conversation whose runtime state is
// `active`: its CODEX_HOME; the window's conversation, before its home is
// fixed, has the program-wide one.
std::filesystem::path get_pavo_codex_home(const core::ConversationRuntimeState& active);
// The program-wide brindle configuration folder, for a caller that works for
// no conversation: the window conversation's BRINDLE_CONFIG_DIR once it is
// fixed, else $PAVO_BRINDLE_CONFIG_DIR, else <data>/brindle.
std::filesystem::path get_pavo_brindle_config_dir();
// What a background conversation without a folder of its own is refused with.
inline constexpr std::string_view NO_OWN_BRINDLE_FOLDER_TEXT =
    "当前会话没有自己的 Brindle 配置目录，已拒绝使用主窗口的数据库。";

// The brindle configuration folder of the conversation whose runtime state is
// `runtime`: its BRINDLE_CONFIG_DIR; the window's conversation, before its
// folder is fixed, has the program-wide one. A background conversation always
// has a folder of its own: one without throws BrindleCredentialError rather
// than reach the window's database.
std::filesystem::path brindle_config_dir(const core::ConversationRuntimeState& runtime);
// <that folder>/brindle.db; creates the folder, never the file.
std::filesystem::path find_brindle_db(const core::ConversationRuntimeState& runtime);

} // namespace pavo_runtime::bridge
