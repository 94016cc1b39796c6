#include "pavo_app/skill_catalog.h"

#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_catalog.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
namespace {

std::string first_truthy(const Dict& entry, std::initializer_list<std::string_view> keys, const std::string& fallback) {
    for (std::string_view k : keys) {
        Value v = entry.get(k);
        if (pavo_base::truthy(v)) return std::string(pavo_base::strip(detail::text_of(v)));
    }
    return std::string(pavo_base::strip(fallback));
}

void add_entry(List& out, const Value& item, const std::string& group) {
    if (!item.is_dict()) return;
    Dict e = item.as_dict();
    std::string id = first_truthy(e, {"id", "name", "display_name", "label", "title"}, "");
    std::string name = first_truthy(e, {"name", "display_name", "label", "title"}, id);
    std::string desc = first_truthy(e, {"desc", "description", "summary"}, "");
    // The entry's own group wins; else the category's label as given (a blank
    // one gives an empty group); "Plugin" when there is none.
    std::string plugin = first_truthy(e, {"plugin", "category", "category_name"}, group);
    if (name.empty() && id.empty()) return;
    out.push_back(
        Dict{{"id", id.empty() ? name : id}, {"name", name.empty() ? id : name}, {"desc", desc}, {"plugin", plugin}});
}

} // namespace

List normalize_skill_catalog(const Value& data) {
    List out;
    if (data.is_list()) {
        for (const Value& item : data.as_list()) add_entry(out, item, "Plugin");
        return out;
    }
    if (!data.is_dict()) return out;
    Dict doc = data.as_dict();
    for (std::string_view key : {"skills", "items"}) {
        Value list = doc.get(key);
        if (!list.is_list()) continue;
        for (const Value& item : list.as_list()) add_entry(out, item, "Plugin");
        return out;
    }
    if (Value categories = doc.get("categories"); categories.is_list()) {
        for (const Value& c : categories.as_list()) {
            if (!c.is_dict()) continue;
            Dict category = c.as_dict();
            std::string label = "Plugin";
            for (std::string_view k : {"name", "title", "id"})
                if (pavo_base::truthy(category.get(k))) {
                    label = detail::text_of(category.get(k));
                    break;
                }
            Value entries = pavo_base::truthy(category.get("skills")) ? category.get("skills") : category.get("items");
            if (entries.is_list())
                for (const Value& item : entries.as_list()) add_entry(out, item, label);
        }
        return out;
    }
    for (auto [key, value] : doc) {
        if (!value.is_dict()) continue;
        Dict copy = value.as_dict().deep_copy();
        if (!copy.contains("id")) copy.set("id", key);
        add_entry(out, copy, "Plugin");
    }
    return out;
}

List store_skill_rows() {
    List out;
    for (const Value& record : pavo_runtime::skill_store::flatten_skills()) {
        // The page reads four fields; the store's own keys stay for the
        // download and update actions.
        Dict row = record.as_dict().deep_copy();
        row.set("id", pavo_runtime::skill_store::skill_key(row));
        row.set("name", pavo_runtime::skill_store::skill_name(row));
        row.set("desc", pavo_runtime::skill_store::skill_desc(row));
        row.set("plugin", pavo_runtime::skill_store::skill_plugin(row));
        out.push_back(row);
    }
    return out;
}

List load_skill_catalog(const std::vector<std::filesystem::path>& folders) {
    // The store reads the program folder's catalog in its categories form and
    // installs into the user's skills folder: the first two folders given.
    if (folders.size() >= 2) {
        pavo_runtime::skill_store::set_store_folders({folders[0], folders[1]});
        try {
            List rows = store_skill_rows();
            if (!rows.empty()) return rows;
        } catch (const std::exception&) {}
    }
    for (const auto& folder : folders) {
        try {
            auto bytes = pavo_base::read_file_bytes(folder / "skill_catalog.json");
            if (!bytes) continue;
            auto parsed = pavo_base::parse_json(*bytes);
            if (!parsed) continue;
            List skills = normalize_skill_catalog(*parsed);
            if (!skills.empty()) return skills;
        } catch (const std::exception&) {}
    }
    List out;
    for (const SkillRow& r : DEFAULT_SKILLS)
        out.push_back(Dict{{"id", r.id}, {"name", r.name}, {"desc", r.desc}, {"plugin", r.plugin}});
    return out;
}

} // namespace pavo_app
