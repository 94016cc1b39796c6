// The token count of the Codex app-server's usage notifications.
#pragma once

#include <cstdint>
#include <optional>

#include "pavo_base/value.h"

namespace pavo_runtime::codex::app_server {

// The token total of one usage value: a number, an explicit total, a nested
// total, or input plus output; nullopt when it holds none of them or a count
// past 64 bits.
std::optional<std::int64_t> app_server_token_total(const pavo_base::Value& value);

// The total of a "thread/tokenUsage/updated" notification's "tokenUsage": its
// last turn's usage, else (when it has no structured member) the map itself.
std::optional<std::int64_t> app_server_usage_total(const pavo_base::Dict& usage);

} // namespace pavo_runtime::codex::app_server
