// A provider's usage query: the route its usage-script settings choose
// (coding plan, balance, Copilot or the user's script) and the key and base
// URL those routes use.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "core/enums.h"
#include "core/provider.h"
#include "database/database.h"
#include "services/subscription/records.h"
#include "error/errors.h"

namespace brindle::services::usage_script {

// API key and base URL (trailing "/" removed); empty texts when unknown.
std::pair<std::string, std::string> resolve_usage_credentials(const core::Provider& provider, core::AppType app,
                                                              const core::UsageScript& script);

// The script route. Errors for a missing provider, script or disabled query and
// for a failed database read; every later failure is an unsuccessful result
// whose text follows the interface language.
error::Result<subscription::UsageResult> execute_usage_script(database::Database& db, core::AppType app,
                                                              const std::string& provider_id);

std::expected<subscription::UsageResult, std::string>
query_provider_usage(database::Database& db, const std::string& provider_id, core::AppType app);

} // namespace brindle::services::usage_script
