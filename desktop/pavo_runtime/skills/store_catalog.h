// The skill store's reading of the program's "skill_catalog.json" and of the
// installed skill folders: category and skill records with fixed keys, the
// "selected" category, the page's category list and flat list, the record
// accessors, and the tests of what is installed where. The catalog is not
// cached: every call reads it anew, so an edited catalog shows at the next
// call; an installed folder's document is read again once its stamp changes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_runtime::skills {

// Whether the agent browser tool is fully installed (its installer sets this;
// false until then).
void set_browser_ready_check(std::function<bool()> check);
bool browser_ready();

inline constexpr const char* SKILL_SOURCE_META = ".pavo-source.json";

// Trimmed, lower-cased, every run outside [a-z0-9] and U+4E00..U+9FFF as one
// "-", no "-" at either end.
std::string norm(const pavo_base::Value& value);
// The text on one line, trimmed, cut to `n` characters + "...".
std::string shorten(const pavo_base::Value& value, std::size_t n = 120);

pavo_base::Value load_raw_catalog(const StoreSettings& store);
pavo_base::List normalize_categories(const StoreSettings& store, const pavo_base::Value& data);
pavo_base::Dict selected_category(const StoreSettings& store, const std::vector<std::string>& selected_ids = {});
pavo_base::List catalog_categories(const StoreSettings& store, const std::vector<std::string>& selected_ids = {});
pavo_base::List flatten_skills(const StoreSettings& store);

std::string skill_name(const pavo_base::Dict& s);
std::string skill_desc(const pavo_base::Dict& s);
std::string skill_key(const pavo_base::Dict& s);
std::string skill_plugin(const pavo_base::Dict& s);
std::string skill_url(const pavo_base::Dict& s);

// Installed skills.
std::vector<std::filesystem::path> installed_roots(const StoreSettings& store);
pavo_base::List local_installed_skills(const StoreSettings& store);
bool is_local_skill(const StoreSettings& store, const pavo_base::Dict& s);
// The user skill folder joined with the skill's one-component folder name.
std::filesystem::path skill_dest(const StoreSettings& store, const pavo_base::Dict& s);
// (relative path with "/", full path) of every counted file, in the order
// of the lower-cased relative paths.
std::vector<std::pair<std::string, std::filesystem::path>> iter_skill_files(const std::filesystem::path& root);
bool ignored_skill_relative_path(const std::filesystem::path& relative);
bool is_agent_browser_skill(const pavo_base::Dict& s);
bool is_blender_mcp_skill(const pavo_base::Dict& s);
std::pair<std::string, std::string> read_skill_doc_title(const std::filesystem::path& root);
// UTF-8 with replacement, CR LF and CR as LF, at most `limit` characters; "" on any failure.
std::string safe_read(const std::filesystem::path& path, std::size_t limit = 5000);

} // namespace pavo_runtime::skills
