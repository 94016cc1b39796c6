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

namespace brindle::proxy::request::model_mapper {

struct ModelMappingOutcome {
    std::optional<std::string> requested_model; // the body's text "model" before mapping
    json::Value body;
    std::optional<std::string> mapped_model; // set only when "model" was replaced
};

// A provider's per-family model settings as its record names them (non-empty texts only).
struct ModelSettings {
    std::optional<std::string> haiku, opus, sonnet, fallback;
    bool any() const { return haiku || opus || sonnet || fallback; }
};
ModelSettings model_settings(const core::Provider& provider);

// The name the provider's model settings put in place of `requested`; none when they leave it.
std::optional<std::string> mapped_model_name(const std::string& requested, const core::Provider& provider);
std::optional<std::string> mapped_model_name(const std::string& requested, const ModelSettings& settings);
ModelMappingOutcome apply_model_mapping(json::Value body, const core::Provider& provider);

// "claude-sonnet-4-5[1m]" -> "claude-sonnet-4-5"; none for a name without the marker.
std::optional<std::string> without_context_window_suffix(std::string_view model);
// The body's text "model" without the marker; other names are left alone.
json::Value strip_context_window_suffix(json::Value body);

// The name that goes upstream for `requested` when only the mapping and the marker's
// strip change it (apply_model_mapping, then strip_context_window_suffix); none when
// they leave it as it is.
std::optional<std::string> upstream_model_name(const std::string& requested, const core::Provider& provider);
std::optional<std::string> upstream_model_name(const std::string& requested, const ModelSettings& settings);

// "haiku", "sonnet" or "opus" (tested in that order), or none.
std::optional<std::string> claude_model_family(std::string_view model);

// Candidate ids of `family` that end in "-1m" exactly when the 1M variant is wanted.
std::function<bool(std::string_view)> matches_family_variant(std::string family, bool want_1m);

} // namespace brindle::proxy::request::model_mapper
