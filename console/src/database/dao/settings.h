// The key/value table `settings` of brindle.db: flags, snippets and small JSON
// documents that belong to no other table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"

namespace brindle::database::dao::settings {

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);
Status set_setting(Database& db, std::string_view key, std::string_view value);
Status delete_setting(Database& db, std::string_view key);
// Exactly "true" or "1" count as set.
Result<bool> get_bool_setting(Database& db, std::string_view key);
Result<std::optional<std::string>> get_common_config_snippet(Database& db, std::string_view app);
Status set_common_config_snippet(Database& db, std::string_view app, const std::optional<std::string>& snippet);

}  // namespace brindle::database::dao::settings
