// The Codex configuration text of the program's managed provider rows.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pavo_runtime::bridge {

// Replaces the first `key = "..."` assignment's value (value written verbatim).
std::pair<std::string, bool> replace_toml_assignment(const std::string& text, std::string_view key,
                                                     std::string_view value);
// The provider's Codex configuration text: `existing` edited in place, or the
// fresh eleven-line text when it holds no provider table.
std::string provider_toml(std::string_view existing, std::string_view model, std::string_view base_url);

} // namespace pavo_runtime::bridge
