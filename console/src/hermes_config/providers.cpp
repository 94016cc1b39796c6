// Hermes providers (`custom_providers`, read-only `providers`) and the `model` section.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "hermes_config/hermes_config.h"
#include "json/record.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "text/text.h"
#include "yaml_section/yaml_section.h"

namespace brindle::hermes_config {

namespace {

// Null covers three cases: `v` is not an object, the key is missing, or its value is not a text.
// The pointer aims into `v`, so it must not be used after `v` has been changed or moved from.
const std::string* string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m ? m->if_string() : nullptr;
}

// A model of a `models` list: an object with its `id`, or the plain id that
// Hermes also takes (`models: [m1, m2]`).
const std::string* listed_model_id(const json::Value& model) {
    return model.is_string() ? model.if_string() : string_member(model, "id");
}

// Whether a `models` list is made of plain ids only.
bool plain_ids(const json::Value& models) {
    // An empty list does not count as plain, so `upsert_custom_provider` turns `models: []` into
    // an empty mapping instead of leaving it a list.
    if (!models.is_array() || models.as_array().empty()) return false;
    for (const auto& m : models.as_array())
        if (!m.is_string()) return false;
    return true;
}

} // namespace

// Gives entries read from the file and settings about to be written the same key spelling, so that
// they can be compared and merged key by key. Works in place; a value that is not an object is
// left alone.
void normalize_provider_entry(json::Value& entry) {
    json::Object* o = entry.if_object();
    if (!o) return;
    static constexpr std::pair<const char*, const char*> kPairs[] = {{"baseUrl", "base_url"},
                                                                     {"apiKey", "api_key"},
                                                                     {"apiMode", "api_mode"},
                                                                     {"maxTokens", "max_tokens"},
                                                                     {"contextLength", "context_length"}};
    for (const auto& [camel, snake] : kPairs) {
        json::Value moved;
        // The camelCase key goes in either case, but its value is used only when the snake_case
        // key is absent: `{baseUrl: A, base_url: B}` ends as `{base_url: B}`. The erase has to
        // come first in the condition, because it fills `moved`.
        if (o->erase(camel, &moved) && !o->contains(snake)) o->insert_or_assign(snake, std::move(moved));
    }
    // `_br_source`, `provider_key` and the written form are marks that `read_custom_providers`
    // puts on entries. Removing them here keeps them out of config.yaml when such an entry comes
    // back as settings, so a caller that still needs one must read it before this call.
    for (std::string_view key :
         {std::string_view("api"), std::string_view("_br_source"), std::string_view("provider_key"), kWrittenForm})
        o->erase(key);
}

// Turns a `models` mapping into a list whose objects carry their `id`, the reverse of the
// conversion in `upsert_custom_provider`. For example `{m1: {context_length: 8}, m2: null}`
// becomes two objects in the same order, `m1` with its length and `m2` with nothing but its id. A
// `models` value that is already a list stays as it is, plain ids included.
void models_object_to_list(json::Value& entry) {
    json::Value* models = entry.is_object() ? entry.find("models") : nullptr;
    if (!models || !models->is_object()) return;
    json::Array list;
    for (const auto& [id, v] : models->as_object()) {
        json::Value m;
        if (v.is_object()) {
            m = v;
        } else if (v.is_null()) {
            // A key with nothing after it (`m2:`) is a model without settings, not a mistake.
            m = json::Value(json::Object{});
        } else {
            // One odd value costs only its own model; the others are still converted.
            spdlog::warn("[brindle_lib::hermes_config] Unexpected Hermes model entry for '{}': {}, skipping", id,
                         json::to_string(v));
            continue;
        }
        // The mapping key wins over an `id` that the model's settings may hold themselves.
        m.as_object().insert_or_assign("id", json::Value(id));
        list.push_back(std::move(m));
    }
    *models = json::Value(std::move(list));
}

