// `provider usage-query show|set|clear`: the usage script with which the
// quota command and the terminal UI ask a provider for its balance or quota.
#pragma once

#include <optional>
#include <string>

#include "cli/commands/commands.h"
#include "core/provider.h"

namespace brindle::cli::commands::provider_usage_query {

error::Status run(const Matches& m, core::AppType app);

// The template a stored script stands for ("custom", "general", "newapi",
// "balance" or another stored id), and the one detected from the provider.
std::string script_template(const core::UsageScript& script, const core::Provider& provider);
std::string detected_template(const core::Provider& provider);
// "abcd...wxyz" for more than eight characters, "***" otherwise.
std::string mask_key(const std::string& key);

extern const char* const kGeneralTemplateCode;
extern const char* const kNewApiTemplateCode;
extern const char* const kDefaultCustomScript;

} // namespace brindle::cli::commands::provider_usage_query
