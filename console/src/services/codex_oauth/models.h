// The Codex models a signed-in ChatGPT account may use, as the ChatGPT backend
// lists them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "services/model_fetch/model_fetch.h"

namespace brindle::services::codex_oauth {

using FetchedModel = model_fetch::CodexModelEntry; // id, owner

// At most 512 characters, then "...".
std::string truncate_error_body(const std::string& body);
// The given account (trimmed, when not blank) or the default one. Errors are
// the texts shown to the user.
std::expected<std::vector<FetchedModel>, std::string> fetch_codex_models(const std::optional<std::string>& account);

} // namespace brindle::services::codex_oauth
