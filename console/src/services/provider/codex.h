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

} // namespace brindle::services::provider::codex
