// Checks and normalisation a provider goes through before it is stored: its
// settings checked per tool, Hermes and OpenClaw keys checked, Claude model
// variables filled in, the usage query of known coding plans attached, and the
// flag saying an additive-mode provider belongs in the live file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.h"
#include "json/value.h"
#include "error/errors.h"

namespace brindle::services::provider {

error::Status validate_settings(core::AppType app, const core::Provider& provider);
// An id that is empty once trimmed cannot be told apart from "no current
// provider": refused with "Provider ID cannot be empty".
error::Status require_provider_id(std::string_view id);
bool codex_config_has_base_url(std::string_view config_text);
std::optional<std::string> effective_category(const core::Provider& provider);
error::Status validate_provider_key(core::AppType app, std::string_view key);
// Lower-case letters, digits and single inner hyphens only.
bool is_valid_provider_key(std::string_view key);
// A key made from a display name ("My API" -> "my-api"), made unique against
// `in_use` with "-1", "-2", ...
std::string derive_provider_key(std::string_view name, const std::vector<std::string>& in_use);

// Fills ANTHROPIC_DEFAULT_{HAIKU,SONNET,OPUS}_MODEL from the older variables and
// drops ANTHROPIC_SMALL_FAST_MODEL; true when the env changed.
bool normalize_claude_model_env(json::Value& settings);
void normalize_claude_provider_models(core::AppType app, core::Provider& provider);
void attach_coding_plan_usage_script(core::AppType app, core::Provider& provider);
void mark_live_config_managed(core::Provider& provider, std::optional<bool> value);

} // namespace brindle::services::provider
