/*
 * Finds the first usable catalog among the candidate folders and brings it to one shape: a list of
 * categories with id, name and skills. catalog_or_fallback() calls read_catalog(), which passes
 * each parsed file to normalize_categories(); that builds the records through category_record()
 * and skill_record(). The accessors further down read single skill records and have defaults of
 * their own. Nothing is cached, so each read goes to the disk again.
 */
#include "pavo_app/skills_page/categories/catalog.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/catalog_paths.h"

namespace fs = std::filesystem;
using pavo_base::Dict, pavo_base::List, pavo_base::truthy, pavo_base::Value;

namespace pavo_app::skills_page::categories {
namespace {

// The value of the first of `keys` that is not empty, or null.
Value first_present(const Dict& d, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (Value v = d.get(key); truthy(v)) return v;
    return Value();
}

// Defaults are decided by what `entry` contains, not by whether it is truthy: an empty
// "description" is kept, while a missing one is taken from "desc" or "summary". The id comes
// before the name in the parameters; both are strings, so the compiler would not notice a swap.
Dict skill_record(const Dict& entry, const std::string& category_id, const std::string& category_name) {
    Dict record;
    for (const auto& [key, value] : entry) record.set(key, value);
    if (!entry.contains("category_name")) record.set("category_name", category_name);
    if (!entry.contains("category_id")) record.set("category_id", category_id);
    if (!entry.contains("display_name")) {
        Value name = first_present(entry, {"name", "label", "id"});
        record.set("display_name", truthy(name) ? name : Value("Skill"));
    }
    if (!entry.contains("description")) {
        Value desc = first_present(entry, {"desc", "summary"});
        record.set("description", truthy(desc) ? desc : Value(""));
    }
    return record;
}

Dict category_record(const Dict& raw) {
    Value name_value = first_present(raw, {"name", "title", "id"});
    const std::string name = truthy(name_value) ? text_of(name_value) : "未分类";
    // Without a usable id the resolved name serves as the id, so {"title": "A"} becomes id "A",
    // name "A".
    const Value id_value = raw.get("id");
    const std::string id = truthy(id_value) ? text_of(id_value) : name;
    List skills;
    const Value entries = first_present(raw, {"skills", "items"});
    // Three outcomes: a list gives its object entries, a number or true throws, and anything else,
    // such as a string or a missing member, leaves the category empty. A 0 or false does not
    // throw, because first_present() has already passed over it.
    if (const List* list = entries.if_list()) {
        for (const Value& entry : *list)
            if (const Dict* d = entry.if_dict()) skills.push_back(skill_record(*d, id, name));
    } else if (entries.is_number() || entries.is_bool()) {
        // Not a collection of entries: the whole file is not a catalog.
        throw std::invalid_argument("the skills of category " + name + " are not a list");
    }
    return Dict{{"id", id}, {"name", name}, {"skills", skills}};
}

// Wraps the skills as they are: skill_record() is not applied, so members such as "display_name"
// may be absent and readers should go through the accessors.
Dict single_category(const List& skills) {
    return Dict{{"id", "skills"}, {"name", "技能"}, {"skills", skills}};
}

} // namespace

CatalogFolders catalog_folders(const fs::path& app_dir) {
    std::error_code ec;
    // Resolves links even if the last parts of the path do not exist. On an error the result is
    // empty, and the folder is used as it was given.
    fs::path app = fs::weakly_canonical(app_dir, ec);
    return CatalogFolders{app.empty() ? app_dir : app, pavo_runtime::skills::older_install_folder()};
}

// A "categories" list decides the result even when it is empty: {"categories": [], "skills":
// [...]} gives no categories in either form. Only without that list does `forms` matter, admitting
// an object with "skills" or a bare array. An exception from category_record() passes through to
// the caller.
List normalize_categories(const Value& data, CatalogForms forms) {
    if (const Dict* top = data.if_dict()) {
        const Value categories_value = top->get("categories");
        if (const List* categories = categories_value.if_list()) {
            List out;
            for (const Value& c : *categories)
                if (const Dict* raw = c.if_dict()) out.push_back(category_record(*raw));
            return out;
        }
        if (forms == CatalogForms::single_category_too)
            if (const Value skills = top->get("skills"); skills.if_list())
                return List{single_category(*skills.if_list())};
        return List();
    }
    if (forms == CatalogForms::single_category_too)
        if (const List* skills = data.if_list()) return List{single_category(*skills)};
    return List();
}

List read_catalog(CatalogForms forms, const CatalogFolders& folders) {
    // The order is the priority: the program folder comes before the older installation.
    for (const fs::path& dir : {folders.app_dir, folders.old_app}) {
        const fs::path file = dir / "skill_catalog.json";
        std::error_code ec;
        // An empty folder would make the path relative to the working directory, so it is skipped.
        // A failed existence test counts as a missing file.
        if (dir.empty() || !fs::exists(file, ec)) continue;
        try {
            auto bytes = pavo_base::read_file_bytes(file);
            // Unreadable, not UTF-8 or no JSON: passed over as if missing.
            if (!bytes || !pavo_base::is_valid_utf8(*bytes)) continue;
            auto parsed = pavo_base::parse_json(*bytes);
            if (!parsed) continue;
            List categories = normalize_categories(*parsed, forms);
            // A valid file that yields no categories does not end the search, so an empty catalog
            // in the program folder lets the older one through.
            if (!categories.empty()) return categories;
        } catch (...) {
            // A catalog that cannot be read or has the wrong shape is passed
            // over as if missing: the next candidate is tried.
            pavo_base::drop_error(std::current_exception(), "an unusable catalog candidate gives way to the next");
        }
    }
    return List();
}

// The result has at least one category, though that one may hold no skills.
List catalog_or_fallback(CatalogForms forms, const List& window_skills, const CatalogFolders& folders) {
    List categories = read_catalog(forms, folders);
    if (!categories.empty()) return categories;
    return List{single_category(window_skills)};
}

std::string text_of(const Value& value) {
    if (const std::string* s = value.if_string()) return *s;
    return pavo_base::to_str(value);
}

std::string skill_name(const Dict& s) {
    Value v = first_present(s, {"display_name", "name", "label", "id"});
    return truthy(v) ? text_of(v) : "Skill";
}

std::string skill_desc(const Dict& s) {
    Value v = first_present(s, {"description", "desc", "summary"});
    return truthy(v) ? text_of(v) : "";
}

std::string skill_plugin(const Dict& s) {
    Value v = first_present(s, {"codex_skill", "plugin", "category_name"});
    return truthy(v) ? text_of(v) : "Plugin";
}

// May differ from the shown name, since "id", "codex_skill" and "label" are tried before
// skill_name() is asked.
std::string skill_key(const Dict& s) {
    Value v = first_present(s, {"id", "codex_skill", "label"});
    return truthy(v) ? text_of(v) : skill_name(s);
}

std::string short_text(std::string_view text, std::size_t n) {
    return pavo_base::one_line_cut(text, n);
}

// Unlike short_text(), leaves blanks and line breaks alone. The dots come on top of `n`: "技能中心"
// with n = 2 becomes "技能...", while a text of exactly `n` characters is returned unchanged.
std::string cut_text(const std::string& text, std::size_t n) {
    if (pavo_base::cp_length(text) <= n) return text;
    return std::string(pavo_base::cp_slice(text, 0, static_cast<std::int64_t>(n))) + "...";
}

// The custom category's name has no entry here, so it gets the default symbol.
std::string section_icon(const std::string& name) {
    static const std::map<std::string, std::string, std::less<>> icons{
        {"办公", "▱"}, {"代码", "⌘"},   {"剪视频", "◫"},       {"必备", "✦"}, {"设计", "◇"},
        {"电商", "◈"}, {"浏览器", "⌕"}, {"开发修复工具", "✣"}, {"网站", "↗"}, {"使用统计", "▥"}};
    auto it = icons.find(name);
    return it == icons.end() ? "✣" : it->second;
}

} // namespace pavo_app::skills_page::categories
