// Signing out: the account's key wiped from every bridge's database and
// from the Codex home.
#pragma once

#include <filesystem>

#include "billing_client/codex_home.h"
#include "pavo_runtime/core/conversation_state.h"

namespace pavo_runtime::bridge {

// Blanks the account key in every managed Codex row (one transaction); the
// number of rows changed, 0 when the database is missing.
int clear_managed_codex_credentials(const std::filesystem::path& db_path);
// Signing out: blanks the key in the database of every bridge beside a managed
// Codex home (<conversation>/brindle, <data>/brindle); errors are skipped.
void clear_all_bridge_credentials() noexcept;
// The account client's Codex home lookup as this layer answers it: the
// window's own conversation, and the bridges' keys wiped with the homes' (the program's start-up hands it to
// billing_client::set_codex_home_source).
billing_client::CodexHomeSource codex_home_source();
// Blanks OPENAI_API_KEY in the auth.json of `active`'s Codex home (its
// CODEX_HOME, else the program-wide one); silent on every ordinary error.
void clear_codex_live_key(const core::ConversationRuntimeState& active);

} // namespace pavo_runtime::bridge
