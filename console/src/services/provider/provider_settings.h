// What a provider's stored settings say of it, read without its tool's live
// files: whether it is the official provider, and an OpenClaw entry parsed
// and checked. The live writers, the checks and the live lookups read it.
#pragma once

#include <optional>
#include <string>

#include "core/openclaw.h"
#include "core/provider.h"
#include "error/errors.h"
#include "json/value.h"

namespace brindle::services::provider {

bool is_official_provider(const core::Provider& provider);
// The refusal of OpenClaw settings that use an older spelling of a key (the
// models' `context_window` among them); none when they use none.
std::optional<core::CoreError> openclaw_legacy_keys_error(const json::Value& settings);
// Settings with none of baseUrl, api and models: their write leaves
// openclaw.json as it was.
bool openclaw_settings_write_nothing(const json::Value& settings);
error::Result<core::OpenClawProviderConfig> parse_openclaw_provider_settings(const json::Value& settings);
error::Status require_openclaw_models(const std::string& id, const core::OpenClawProviderConfig& config);

} // namespace brindle::services::provider
