/*
 * Turns catalog data of several shapes into one flat list of records. load_skill_catalog takes the
 * folders in order and hands each parsed file to normalize_skill_catalog, which picks the shape
 * and passes the entries to one(), where an entry becomes a record or is dropped. The first file
 * that gives a record ends the search. An exception from from_categories passes up to the loader
 * and costs only the file at hand.
 */
#include "pavo_app/skills_page/fallback/catalog.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

namespace fs = std::filesystem;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::fallback {
namespace {

// The value of the first of `keys` that is given (present and not null,
// false, zero, empty text or an empty container), or nothing.
std::optional<Value> first_given(const Dict& entry, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (Value v = entry.get(key); pavo_base::truthy(v)) return v;
    return std::nullopt;
}

// A chosen value in its text form, trimmed (a text made only of white space
// is chosen and then trims to nothing).
std::string trimmed(const Value& v) {
    return std::string(pavo_base::strip(pavo_base::to_str(v)));
}

std::string trimmed_first(const Dict& entry, std::initializer_list<std::string_view> keys) {
    const std::optional<Value> v = first_given(entry, keys);
    return v ? trimmed(*v) : std::string();
}

// One entry as a record, or nothing when it is no object or names nothing.
std::optional<Dict> one(const Value& x, const Value& plugin) {
    const Dict* entry = x.if_dict();
    if (!entry) return std::nullopt;
    // Each list of keys is an order of preference. The id borrows from the name keys when the
    // entry has none, so {"title": " Foo "} gives both id and name "Foo".
    const std::string id = trimmed_first(*entry, {"id", "name", "display_name", "label", "title"});
    const std::optional<Value> named = first_given(*entry, {"name", "display_name", "label", "title"});
    const std::string name = named ? trimmed(*named) : id;
    const std::string desc = trimmed_first(*entry, {"desc", "description", "summary"});
    std::optional<Value> group = first_given(*entry, {"plugin", "category", "category_name"});
    if (!group && pavo_base::truthy(plugin)) group = plugin;
    const std::string group_text = group ? trimmed(*group) : std::string("Plugin");
    // A blank text counts as given until it is trimmed: {"id": "a", "name": " "} gets its name
    // back from the id below, while {"name": " ", "title": "T"} ends here with both empty.
    if (name.empty() && id.empty()) return std::nullopt;
    return Dict{
        {"id", id.empty() ? name : id}, {"name", name.empty() ? id : name}, {"desc", desc}, {"plugin", group_text}};
}

void append_entries(List& out, const List& entries, const Value& plugin) {
    for (const Value& e : entries)
        if (std::optional<Dict> record = one(e, plugin)) out.push_back(Value(std::move(*record)));
}

List from_categories(const List& categories) {
    List out;
    for (const Value& c : categories) {
        const Dict* category = c.if_dict();
        if (!category) continue;
        const Value label = first_given(*category, {"name", "title", "id"}).value_or(Value("Plugin"));
        Value entries = category->get("skills");
        // An empty "skills" gives way to "items". With neither key the category gets an empty list
        // and adds nothing; an explicit null under "items" stays null and is refused below.
        if (!pavo_base::truthy(entries)) entries = category->get("items", Value(List()));
        // The throw gives up the whole catalog, including the records already gathered from
        // earlier categories.
        if (entries.is_null() || entries.is_bool() || entries.is_number())
            throw std::invalid_argument("a skill category whose entries are no list");
        if (const List* list = entries.if_list()) append_entries(out, *list, label);
        // A text or an object holds no entry.
    }
    return out;
}

} // namespace

List default_skills() {
    auto skill = [](const char* id, const char* desc, const char* plugin) {
        return Value(Dict{{"id", id}, {"name", id}, {"desc", desc}, {"plugin", plugin}});
    };
    return List{skill("docx", "DOCX 文档创建、编辑、批注、修订和格式保持。", "document-skills"),
                skill("pdf", "PDF 报告、论文、合同、扫描件处理。", "document-skills"),
                skill("skill-creator", "创建新技能、编辑已有技能，生成 SKILL.md。", "skill-creator"),
                skill("systematic-debugging", "复现、隔离变量、最小修复、验证回归。", "superpowers")};
}

List normalize_skill_catalog(const Value& data) {
    const Value fallback("Plugin");
    List out;
    if (const List* list = data.if_list()) {
        append_entries(out, *list, fallback);
        return out;
    }
    const Dict* doc = data.if_dict();
    if (!doc) return out;
    // The first of the two that holds a list decides, even when that list is empty: {"skills": [],
    // "items": [...]} gives no records. Inside a category an empty "skills" does fall through to
    // "items".
    for (const char* key : {"skills", "items"})
        if (const Value entries = doc->get(key); entries.is_list()) {
            append_entries(out, entries.as_list(), fallback);
            return out;
        }
    if (const Value categories = doc->get("categories"); categories.is_list())
        return from_categories(categories.as_list());
    for (const auto& [key, value] : *doc) {
        const Dict* entry = value.if_dict();
        if (!entry) continue;
        Dict copy = *entry;
        // The key stands in only for an absent id: {"pdf": {"desc": "x"}} gives id and name "pdf".
        // An id that is present but empty is kept, and one() then turns to the name keys.
        if (!copy.contains("id")) copy.set("id", Value(key));
        if (std::optional<Dict> record = one(Value(copy), fallback)) out.push_back(Value(std::move(*record)));
    }
    return out;
}

List load_skill_catalog(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        const fs::path file = folder / "skill_catalog.json";
        // With the error code, exists() reports a folder it cannot look into as false instead of
        // throwing.
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        try {
            const auto bytes = pavo_base::read_file_bytes(file);
            if (!bytes || !pavo_base::is_valid_utf8(*bytes) || pavo_base::has_utf8_bom(*bytes)) continue;
            const auto parsed = pavo_base::parse_json(*bytes);
            if (!parsed) continue;
            List skills = normalize_skill_catalog(*parsed);
            if (!skills.empty()) return skills;
        } catch (const std::invalid_argument&) {
            // An unusable file: the next place is tried, unsaid.
        }
    }
    return default_skills();
}

std::vector<fs::path> catalog_folders(const fs::path& app_dir) {
    std::vector<fs::path> out{app_dir};
    // An empty setting counts as unset; added as an empty path it would make the loader look in
    // the working directory.
    if (const char* old = std::getenv("OLD_PAVO_APP"); old && *old) out.emplace_back(old);
    return out;
}

} // namespace pavo_app::skills_page::fallback