// Builds the map from copies, so the entries can be changed without touching the document. The
// list is handled before the mapping, and neither pass replaces a name that is already there; this
// order is what gives `custom_providers` precedence. A document that cannot be read is an error,
// while missing sections just give an empty map.
Result<json::Object> read_custom_providers(WithForms with_forms) {
    auto doc = read_config_mapping();
    if (!doc) return std::unexpected(doc.error());
    json::Object map;
    if (const json::Value* list = doc->find("custom_providers"); list && list->is_array()) {
        // Forms are matched to elements by their position in the list. That is why the loop counts
        // elements without a name too: leaving them out of the count would give later entries the
        // writing of a neighbour.
        std::vector<std::optional<std::string>> forms;
        // The forms come from the raw text, as the converted document no longer shows how a value
        // was written. If the text cannot be read, the entries are returned without forms rather
        // than the whole read failing.
        if (with_forms == WithForms::Yes)
            if (auto text = read_config_text(); text && *text)
                forms = yaml_section::item_forms(**text, "custom_providers");
        for (std::size_t i = 0; i < list->as_array().size(); ++i) {
            const json::Value& element = list->as_array()[i];
            const std::string* name = string_member(element, "name");
            if (!name) continue;
            json::Value entry = element;
            // Must run before the marks are set below, because it removes `_br_source` and the
            // written form.
            normalize_provider_entry(entry);
            models_object_to_list(entry);
            if (entry.is_object()) entry.as_object().insert_or_assign("_br_source", json::Value("custom_providers"));
            if (entry.is_object() && i < forms.size() && forms[i])
                entry.as_object().insert_or_assign(std::string(kWrittenForm), json::Value(*forms[i]));
            // A name written twice: the first entry is the one read, written and
            // removed (see `repeated_custom_provider_names`).
            if (!map.contains(*name)) map.insert_or_assign(*name, std::move(entry));
        }
    }
    if (const json::Value* dict = doc->find("providers"); dict && dict->is_object()) {
        // Entries of the `providers` mapping skip `normalize_provider_entry`, so their keys keep
        // the spelling of the file.
        std::vector<std::pair<std::string, json::Value>> collected;
        for (const auto& [key, value] : dict->as_object()) {
            std::string k(text::trim(key));
            if (k.empty()) continue;
            if (!value.is_object()) {
                spdlog::debug("[brindle_lib::hermes_config] Skipping Hermes providers['{}']: not a mapping", k);
                continue;
            }
            json::Value entry = value;
            const std::string* own = string_member(entry, "name");
            // The entry's own `name` is preferred to its key, both trimmed: `a: {name: " B "}` is
            // listed as `B`, with `provider_key` still telling that it sits under `a`.
            std::string name = own && !text::is_blank(*own) ? std::string(text::trim(*own)) : k;
            entry.as_object().insert_or_assign("name", json::Value(name));
            entry.as_object().insert_or_assign("provider_key", json::Value(k));
            entry.as_object().insert_or_assign("_br_source", json::Value("providers_dict"));
            collected.emplace_back(std::move(name), std::move(entry));
        }
        for (auto& [name, entry] : collected) {
            // Also settles two `providers` entries that come to the same name: the earlier one
            // stays.
            if (map.contains(name)) continue;
            models_object_to_list(entry);
            map.insert_or_assign(name, std::move(entry));
        }
    }
    return map;
}

// Called before an edit or a removal, since brindle writes only the `custom_providers` list. A
// name found in that list passes even when the `providers` mapping has it too, because the list
// entry is the one that gets changed. A name found in neither place passes as well: an upsert then
// adds it, and a removal finds nothing to do.
Status ensure_not_providers_dict(const json::Value& document, std::string_view name, std::string_view action) {
    if (const json::Value* list = document.find("custom_providers"); list && list->is_array())
        for (const auto& e : list->as_array())
            if (const std::string* n = string_member(e, "name"); n && *n == name) return {};
    if (const json::Value* dict = document.find("providers"); dict && dict->is_object()) {
        for (const auto& [key, value] : dict->as_object()) {
            const std::string* n = string_member(value, "name");
            // An entry matches by its key or by its own `name`, as it may be listed under either.
            // Values that are not mappings are passed over, just as `read_custom_providers` does
            // not list them.
            if ((key == name || (n && *n == name)) && value.is_object())
                return std::unexpected(
                    error::config_error("供应商 '" + std::string(name) +
                                        "' 由 Hermes 的 'providers:' 字典管理——请通过 Hermes 网页界面" +
                                        (action == "remove" ? "删除" : "编辑") + "它")
                        .in_english("Provider '" + std::string(name) +
                                    "' is managed by the Hermes 'providers:' dict — please " + std::string(action) +
                                    " it via the Hermes web UI"));
        }
    }
    return {};
}

