// Which model, saved parameters and references a request uses.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pavo_base/errors.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/media_preferences.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// Reads from the turn context which model, saved parameters and reference records a request uses,
// and changes nothing in it. The task kind "audio" is looked up as "music"; other kinds keep their
// name. References are filtered by kind and, in all_references, cut to one record per identity;
// select_references then matches the caller's ids against the aliases of those records.
std::string preference_kind(const std::string& kind) {
    return kind == "audio" ? "music" : kind;
}

std::string item_kind(const MediaReference& item) {
    return text_form(first_set(item.kind(), first_set(item.type(), "")));
}

std::string item_path(const MediaReference& item) {
    return text_form(first_set(item.path(), first_set(item.local_path(), "")));
}

// Takes media_id, then id, then artifact_id, and the path only when all three are empty. Two items
// with media_id "m1" are one reference even if their paths differ.
std::string identity(const MediaReference& item) {
    Value v = item.media_id();
    for (const Value& other : {item.id(), item.artifact_id()}) v = first_set(v, other);
    return is_empty(v) ? item_path(item) : text_form(v);
}

} // namespace

std::string selected_model(const MediaTurnContext& context, const std::string& kind) {
    const std::string pref = preference_kind(kind);
    Value chosen, fallback;
    // The first entry for the kind wins. The built-in default applies when the turn has no model
    // for it.
    for (const auto& [k, model] : context.media_models)
        if (k == pref && chosen.is_null()) chosen = model;
    for (const auto& [k, model] : media::preferences::DEFAULT_MEDIA_MODELS)
        if (k == pref) fallback = std::string(model);
    return text_form(first_set(chosen, fallback));
}

Dict selected_parameters(const MediaTurnContext& context, const std::string& kind) {
    const std::string pref = preference_kind(kind);
    for (const auto& [k, chosen] : context.media_parameters)
        if (k == pref) return to_dict(chosen);
    // An empty Dict lets callers fall through to their own defaults.
    return Dict();
}

// Hands out the records as the turn holds them, without the request form or the duplicate check of
// all_references.
std::vector<Dict> current_attachments(const MediaTurnContext& context, const std::set<std::string>& kinds) {
    std::vector<Dict> out;
    for (const MediaReference& item : context.attachments)
        if (kinds.contains(item_kind(item))) out.push_back(item.record);
    return out;
}

std::vector<Dict> all_references(const MediaTurnContext& context, const std::set<std::string>& kinds) {
    std::vector<Dict> out;
    std::set<std::string> seen;
    // Attachments come first, so when an item is also in recent media the attached record is the
    // one kept.
    for (const std::vector<MediaReference>* list : {&context.attachments, &context.recent_media})
        for (const MediaReference& item : *list) {
            if (!kinds.contains(item_kind(item))) continue;
            const std::string id = identity(item);
            // An item with no identity at all is left out, as it could not be told from another.
            if (id.empty() || !seen.insert(id).second) continue;
            out.push_back(item.request_record());
        }
    return out;
}

std::set<std::string> reference_aliases(const MediaReference& item) {
    std::set<std::string> out;
    for (const Value& v :
         {item.id(), item.media_id(), item.artifact_id(), item.source_task_id(), item.provider_task_id()}) {
        const std::string text = text_form(v);
        if (!text.empty()) out.insert(text);
    }
    return out;
}

std::vector<Dict> select_references(const MediaTurnContext& context, const std::set<std::string>& kinds,
                                    const Value& ids, bool use_attached) {
    // Named ids replace the attachments rather than add to them. An empty list falls through to
    // use_attached, but a list holding only nulls selects nothing.
    if (!is_empty(ids) && ids.is_list()) {
        std::set<std::string> wanted;
        // Every id in its text form, 0 and false included ("0", "False"):
        // an id the caller wrote is looked for, and reported when missing.
        // Only a null names nothing.
        for (const Value& v : ids.as_list()) {
            if (v.is_null()) continue;
            const std::string text = v.is_string() ? v.as_string() : pavo_base::to_str(v);
            if (!text.empty()) wanted.insert(text);
        }
        std::vector<Dict> selected;
        std::set<std::string> found;
        for (const Dict& record : all_references(context, kinds)) {
            bool match = false;
            // Goes on after the first match so that each wanted alias is marked found. If "a1" and
            // "t1" name the same record, it is selected once and neither is reported missing.
            for (const std::string& alias : reference_aliases({record}))
                if (wanted.contains(alias)) {
                    found.insert(alias);
                    match = true;
                }
            // The result follows the order of all_references, not that of the caller's ids.
            if (match) selected.push_back(record);
        }
        std::vector<std::string> missing;
        // set_difference needs sorted input, which both sets give. One missing id fails the whole
        // call.
        std::ranges::set_difference(wanted, found, std::back_inserter(missing));
        if (!missing.empty())
            throw pavo_base::ArgumentError(
                fmt::format("Unknown or incompatible reference ids: {}", fmt::join(missing, ", ")));
        return selected;
    }
    return use_attached ? current_attachments(context, kinds) : std::vector<Dict>{};
}

} // namespace pavo_runtime::media::mcp
