// The key/value table `settings` of brindle.db: flags, snippets and small JSON
// documents that belong to no other table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/proxy_records.h"
#include "database/database.h"

namespace brindle::database::dao::settings {

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);
Status set_setting(Database& db, std::string_view key, std::string_view value);
Status delete_setting(Database& db, std::string_view key);
// Exactly "true" or "1" count as set.
Result<bool> get_bool_setting(Database& db, std::string_view key);
Result<std::optional<std::string>> get_common_config_snippet(Database& db, std::string_view app);
Status set_common_config_snippet(Database& db, std::string_view app, const std::optional<std::string>& snippet);
// The proxy's request-shaping settings; a missing key gives the defaults, a value
// that does not read is an error (the row stays).
Result<core::OptimizerConfig> get_optimizer_config(Database& db);
Result<core::RectifierConfig> get_rectifier_config(Database& db);
Result<core::CopilotOptimizerConfig> get_copilot_optimizer_config(Database& db);
// "stream_check_config"; a value that does not read fails with "解析配置失败: ...".
Result<core::StreamCheckConfig> get_stream_check_config(Database& db);

} // namespace brindle::database::dao::settings
