// The window's own skill list, as it stands without the skill store's catalog
// page: `skill_catalog.json` read beside the program and then in the older
// installation's folder, turned into flat skill records ({id, name, desc,
// plugin}, all trimmed texts), and the built-in skills when no file gives any.
// Pure functions; the file is read anew on every call.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_app::skills_page::fallback {

// The prompt templates of the page's section "Prompt 模板", in order.
inline constexpr std::array<std::string_view, 3> PROMPTS{"把用户需求转成专业开发 Prompt", "根据报错生成最小修复方案",
                                                         "把产品想法整理成功能规格说明"};

// The skills shown when no catalog file gives any.
pavo_base::List default_skills();

// The flat skill records of a parsed catalog, in document order (no
// de-duplication). Accepted shapes, the first that applies deciding: a list of
// entries; an object whose "skills", then "items", then "categories" value is
// a list (the entries of each category take its name as their group); any
// other object, each object value an entry whose id defaults to its key.
// Entries that are no object or carry neither an identifier nor a name are
// left out; anything else gives an empty list. Throws std::invalid_argument
// for a category whose entries are null, a boolean or a number.
pavo_base::List normalize_skill_catalog(const pavo_base::Value& data);

// The records of the first of `folders` whose `skill_catalog.json` gives any;
// default_skills() when none does. A file that is missing, unreadable, not
// UTF-8, not JSON or not of an accepted shape is passed over silently.
pavo_base::List load_skill_catalog(const std::vector<std::filesystem::path>& folders);

// Where the window looks for the catalog: the program folder `app_dir`, then
// the older installation's folder (the setting OLD_PAVO_APP; none when unset).
std::vector<std::filesystem::path> catalog_folders(const std::filesystem::path& app_dir);

} // namespace pavo_app::skills_page::fallback
