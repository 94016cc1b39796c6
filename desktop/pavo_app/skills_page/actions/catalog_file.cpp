/*
 * Turns the catalog file into the category list that the page draws, and back into a file. Data
 * runs from read_object(), which parses one candidate, through load_raw_catalog(), which picks the
 * candidate, to normalize_categories(), which gives the records one shape. The skill_* accessors
 * then read a single record and supply their own fallbacks, so they also work on a record that was
 * not normalized. No state is kept between calls, so a save shows in the next read.
 */
#include "pavo_app/skills_page/actions/catalog_file.h"

#include <cstdlib>
#include <initializer_list>
#include <map>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/catalog_paths.h"
#include "pavo_runtime/skills/store_catalog.h"

namespace fs = std::filesystem;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::actions {
namespace {

constexpr const char* kCatalogName = "skill_catalog.json";

// The first present and truthy member of `keys`, or nothing.
std::optional<Value> first_usable(const Dict& d, std::initializer_list<const char*> keys) {
    // A present but falsy value is skipped like a missing one: {"name": "", "title": "X"} gives
    // "X" for the keys name, title.
    for (const char* k : keys)
        if (const Value* v = d.find(k); v && pavo_base::truthy(*v)) return *v;
    return std::nullopt;
}

std::string first_text(const Dict& d, std::initializer_list<const char*> keys, const std::string& fallback) {
    auto v = first_usable(d, keys);
    return v ? pavo_base::to_str(*v) : fallback;
}

// Each failure after the existence test (read, parse, or a top-level value that is no object) ends
// in the same empty result, so the caller cannot tell them apart.
std::optional<Value> read_object(const fs::path& path) {
    // Only a refused existence test reaches the caller; an absent file is passed over.
    if (!fs::exists(path)) return std::nullopt;
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) return std::nullopt;
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict()) return std::nullopt;
    return *parsed;
}

} // namespace

fs::path local_catalog(const pavo_runtime::skills::StoreSettings& store) {
    return store.folders.app_dir / kCatalogName;
}

std::optional<fs::path> old_catalog() {
    return pavo_runtime::skills::older_install_folder() / kCatalogName;
}

// An object without categories, even {}, still counts as found and keeps the older file from being
// read. When the older file is used, saving the result writes it to local_catalog(), which later
// loads find first.
Value load_raw_catalog(const pavo_runtime::skills::StoreSettings& store) {
    if (auto doc = read_object(local_catalog(store))) return *doc;
    if (auto old = old_catalog())
        if (auto doc = read_object(*old)) return *doc;
    return Dict{{"categories", List()}};
}

void save_raw_catalog(const pavo_runtime::skills::StoreSettings& store, const Value& data) {
    using fs::perms;
    pavo_base::AtomicWriteOptions options;
    // The file gets mode 0644: the owner writes, everybody reads. The folder mode below is 0755.
    options.mode = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    options.folder_mode =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    pavo_base::atomic_write_file(local_catalog(store), pavo_base::to_json(data, pavo_base::kJsonIndent2), options);
}

List normalize_categories(const Value& data) {
    List result;
    const Dict* doc = data.if_dict();
    if (!doc) return result;
    // Held in a local because `entries` points into it.
    const Value categories = doc->get("categories");
    const List* entries = categories.if_list();
    if (!entries) return result;
    for (const Value& entry : *entries) {
        const Dict* c = entry.if_dict();
        if (!c) continue;
        const std::string name = first_text(*c, {"name", "title", "id"}, "未分类");
        // The id falls back to the finished name: {"title": "A"} gets "A" for both, and {} gets
        // "未分类" for both.
        const std::string id = first_text(*c, {"id"}, name);
        // A truthy "skills" wins even if it is no list; the category then stays, with no skills,
        // and "items" is not consulted.
        const Value source = first_usable(*c, {"skills", "items"}).value_or(Value(List()));
        List skills;
        if (const List* items = source.if_list()) {
            for (const Value& item : *items) {
                const Dict* s = item.if_dict();
                if (!s) continue;
                // Copied member by member into a new Dict, so the keys set below do not land in
                // the parsed entry.
                Dict copy;
                for (const auto& [k, v] : *s) copy.set(k, v);
                if (!copy.contains("category_name")) copy.set("category_name", name);
                if (!copy.contains("category_id")) copy.set("category_id", id);
                // Only absence triggers the default: a present but empty "display_name" stays, and
                // skill_name() steps over it later.
                if (!copy.contains("display_name"))
                    copy.set("display_name", first_usable(copy, {"name", "label", "id"}).value_or(Value("Skill")));
                if (!copy.contains("description"))
                    copy.set("description", first_usable(copy, {"desc", "summary"}).value_or(Value("")));
                skills.push_back(copy);
            }
        }
        result.push_back(Dict{{"id", id}, {"name", name}, {"skills", skills}});
    }
    return result;
}

List read_categories(const pavo_runtime::skills::StoreSettings& store) {
    return normalize_categories(skills_page::actions::load_raw_catalog(store));
}

std::string skill_name(const Dict& s) {
    return first_text(s, {"display_name", "name", "label", "id"}, "Skill");
}

std::string skill_desc(const Dict& s) {
    return first_text(s, {"description", "desc", "summary"}, "");
}

// "label" comes before any name here, unlike in skill_name(): {"name": "N", "label": "L"} has the
// key "L" but is shown as "N". Records with none of these members share the key "Skill".
std::string skill_key(const Dict& s) {
    if (auto v = first_usable(s, {"id", "codex_skill", "label"})) return pavo_base::to_str(*v);
    return skill_name(s);
}

std::string skill_plugin(const Dict& s) {
    return first_text(s, {"codex_skill", "plugin", "category_name"}, "Plugin");
}

std::string short_text(std::string_view text, std::size_t n) {
    return pavo_base::one_line_cut(text, n);
}

std::string section_icon(const Value& name) {
    static const std::map<std::string, std::string, std::less<>> icons{
        {"办公", "▱"},   {"代码", "⌘"},         {"剪视频", "◫"}, {"必备", "✦"},   {"设计", "◇"},    {"电商", "◈"},
        {"浏览器", "⌕"}, {"开发修复工具", "✣"}, {"网站", "↗"},   {"自定义", "+"}, {"使用统计", "▥"}};
    auto it = icons.find(pavo_base::to_str(name));
    return it == icons.end() ? "✣" : it->second;
}

} // namespace pavo_app::skills_page::actions
