// The local skill catalog as the skills page's action version reads and
// writes it: "skill_catalog.json" in the program folder, with an older
// installation's file (the setting OLD_PAVO_APP) as the fallback for reading;
// its categories and skills as the page shows them, and the record accessors.
// Nothing is cached: every read parses the file again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_app::skills_page::actions {

inline constexpr const char* CUSTOM_CATEGORY_ID = "custom";
inline constexpr const char* CUSTOM_CATEGORY_NAME = "自定义";

// The program folder's catalog: the one read first and the only one written.
std::filesystem::path local_catalog(const pavo_runtime::skills::StoreSettings& store);
// The older installation's catalog: "skill_catalog.json" in the folder that
// the older installation names (the setting OLD_PAVO_APP, else /opt/pavo).
std::optional<std::filesystem::path> old_catalog();

// The first candidate that parses to a JSON object, else a fresh
// {"categories": []}. Missing, unreadable, non-UTF-8, non-JSON files (a
// byte-order mark included) and other top-level values are passed over.
pavo_base::Value load_raw_catalog(const pavo_runtime::skills::StoreSettings& store);
// Writes the whole document to local_catalog() (indent 2, non-ASCII as is)
// through a temporary sibling and a rename, so the file is either the old one
// or the complete new one. Errors (std::filesystem::filesystem_error) reach
// the caller.
void save_raw_catalog(const pavo_runtime::skills::StoreSettings& store, const pavo_base::Value& data);

// Categories {"id", "name", "skills"} of a parsed document; skills are shallow
// copies with "category_name", "category_id", "display_name" and
// "description" added where absent. Entries that are not objects, and skill
// lists that are not lists, give nothing.
pavo_base::List normalize_categories(const pavo_base::Value& data);
pavo_base::List read_categories(const pavo_runtime::skills::StoreSettings& store);

std::string skill_name(const pavo_base::Dict& s);
std::string skill_desc(const pavo_base::Dict& s);
// The identity under which a selected skill is stored.
std::string skill_key(const pavo_base::Dict& s);
std::string skill_plugin(const pavo_base::Dict& s);
// One trimmed line (line feeds as blanks) of at most `n` characters, then "...".
std::string short_text(std::string_view text, std::size_t n);
// The one-symbol icon of a page section ("✣" for a name not in the table).
std::string section_icon(const pavo_base::Value& name);

} // namespace pavo_app::skills_page::actions
