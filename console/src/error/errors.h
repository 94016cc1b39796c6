// Builders of the program-wide error value: every failure of the database and
// the settings store is a brindle::CoreError, made through these helpers.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"

namespace brindle::error {

template <class T>
using Result = std::expected<T, core::CoreError>;
using Status = std::expected<void, core::CoreError>;

core::CoreError db_error(std::string text);
core::CoreError config_error(std::string text);
core::CoreError invalid_input(std::string text);
core::CoreError core_error_io(const std::filesystem::path& path, std::error_code ec);
core::CoreError io_context(std::string context, std::error_code ec);
core::CoreError message_error(std::string text);
core::CoreError core_error_localized(const char* key, std::string zh, std::string en);
core::CoreError json_error(const std::filesystem::path& path, std::string parser_text);
// The display text of an error ("数据库错误: ..." and so on).
std::string error_text(const core::CoreError& e);
// The payload of a database error (without the prefix), or the display text of others.
std::string error_detail(const core::CoreError& e);

// The structured text of a skill failure, compact JSON with the keys in this
// order: {"code":..,"context":{name:value,..},"suggestion":..|null}. A repeated
// context name keeps its first place and takes the last value. When the texts
// cannot be written as JSON (not UTF-8), "ERROR:" followed by the code.
std::string format_skill_error(std::string_view code, const std::vector<std::pair<std::string, std::string>>& context,
                               const std::optional<std::string>& suggestion);

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

} // namespace brindle::error
