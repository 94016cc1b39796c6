// Which model name goes upstream: the provider's per-family model settings
// (haiku / sonnet / opus / default), the client-side "[1m]" context-window
// marker, and the Claude family tests the Copilot model map shares.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider.h"
#include "json/value.h"

namespace brindle::proxy::model_mapper {

struct ModelMappingOutcome {
    std::optional<std::string> requested_model; // the body's text "model" before mapping
    json::Value body;
    std::optional<std::string> mapped_model; // set only when "model" was replaced
};

ModelMappingOutcome apply_model_mapping(json::Value body, const core::Provider& provider);

// "claude-sonnet-4-5[1m]" -> "claude-sonnet-4-5"; other names are left alone.
json::Value strip_context_window_suffix(json::Value body);

// "haiku", "sonnet" or "opus" (tested in that order), or none.
std::optional<std::string> claude_model_family(std::string_view model);

// Candidate ids of `family` that end in "-1m" exactly when the 1M variant is wanted.
std::function<bool(std::string_view)> matches_family_variant(std::string family, bool want_1m);

} // namespace brindle::proxy::model_mapper
