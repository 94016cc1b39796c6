// The earlier skills-page versions' catalog reading and record texts:
// `skill_catalog.json` looked for beside the program and then in the folder
// of an older installation, normalised into category records; the texts of a
// skill record, its selection key, one-line cuts and the category icons.
// Pure functions; the file is read anew on every call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_app::skills_page::categories {

// Where the catalog is sought, in this order: the program's folder and the
// older installation's folder.
struct CatalogFolders {
    std::filesystem::path app_dir;
    std::filesystem::path old_app;
};
// The program folder `app_dir` (links resolved) and the older installation's
// folder (the setting OLD_PAVO_APP, else /opt/pavo).
CatalogFolders catalog_folders(const std::filesystem::path& app_dir);

// Which top-level shapes yield categories: an object with a "categories"
// array always; the first page version also takes a bare array of skills or
// an object with a "skills" array as one category "技能".
enum class CatalogForms { categories_only, single_category_too };

// The category records ({id, name, skills}) of a parsed catalog, in file
// order. Throws std::invalid_argument for a category whose skill entries are
// a number or true (such a file is passed over by read_catalog).
pavo_base::List normalize_categories(const pavo_base::Value& data, CatalogForms forms);
// The categories of the first folder whose file yields any; an empty list when
// none does. A missing, unreadable, non-UTF-8 or malformed file (a leading
// byte-order mark included) is passed over silently.
pavo_base::List read_catalog(CatalogForms forms, const CatalogFolders& folders);
// read_catalog's categories, else the one category "技能" (id "skills") holding
// `window_skills` as they are.
pavo_base::List catalog_or_fallback(CatalogForms forms, const pavo_base::List& window_skills,
                                    const CatalogFolders& folders);

// The text form of a value: text unchanged, integers in decimal.
std::string text_of(const pavo_base::Value& value);
std::string skill_name(const pavo_base::Dict& s);   // display_name, name, label, id; "Skill"
std::string skill_desc(const pavo_base::Dict& s);   // description, desc, summary; ""
std::string skill_plugin(const pavo_base::Dict& s); // codex_skill, plugin, category_name; "Plugin"
std::string skill_key(const pavo_base::Dict& s);    // id, codex_skill, label; else skill_name
// One line of at most `n` characters: line feeds as blanks, trimmed, "..."
// after a cut.
std::string short_text(std::string_view text, std::size_t n);
// The first version's cut: the text as it is (no trimming), its first `n`
// characters and "..." when longer.
std::string cut_text(const std::string& text, std::size_t n);
// The symbol in front of a category name ("✣" for names without one).
std::string section_icon(const std::string& name);

} // namespace pavo_app::skills_page::categories