// Neither locks nor writes. The caller should hold the write lock from before this call until the
// returned list is written; otherwise a change made in between would be overwritten by a list
// built from the older document.
Result<json::Value> upsert_custom_provider(std::string_view name, const json::Value& settings, const EntryMerge& merge,
                                           std::vector<yaml_section::ItemForm>* added) {
    auto doc = read_config_mapping();
    if (!doc) return std::unexpected(doc.error());
    if (auto st = ensure_not_providers_dict(*doc, name, "edit"); !st) return std::unexpected(st.error());
    const json::Value* current = doc->find("custom_providers");
    // A section that is missing or is not a list is treated as an empty list.
    json::Array list = current && current->is_array() ? current->as_array() : json::Array{};
    // Taken from `settings` because normalising `desired` removes the written form.
    const std::string* form = string_member(settings, kWrittenForm);
    json::Value desired = settings;
    normalize_provider_entry(desired);
    if (json::Object* o = desired.if_object()) {
        // The first usable model id, which becomes the entry's `model`. For `["", " m1 ", "m2"]`
        // it is `m1`.
        std::optional<std::string> first;
        json::Value* models = o->find("models");
        if (models && plain_ids(*models)) {
            // A list of plain ids is kept as the user wrote it: Hermes reads it,
            // and turning it into a mapping of model settings would drop it.
            for (const auto& id : models->as_array())
                if (!first && !text::is_blank(id.as_string())) first = std::string(text::trim(id.as_string()));
        } else if (models && models->is_array()) {
            // Builds the mapping from id to settings: `[{id: " m1 ", context_length: 8}, "m2"]`
            // becomes `{m1: {context_length: 8}, m2: {}}`. Elements without a usable id are left
            // out, and when an id is repeated the later settings replace the earlier ones.
            json::Object by_id;
            for (const auto& element : models->as_array()) {
                // A plain id among model objects becomes a model without settings.
                json::Value m = element.is_string() ? json::Value(json::Object{}) : element;
                if (!m.is_object()) continue;
                json::Value id = element.is_string() ? element : json::Value();
                // For a model object this moves the id out, so it is not stored a second time
                // beside its key. For a plain id `m` is empty, nothing is erased, and `id` keeps
                // the text.
                m.as_object().erase("id", &id);
                if (id.is_string() && !text::is_blank(id.as_string()))
                    by_id.insert_or_assign(std::string(text::trim(id.as_string())), std::move(m));
            }
            *models = json::Value(std::move(by_id));
        }
        // Reached both by a list converted just above and by settings that already held a mapping.
        if (models && models->is_object() && !models->as_object().empty())
            first = models->as_object().members().front().first;
        // The name asked for overrides the one in the settings, so the entry can be found again
        // under it.
        o->insert_or_assign("name", json::Value(std::string(name)));
        if (first) o->insert_or_assign("model", json::Value(*first));
        else o->erase("model");
    }
    for (auto& element : list) {
        const std::string* n = string_member(element, "name");
        if (!n || *n != name) continue;
        // `list` is a local copy, so a merge that fails leaves nothing half changed. A merged
        // entry keeps its place in the list, and no form is reported for it.
        auto merged = merge(element, desired);
        if (!merged) return std::unexpected(merged.error());
        element = std::move(*merged);
        return json::Value(std::move(list));
    }
    list.push_back(std::move(desired));
    // The form is tied to the index in the new list: with two entries already there, the added one
    // is item 2.
    if (added && form) added->push_back({list.size() - 1, *form});
    return json::Value(std::move(list));
}

// Holds the lock across both the read and the write, so no other locked change can fall between
// them. The caller must not hold it already, since a `std::mutex` cannot be locked twice by one
// thread.
BackupResult remove_custom_provider(std::string_view name) {
    std::lock_guard guard(hermes_write_lock());
    auto doc = read_config_mapping();
    if (!doc) return std::unexpected(doc.error());
    if (auto st = ensure_not_providers_dict(*doc, name, "remove"); !st) return std::unexpected(st.error());
    const json::Value* current = doc->find("custom_providers");
    json::Array list = current && current->is_array() ? current->as_array() : json::Array{};
    // Only the entry brindle reads under the name goes: the first one.
    auto first = std::find_if(list.begin(), list.end(), [&](const json::Value& e) {
        const std::string* n = string_member(e, "name");
        return n && *n == name;
    });
    // Removing an unknown name succeeds without writing the file, hence no backup to report.
    if (first == list.end()) return std::optional<std::string>();
    list.erase(first);
    return write_section("custom_providers", json::Value(std::move(list)));
}

// A name goes into `seen` the first time and into `repeated` the second time; further ones add
// nothing. Entries named `a, b, a, a` give just `a`.
std::vector<std::string> repeated_custom_provider_names(const json::Value& document) {
    std::vector<std::string> seen;
    std::vector<std::string> repeated;
    const json::Value* list = document.is_object() ? document.find("custom_providers") : nullptr;
    if (!list || !list->is_array()) return repeated;
    for (const auto& e : list->as_array()) {
        const std::string* n = string_member(e, "name");
        if (!n) continue;
        if (std::find(seen.begin(), seen.end(), *n) == seen.end()) seen.push_back(*n);
        else if (std::find(repeated.begin(), repeated.end(), *n) == repeated.end()) repeated.push_back(*n);
    }
    return repeated;
}

