// Small questions about providers and live files: a tool's live configuration as
// one value, whether a provider record is a bare one, whether an additive-mode
// tool's file already holds a provider.
#pragma once

#include <string>

#include "core/provider.h"
#include "json/value.h"
#include "error/errors.h"

namespace brindle::services::provider {

error::Result<json::Value> read_live_config_value(core::AppType app);
bool is_bare_provider(const core::Provider& provider);

namespace live_merge {
error::Result<bool> provider_exists_in_live(core::AppType app, const std::string& id);
} // namespace live_merge

} // namespace brindle::services::provider
