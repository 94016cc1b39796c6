// The Codex snippet seeded from the live config.toml and the Codex providers'
// common-config flags that follow a snippet: over the text rules of codex.h
// and the snippet rules of common_config.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/multi_app_config.h"
#include "error/errors.h"

namespace brindle::services::provider::codex {

// Flag inference and normalisation over the Codex providers, current one first.
void normalize_codex_providers(core::MultiAppConfig& config, const std::optional<std::string>& current_id,
                               const std::optional<std::string>& snippet);
// Takes the common part of the live config.toml as the Codex snippet when none
// is stored (nothing changes when the extraction fails). The part came from the
// user's own config.toml, so every Codex provider stored before it that has not
// decided on common config gets it attached: a switch to any of them keeps the
// user's keys, tables and comments in the file.
error::Status backfill_codex_common_config(core::MultiAppConfig& config, std::string_view live_text);
// Sets `commonConfigEnabled` on every Codex provider that has not decided.
void attach_seeded_snippet(core::MultiAppConfig& config);

} // namespace brindle::services::provider::codex
