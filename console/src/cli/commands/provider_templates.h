// Built-in starting points for `provider add`: the official and sign-in
// providers of each tool, partner relay services and DeepSeek for Codex.
// Pure functions over fixed tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/provider_input.h"

namespace brindle::cli::commands::provider_input {

struct TemplateOffer {
    std::string label;
    ProviderTemplate template_id;
};

// The templates an app offers, in selection-list order.
std::vector<TemplateOffer> template_offers(core::AppType app);
// "custom, cubence, runapi" for Hermes.
std::string supported_template_keys(core::AppType app);
// "Provider template '<key>' is not supported for <app>. Supported templates: ...".
core::CoreError unsupported_template_error(core::AppType app, std::string_view key);
error::Status ensure_template_supported(core::AppType app, ProviderTemplate t);
error::Result<core::Provider> build_provider_from_template(core::AppType app, ProviderTemplate t,
                                                           const std::vector<std::string>& existing_ids);
error::Result<core::Provider> build_provider_with_creation_time(core::AppType app, ProviderTemplate t,
                                                                const std::vector<std::string>& existing_ids);
bool is_partner_template(ProviderTemplate t);

} // namespace brindle::cli::commands::provider_input