// No section is an empty result, while a section that does not fit the record is an error. Callers
// can therefore start a new section in the first case without overwriting an unreadable one in the
// second.
Result<std::optional<HermesModelConfig>> read_model_section() {
    auto doc = read_config_mapping();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* model = doc->find("model");
    if (!model) return std::optional<HermesModelConfig>();
    // Hermes takes a plain `model: name` as the default model's name.
    if (const std::string* plain = model->if_string()) {
        HermesModelConfig m;
        m.default_model = *plain;
        return std::optional<HermesModelConfig>(std::move(m));
    }
    auto m = json::from_value<HermesModelConfig>(*model);
    if (!m) {
        // The file and the line the section starts on, for the user to look at.
        std::string where = get_hermes_config_path().string();
        if (auto text = read_config_text(); text && *text)
            if (auto b = yaml_section::find_section(**text, "model"))
                where +=
                    " line " + std::to_string(1 + std::count((*text)->begin(),
                                                             (*text)->begin() + static_cast<long>(b->begin), '\n'));
        return std::unexpected(
            error::config_error("无法解析 Hermes 模型配置: " + where + ": " + m.error().to_string())
                .in_english("Failed to parse Hermes model config: " + where + ": " + m.error().to_string()));
    }
    return std::optional<HermesModelConfig>(std::move(*m));
}

BackupResult write_model_section(const HermesModelConfig& model) {
    return write_section_locked("model", json::to_value(model));
}

// The model is the first element of `models`, or else the entry's own `model`; when both are
// missing or blank, the default model in the file stays. `models` counts only as a list, the shape
// `read_custom_providers` returns.
BackupResult apply_provider_to_model_section(std::string_view name, const json::Value& settings) {
    std::optional<std::string> model_id;
    if (const json::Value* models = settings.is_object() ? settings.find("models") : nullptr;
        models && models->is_array() && !models->as_array().empty()) {
        if (const std::string* id = listed_model_id(models->as_array().front()); id && !text::is_blank(*id))
            model_id = std::string(text::trim(*id));
    }
    // An entry with no list names its model on its own (`model: m`), which is
    // what Hermes asks that endpoint for.
    if (!model_id)
        if (const std::string* own = string_member(settings, "model"); own && !text::is_blank(*own))
            model_id = std::string(text::trim(*own));
    auto section = read_model_section();
    // Stopping here keeps a section that could not be parsed from being replaced by one built from
    // defaults.
    if (!section) return std::unexpected(section.error());
    HermesModelConfig m = section->value_or(HermesModelConfig{});
    m.provider = std::string(name);
    if (model_id) m.default_model = *model_id;
    // An address left in the section by the previous provider would receive
    // this provider's key: it follows the provider (or goes with it).
    if (m.base_url) {
        // Both spellings are tried, as `settings` need not have been normalised. A section without
        // an address is not given one; only an existing address is replaced or removed.
        const std::string* own = string_member(settings, "base_url");
        if (!own) own = string_member(settings, "baseUrl");
        if (own && !text::is_blank(*own)) m.base_url = std::string(text::trim(*own));
        else m.base_url.reset();
    }
    return write_model_section(m);
}

// First takes `provider` as the name of a known entry. If that fails and it says `custom`, looks
// for an entry that offers the default model. With `default: m2`, entry A listing `m1` and entry B
// listing `m2`, the answer is B.
Result<std::optional<std::string>> read_live_settings() {
    auto doc = read_config_json();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* model = doc->is_object() ? doc->find("model") : nullptr;
    const std::string* provider = model ? string_member(*model, "provider") : nullptr;
    if (!provider || text::is_blank(*provider)) return std::optional<std::string>();
    std::string p(text::trim(*provider));
    auto map = read_custom_providers();
    if (!map) return std::unexpected(map.error());
    if (map->contains(p)) return std::optional<std::string>(p);
    // Another unknown name gives an empty result, not an error.
    if (p != "custom") return std::optional<std::string>();
    const std::string* d = string_member(*model, "default");
    if (!d || text::is_blank(*d)) return std::optional<std::string>();
    std::string want(text::trim(*d));
    // When several entries offer the model, the first in map order wins, so `custom_providers`
    // entries come before those of the `providers` mapping.
    for (const auto& [name, entry] : *map) {
        if (!entry.is_object()) continue;
        if (const std::string* m = string_member(entry, "model"); m && text::trim(*m) == want)
            return std::optional<std::string>(name);
        const json::Value* models = entry.find("models");
        if (models && models->is_object() && models->as_object().contains(want))
            return std::optional<std::string>(name);
        if (models && models->is_array())
            for (const auto& x : models->as_array())
                if (const std::string* id = listed_model_id(x); id && text::trim(*id) == want)
                    return std::optional<std::string>(name);
    }
    return std::optional<std::string>();
}

} // namespace brindle::hermes_config
