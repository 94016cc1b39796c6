// Providers and their custom endpoints: listing in display order, fetching,
// saving (insert or update), the one current provider per tool, settings JSON
// updates, deletion and the three built-in official providers.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/provider.h"
#include "database/database.h"

namespace brindle::database::dao::providers {

Result<json::OrderedMap<core::Provider>> get_all_providers(Database& db, std::string_view app);
Result<std::optional<core::Provider>> get_provider_by_id(Database& db, std::string_view id, std::string_view app);
Result<std::set<std::string>> get_provider_id_set(Database& db, std::string_view app);
Result<std::optional<std::string>> get_current_provider(Database& db, std::string_view app);
// Fails for an id that names no provider of the tool (the current one stays).
Status set_current_provider(Database& db, std::string_view app, std::string_view id);
// Replaces the provider's endpoint rows by those of its metadata.
Status save_provider(Database& db, std::string_view app, const core::Provider& provider);
// Fails for an id that names no provider of the tool.
Status delete_provider(Database& db, std::string_view app, std::string_view id);
Status update_settings_config(Database& db, std::string_view app, std::string_view id, const json::Value& settings);
Result<bool> has_non_official_providers(Database& db, std::string_view app);
Result<std::size_t> seed_official_providers(Database& db);
bool is_official_seed_id(std::string_view id);

core::CoreError provider_not_found(std::string_view id, std::string_view app);

} // namespace brindle::database::dao::providers
