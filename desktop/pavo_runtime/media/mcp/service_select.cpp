// Which model, saved parameters and references a request uses.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pavo_base/errors.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/media_preferences.h"

namespace pavo_runtime::media_mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

std::string preference_kind(const std::string& kind) {
    return kind == "audio" ? "music" : kind;
}

std::string item_kind(const Dict& item) {
    return text_of(first_set(item.get("kind"), first_set(item.get("type"), "")));
}

std::string item_path(const Dict& item) {
    return text_of(first_set(item.get("path"), first_set(item.get("local_path"), "")));
}

std::string identity(const Dict& item) {
    Value v = item.get("media_id");
    for (const char* key : {"id", "artifact_id"}) v = first_set(v, item.get(key));
    return is_empty(v) ? item_path(item) : text_of(v);
}

Dict reference_record(const Dict& item) {
    Dict record = item.deep_copy();
    if (!record.contains("id")) record.set("id", first_set(item.get("media_id"), item.get("artifact_id")));
    if (!record.contains("path")) record.set("path", item_path(item));
    if (!record.contains("kind")) record.set("kind", item_kind(item));
    return record;
}

std::vector<Dict> dicts_of(const Value& v) {
    std::vector<Dict> out;
    if (const List* l = v.if_list())
        for (const Value& e : *l)
            if (const Dict* d = e.if_dict()) out.push_back(*d);
    return out;
}

} // namespace

std::string selected_model(const Dict& context, const std::string& kind) {
    const std::string pref = preference_kind(kind);
    const Dict models = dict_or_empty(context.get("media_models"));
    Value fallback;
    for (const auto& [k, model] : media_preferences::DEFAULT_MEDIA_MODELS)
        if (k == pref) fallback = std::string(model);
    return text_of(first_set(models.get(pref), fallback));
}

Dict selected_parameters(const Dict& context, const std::string& kind) {
    const Dict all = dict_or_empty(context.get("media_parameters"));
    const Value held = all.get(preference_kind(kind));
    const Dict* entry = held.if_dict();
    Dict out;
    if (!entry) return out;
    for (const auto& [name, value] : *entry) out.set(name, value.is_string() ? value : Value(pavo_base::to_str(value)));
    return out;
}

std::vector<Dict> current_attachments(const Dict& context, const std::set<std::string>& kinds) {
    std::vector<Dict> out;
    for (const Dict& item : dicts_of(context.get("attachments")))
        if (kinds.contains(item_kind(item))) out.push_back(item);
    return out;
}

std::vector<Dict> all_references(const Dict& context, const std::set<std::string>& kinds) {
    std::vector<Dict> out;
    std::set<std::string> seen;
    for (const char* key : {"attachments", "recent_media"})
        for (const Dict& item : dicts_of(context.get(key))) {
            if (!kinds.contains(item_kind(item))) continue;
            const std::string id = identity(item);
            if (id.empty() || !seen.insert(id).second) continue;
            out.push_back(reference_record(item));
        }
    return out;
}

std::set<std::string> reference_aliases(const Dict& item) {
    std::set<std::string> out;
    for (const char* key : {"id", "media_id", "artifact_id", "source_task_id", "provider_task_id"}) {
        const std::string text = text_of(item.get(key));
        if (!text.empty()) out.insert(text);
    }
    return out;
}

std::vector<Dict> select_references(const Dict& context, const std::set<std::string>& kinds, const Value& ids,
                                    bool use_attached) {
    if (!is_empty(ids) && ids.is_list()) {
        std::set<std::string> wanted;
        for (const Value& v : ids.as_list()) {
            const std::string text = v.is_string() ? v.as_string() : text_of(v);
            if (!text.empty()) wanted.insert(text);
        }
        std::vector<Dict> selected;
        std::set<std::string> found;
        for (const Dict& record : all_references(context, kinds)) {
            bool match = false;
            for (const std::string& alias : reference_aliases(record))
                if (wanted.contains(alias)) {
                    found.insert(alias);
                    match = true;
                }
            if (match) selected.push_back(record);
        }
        std::vector<std::string> missing;
        std::ranges::set_difference(wanted, found, std::back_inserter(missing));
        if (!missing.empty())
            throw pavo_base::ArgumentError(
                fmt::format("Unknown or incompatible reference ids: {}", fmt::join(missing, ", ")));
        return selected;
    }
    return use_attached ? current_attachments(context, kinds) : std::vector<Dict>{};
}

} // namespace pavo_runtime::media_mcp
