// Codex specifics of the common config snippet: a Codex provider keeps its whole
// config.toml as text, so the common part is what is left once the keys that
// pick a provider and a model are taken out; MCP tables never belong to a
// provider's stored copy; and the Codex snippet can be seeded from the live file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/multi_app_config.h"
#include "error/errors.h"

namespace brindle::services::provider::codex {

// The text without `model`, `model_provider`, `base_url`, `profile`,
// `model_providers` and the per-profile model keys, blank lines folded, trimmed.
error::Result<std::string> extract_codex_common_config(std::string_view text);
// The text without `mcp_servers` and `mcp.servers`.
error::Result<std::string> strip_codex_mcp_tables(std::string_view text);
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
