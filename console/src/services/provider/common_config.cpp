/*
 * Adds a tool's shared snippet to a provider's settings, takes it out again, and tells whether it
 * is present. Stored settings are kept without the snippet when the provider's flag is on, and
 * apply_common_config merges it back into a copy. Claude snippets cover the whole settings object,
 * Gemini snippets the `env` object, and Codex snippets the TOML text under `config`, so JSON and
 * TOML each have their own contain, merge and strip functions. Removal matches by value, which
 * keeps settings that differ from the snippet.
 */
#include "services/provider/common_config.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/codex.h"
#include "services/provider/live_lookup.h"
#include "services/provider/live_merge.h"
#include "services/provider/validate.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

// Gives the trimmed snippet, or nothing when it is missing or blank. The view points into the
// caller's string, which must outlive it.
std::optional<std::string_view> usable(const std::optional<std::string>& snippet) {
    if (!snippet || text::trim(*snippet, text::kLineSpace).empty()) return std::nullopt;
    return text::trim(*snippet, text::kLineSpace);
}

bool common_enabled(const core::Provider& p) {
    // False for missing meta, for an unset flag and for an explicit false alike; the undecided
    // case is told apart in infer_and_normalize_provider.
    return p.meta && p.meta->common_config_enabled == true;
}

void warn(const char* what, core::AppType app, const core::Provider& p, const core::CoreError& e) {
    spdlog::warn("{}{} provider '{}': {}", what, core::app_id(app), p.id, e.to_string());
}

// The tools whose JSON snippet is applied and removed here. Together with Codex they are the
// supported ones; for other tools the settings come back unchanged.
bool json_tool(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Gemini;
}

// The settings' `config` text as a document; blank text is an empty document.
error::Result<toml_edit::Document> codex_config_document(const json::Value& settings, const char* while_doing) {
    const json::Value* cfg = settings.is_object() ? settings.find("config") : nullptr;
    // A missing `config`, or one that is not a string, reads as blank text and so as an empty
    // document, not as an error.
    std::string_view text = cfg && cfg->is_string() ? std::string_view(cfg->as_string()) : std::string_view();
    if (text::trim(text, text::kLineSpace).empty()) return toml_edit::Document();
    auto doc = toml_edit::Document::parse(text);
    if (!doc)
        return std::unexpected(error::config_error(std::string("无效的 Codex config.toml（") +
                                                   (std::string_view(while_doing) == "applying" ? "应用" : "移除") +
                                                   "通用配置时）: " + doc.error().to_string())
                                   .in_english(std::string("Invalid Codex config.toml while ") + while_doing +
                                               " common config: " + doc.error().to_string()));
    return std::move(*doc);
}

// Puts the document back as the settings' `config` (in place, or appended).
void set_codex_config_text(json::Value& settings, const toml_edit::Document& doc) {
    // Settings that are not an object are left alone, and the document's text is then not stored
    // anywhere.
    if (json::Object* obj = settings.if_object()) obj->insert_or_assign("config", json::Value(doc.to_string()));
}

// Brings the spellings of a date-time to one form: a space or "t" between date and time becomes
// "T", and "z" becomes "Z". Nothing is converted, so the same instant written with two offsets
// still differs.
std::string normalized_datetime(std::string text) {
    for (char& c : text) {
        if (c == 't' || c == ' ') c = 'T';
        if (c == 'z') c = 'Z';
    }
    return text;
}

std::string pretty_or_empty(const json::Value& v) {
    // Null and an empty object share one spelling, so an extraction that leaves nothing yields
    // "{}" for both.
    if (v.is_null() || (v.is_object() && v.as_object().empty())) return "{}";
    return json::to_pretty_string(v);
}

} // namespace

namespace common_config {

// Parses a JSON snippet and insists on an object at the top, because the merge and strip functions
// work by member name. Both failures carry a key and a text chosen by tool.
error::Result<json::Value> parse_json_snippet(core::AppType app, std::string_view text, bool normalize_models) {
    // Error keys are kept as pointers by the error value, so they must be literals.
    const char* invalid_key = app == core::AppType::Claude   ? "common_config.claude.invalid_json"
                              : app == core::AppType::Gemini ? "common_config.gemini.invalid_json"
                                                             : "common_config.opencode.invalid_json";
    const char* object_key = app == core::AppType::Claude   ? "common_config.claude.not_object"
                             : app == core::AppType::Gemini ? "common_config.gemini.not_object"
                                                            : "common_config.opencode.not_object";
    const char* name = app == core::AppType::Claude ? "Claude" : app == core::AppType::Gemini ? "Gemini" : "OpenCode";
    auto parsed = json::parse(text);
    if (!parsed) {
        std::string detail = parsed.error().to_string();
        return std::unexpected(
            error::core_error_localized(invalid_key, std::string(name) + " 通用配置片段不是有效的 JSON：" + detail,
                                        std::string(name) + " common config snippet is not valid JSON: " + detail));
    }
    if (!parsed->is_object()) {
        return std::unexpected(
            error::core_error_localized(object_key, std::string(name) + " 通用配置片段必须是 JSON 对象",
                                        std::string(name) + " common config snippet must be a JSON object"));
    }
    // Done only on request: the comparison and the removal ask for it, while applying and
    // validating take the snippet as written.
    if (normalize_models && app == core::AppType::Claude) normalize_claude_model_env(*parsed);
    return std::move(*parsed);
}

// Tells whether `expected` is contained in `actual`: objects may have extra members, arrays may
// have extra elements in a different order, and other values must be equal. {"a":1,"b":[1,2]}
// contains {"b":[2]}.
bool json_contains(const json::Value& actual, const json::Value& expected) {
    if (const json::Array* want = expected.if_array()) {
        const json::Array* have = actual.if_array();
        if (!have) return false;
        // Marks elements already matched, so repeats must be there as often as wanted: [1,2,2]
        // contains [2,2], but [1,2] does not.
        std::vector<bool> used(have->size(), false);
        for (const auto& x : *want) {
            bool found = false;
            for (std::size_t i = 0; i < have->size() && !found; ++i)
                if (!used[i] && json_contains((*have)[i], x)) used[i] = found = true;
            if (!found) return false;
        }
        return true;
    }
    if (const json::Object* want = expected.if_object()) {
        const json::Object* have = actual.if_object();
        if (!have) return false;
        for (const auto& [k, v] : want->members()) {
            const json::Value* a = have->find(k);
            if (!a || !json_contains(*a, v)) return false;
        }
        return true;
    }
    // Reached for scalars and null, which have no partial match.
    return actual == expected;
}

// Merges recursively with `incoming` winning: {"a":{"x":1}} and {"a":{"y":2}} give
// {"a":{"x":1,"y":2}}. Arrays are replaced whole, not joined, and a null overwrites the value
// instead of deleting the key.
void merge_json(json::Value& target, const json::Value& incoming) {
    if (!target.is_object() || !incoming.is_object()) {
        target = incoming;
        return;
    }
    json::Object& t = target.as_object();
    for (const auto& [k, v] : incoming.as_object().members()) {
        if (json::Value* existing = t.find(k)) merge_json(*existing, v);
        else t.insert_or_assign(k, v);
    }
}

// Takes out of `target` what equals the snippet and leaves the rest. {"env":{"A":"1","B":"2"}}
// stripped of {"env":{"A":"1","B":"3"}} leaves {"env":{"B":"2"}}, because B has a value of its
// own.
void strip_json(json::Value& target, const json::Value& snippet) {
    json::Object* t = target.if_object();
    const json::Object* s = snippet.if_object();
    if (!t || !s) return;
    for (const auto& [k, sv] : s->members()) {
        json::Value* tv = t->find(k);
        if (!tv) continue;
        if (sv.is_object()) {
            if (!tv->is_object()) continue;
            strip_json(*tv, sv);
            // An object with nothing left goes too, so no empty shell stays where the snippet had
            // supplied everything.
            if (tv->as_object().empty()) t->erase(k);
        } else if (sv.is_array() && tv->is_array()) {
            json::Array& arr = tv->as_array();
            for (const auto& x : sv.as_array())
                for (auto it = arr.begin(); it != arr.end(); ++it)
                    if (json_contains(*it, x)) {
                        // One element goes per snippet element, so a duplicate of the user's own
                        // stays: [1,1] without [1] is [1]. The break must follow at once, since
                        // erasing invalidates the iterator.
                        arr.erase(it);
                        break;
                    }
            if (arr.empty()) t->erase(k);
        } else if (json_contains(*tv, sv)) {
            t->erase(k);
        }
    }
}

error::Result<toml_edit::Document> parse_toml_snippet(std::string_view trimmed_text) {
    auto doc = toml_edit::Document::parse(trimmed_text);
    if (!doc)
        return std::unexpected(error::config_error("通用配置 TOML 解析错误: " + doc.error().to_string())
                                   .in_english("Common config TOML parse error: " + doc.error().to_string()));
    return std::move(*doc);
}

// Compares two TOML values by content, not by how they are written. The kinds must agree first, so
// the integer 1 does not match the float 1.0; this is also what allows the typed reads below.
bool toml_value_matches(const toml_edit::Item& actual, const toml_edit::Item& expected) {
    using toml_edit::Kind;
    if (actual.kind() != expected.kind()) return false;
    switch (expected.kind()) {
        case Kind::String: return *actual.as_string() == *expected.as_string();
        case Kind::Integer: return actual.as_integer() == expected.as_integer();
        case Kind::Float: return actual.as_float() == expected.as_float();
        case Kind::Boolean: return actual.as_bool() == expected.as_bool();
        case Kind::Datetime:
            return normalized_datetime(actual.to_json().as_string()) ==
                   normalized_datetime(expected.to_json().as_string());
        case Kind::Array: {
            const auto& have = actual.elements();
            // Same counting rule as for JSON arrays: order is free, extra elements are allowed,
            // and one element answers for one wanted element.
            std::vector<bool> used(have.size(), false);
            for (const auto& x : expected.elements()) {
                bool found = false;
                for (std::size_t i = 0; i < have.size() && !found; ++i)
                    if (!used[i] && toml_value_matches(have[i], x)) used[i] = found = true;
                if (!found) return false;
            }
            return true;
        }
        case Kind::InlineTable:
            // The expected keys must be present and match; further keys in the actual inline table
            // do not matter.
            for (const auto& e : expected.entries()) {
                const toml_edit::Item* a = actual.get(e.key);
                if (!a || !a->is_value() || !toml_value_matches(*a, e.item)) return false;
            }
            return true;
        default: return false;
    }
}

// Containment for whole documents. Two table-like items are compared key by key without comparing
// their kinds, so the snippet and the config may write the same table differently; everything else
// goes to toml_value_matches.
bool toml_item_contains(const toml_edit::Item& actual, const toml_edit::Item& expected) {
    if (expected.is_table_like()) {
        if (!actual.is_table_like()) return false;
        for (const auto& e : expected.entries()) {
            const toml_edit::Item* a = actual.get(e.key);
            if (!a || !toml_item_contains(*a, e.item)) return false;
        }
        return true;
    }
    if (!actual.is_value() || !expected.is_value()) return false;
    return toml_value_matches(actual, expected);
}

// Adds the snippet's entries to `target`. Tables on both sides are merged key by key; in the other
// cases the snippet's item replaces what the target had, arrays included.
void merge_toml_table(toml_edit::Item& target, const toml_edit::Item& incoming) {
    for (const auto& e : incoming.entries()) {
        toml_edit::Item* have = target.get(e.key);
        if (have && e.item.is_table_like() && have->is_table_like()) {
            merge_toml_table(*have, e.item);
            continue;
        }
        // A copy from the snippet lands after the target's own keys and tables.
        toml_edit::Item copy = e.item;
        copy.clear_positions();
        target.set(e.key, std::move(copy));
    }
}

// The TOML counterpart of strip_json: matching values and array elements are removed, tables are
// entered recursively, and whatever differs from the snippet stays.
void strip_toml_table(toml_edit::Item& target, const toml_edit::Item& snippet) {
    for (const auto& e : snippet.entries()) {
        toml_edit::Item* t = target.get(e.key);
        if (!t) continue;
        const toml_edit::Item& s = e.item;
        if (s.is_table_like() && t->is_table_like()) {
            strip_toml_table(*t, s);
            if (t->empty()) {
                target.remove(e.key);
                // Once the key is removed `t` no longer points to a live item, so the test at the
                // end of the loop must be skipped. The other branches that remove or replace the
                // item leave the same way.
                continue;
            }
        } else if (s.is_value() && !s.is_inline_table() && t->is_value()) {
            if (s.is_array() && t->is_array()) {
                // Array elements live in the same vector that tables() exposes.
                std::vector<toml_edit::Item>& elements = t->tables();
                const bool had_first = !elements.empty();
                const toml_edit::Item* first = had_first ? &elements.front() : nullptr;
                // The text is copied before elements are erased, because the vector then shifts
                // and the pointer would show a different element.
                std::string first_text = first ? first->value_text() : std::string();
                for (const auto& x : s.elements())
                    for (auto it = elements.begin(); it != elements.end(); ++it)
                        if (toml_value_matches(*it, x)) {
                            elements.erase(it);
                            break;
                        }
                if (elements.empty()) {
                    target.remove(e.key);
                    continue;
                }
                // The element now in front kept the separator space it had after a
                // comma; a fresh copy of it starts the array without one.
                if (had_first && elements.front().value_text() != first_text &&
                    elements.front().kind() != toml_edit::Kind::Datetime) {
                    // Runs when the front element changed: [1, 2, 3] without [1] now starts with
                    // 2, while without [2] it still starts with 1 and is left alone. Only the new
                    // front element passes through JSON. Date-times do not get here, because their
                    // JSON form is a string and the rebuilt element would become one.
                    toml_edit::Item rebuilt = toml_edit::Item::array();
                    rebuilt.push(toml_edit::Item::from_json(elements.front().to_json()));
                    for (std::size_t i = 1; i < elements.size(); ++i) rebuilt.push(elements[i]);
                    target.set(e.key, std::move(rebuilt));
                    continue;
                }
            } else if (toml_value_matches(*t, s)) {
                target.remove(e.key);
                continue;
            }
        }
        // Reached when the item is still in place. It drops a key that holds nothing or an empty
        // table, even where the snippet has a plain value under that name.
        if (t->is_none() || (t->is_table_like() && t->empty())) target.remove(e.key);
    }
}

// Tells whether the settings already hold everything in the snippet. Blank or unparsable snippets
// give false, as does a Codex config that is blank or does not parse, so doubt never counts as
// applied.
bool snippet_is_applied(core::AppType app, const json::Value& settings, std::string_view snippet) {
    std::string_view text = text::trim(snippet, text::kLineSpace);
    if (text.empty()) return false;
    if (app == core::AppType::Codex) {
        const json::Value* cfg = settings.is_object() ? settings.find("config") : nullptr;
        if (!cfg || !cfg->is_string() || text::trim(cfg->as_string(), text::kLineSpace).empty()) return false;
        auto doc = toml_edit::Document::parse(cfg->as_string());
        auto snip = toml_edit::Document::parse(text);
        if (!doc || !snip) return false;
        return toml_item_contains(doc->root(), snip->root());
    }
    if (!json_tool(app)) return false;
    auto parsed = parse_json_snippet(app, text, app == core::AppType::Claude);
    if (!parsed) return false;
    if (app == core::AppType::Claude) return json_contains(settings, *parsed);
    // A Gemini snippet is a flat set of variables with no `env` wrapper, so its members are looked
    // up inside the settings' `env`.
    const json::Value* env = settings.is_object() ? settings.find("env") : nullptr;
    if (!env || !env->is_object()) return false;
    for (const auto& [k, v] : parsed->as_object().members()) {
        const json::Value* have = env->find(k);
        if (!have || !json_contains(*have, v)) return false;
    }
    return true;
}

// Returns the provider's settings with the snippet merged in, the snippet winning over the
// provider's own value. The provider itself is not changed. A snippet or config that cannot be
// parsed is logged and the settings come back without it, so a bad snippet does not block the
// caller.
json::Value apply_common_config(core::AppType app, const core::Provider& provider,
                                const std::optional<std::string>& snippet, bool enabled) {
    json::Value copy = provider.settings_config;
    auto text = usable(snippet);
    if (!enabled || !text) return copy;
    if (app == core::AppType::Codex) {
        auto doc = codex_config_document(copy, "applying");
        // A config that failed to parse passes its error on through `snip`, so the one check below
        // covers both documents.
        auto snip = doc ? parse_toml_snippet(*text) : error::Result<toml_edit::Document>(std::unexpected(doc.error()));
        if (!snip) {
            warn("Failed to apply common config for ", app, provider, snip.error());
            return copy;
        }
        merge_toml_table(doc->root(), snip->root());
        set_codex_config_text(copy, *doc);
        return copy;
    }
    if (!json_tool(app)) return copy;
    auto parsed = parse_json_snippet(app, *text, false);
    if (!parsed) {
        warn("Failed to apply common config for ", app, provider, parsed.error());
        return copy;
    }
    if (app == core::AppType::Claude) {
        merge_json(copy, *parsed);
    } else if (json::Object* obj = copy.if_object()) {
        // An existing `env` is merged into; without one the snippet itself becomes `env`.
        if (json::Value* env = obj->find("env")) merge_json(*env, *parsed);
        else obj->insert_or_assign("env", std::move(*parsed));
    }
    return copy;
}

// Takes the snippet out of a copy of the settings. Unlike applying, a parse failure is returned,
// so that the caller decides what to keep; the settings passed in are not changed either way.
error::Result<json::Value> remove_common_config(core::AppType app, const json::Value& settings,
                                                std::string_view snippet) {
    json::Value copy = settings;
    std::string_view text = text::trim(snippet, text::kLineSpace);
    if (text.empty()) return copy;
    if (app == core::AppType::Codex) {
        auto doc = codex_config_document(copy, "removing");
        if (!doc) return std::unexpected(doc.error());
        auto snip = parse_toml_snippet(text);
        if (!snip) return std::unexpected(snip.error());
        strip_toml_table(doc->root(), snip->root());
        // The config text is written back even when nothing matched, so a settings object without
        // `config` gains one with an empty document's text.
        set_codex_config_text(copy, *doc);
        return copy;
    }
    if (!json_tool(app)) return copy;
    auto parsed = parse_json_snippet(app, text, app == core::AppType::Claude);
    if (!parsed) return std::unexpected(parsed.error());
    if (app == core::AppType::Claude) strip_json(copy, *parsed);
    else if (json::Value* env = copy.is_object() ? copy.find("env") : nullptr) strip_json(*env, *parsed);
    return copy;
}

// Removal for callers that need a value in each case: on failure the problem is logged and the
// fallback is returned, or the unstripped settings when there is none.
json::Value strip_common_config_or_fallback(core::AppType app, const core::Provider& provider,
                                            const json::Value& settings, const std::optional<std::string>& snippet,
                                            const std::optional<json::Value>& fallback) {
    auto text = usable(snippet);
    if (!text) return settings;
    auto stripped = remove_common_config(app, settings, *text);
    if (stripped) return std::move(*stripped);
    warn("Failed to strip common config for ", app, provider, stripped.error());
    return fallback ? *fallback : settings;
}

json::Value strip_live_settings_for_provider(core::AppType app, const core::Provider& provider,
                                             const json::Value& settings, const std::optional<std::string>& snippet) {
    // A provider that is off or undecided keeps its settings whole, because no snippet is put back
    // for it later and a stripped value would be lost.
    if (!usable(snippet) || !common_enabled(provider)) return settings;
    return strip_common_config_or_fallback(app, provider, settings, snippet, std::nullopt);
}

// Strips the snippet from the provider in place. A failed removal is logged and leaves the
// settings unchanged, so saving can go on.
void normalize_provider_before_save(core::AppType app, core::Provider& provider,
                                    const std::optional<std::string>& snippet) {
    auto text = usable(snippet);
    if (!text || !common_enabled(provider)) return;
    auto stripped = remove_common_config(app, provider.settings_config, *text);
    if (!stripped) {
        warn("Failed to normalize common config before saving ", app, provider, stripped.error());
        return;
    }
    provider.settings_config = std::move(*stripped);
}

// Decides the flag for a provider that has none, then strips. With snippet {"a":1}, undecided
// Claude settings {"a":1,"b":2} contain it, so the flag becomes true and {"b":2} is stored;
// applying the snippet later restores "a".
void infer_and_normalize_provider(core::AppType app, core::Provider& provider,
                                  const std::optional<std::string>& snippet) {
    // An explicit false is a decision, so such a provider is not switched on even if its settings
    // contain the snippet.
    const bool undecided = !provider.meta || !provider.meta->common_config_enabled;
    if (snippet && undecided && snippet_is_applied(app, provider.settings_config, *snippet)) {
        if (!provider.meta) provider.meta.emplace();
        provider.meta->common_config_enabled = true;
    }
    // Must follow the inference, because it acts only on providers whose flag is on, including one
    // switched on just above.
    normalize_provider_before_save(app, provider, snippet);
}

} // namespace common_config

error::Status validate_common_config_snippet(core::AppType app, const std::optional<std::string>& text) {
    auto t = usable(text);
    // A missing or blank snippet is valid; it means that there are no shared settings.
    if (!t) return {};
    if (app == core::AppType::Codex) {
        auto doc = common_config::parse_toml_snippet(*t);
        if (!doc) return std::unexpected(doc.error());
        return {};
    }
    auto parsed = common_config::parse_json_snippet(app, *t, false);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
}

// Derives a snippet from full settings by dropping the keys tied to one provider, such as
// credentials, addresses and, for Claude and Codex, the model choice. The result is text in the
// tool's snippet form: TOML for Codex, otherwise formatted JSON, with "{}" when nothing is left.
error::Result<std::string> extract_common_config_snippet(core::AppType app, const json::Value& settings) {
    json::Value copy = settings;
    switch (app) {
        case core::AppType::Claude: {
            json::Object* obj = copy.if_object();
            if (!obj) return std::string("{}");
            if (json::Value* env = obj->find("env"); env && env->is_object()) {
                for (const char* k :
                     {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL", "ANTHROPIC_REASONING_MODEL",
                      "ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                      "ANTHROPIC_BASE_URL"})
                    env->as_object().erase(k);
                // An `env` that held nothing but provider keys is removed, so the snippet does not
                // carry an empty object.
                if (env->as_object().empty()) obj->erase("env");
            }
            for (const char* k : {"apiBaseUrl", "primaryModel", "smallFastModel"}) obj->erase(k);
            return pretty_or_empty(copy);
        }
        case core::AppType::Gemini: {
            // Built up from nothing instead of cut down: the variables land at the top level
            // without `env`, which is the form apply_common_config merges into `env`.
            json::Value out = json::Value(json::Object{});
            const json::Value* env = settings.is_object() ? settings.find("env") : nullptr;
            if (env && env->is_object())
                for (const auto& [k, v] : env->as_object().members()) {
                    // Besides the two provider keys, values that are not strings are left out, and
                    // the lines below also drop blank ones and trim the rest.
                    if (k == "GEMINI_API_KEY" || k == "GOOGLE_GEMINI_BASE_URL" || !v.is_string()) continue;
                    std::string_view t = text::trim(v.as_string(), text::kLineSpace);
                    if (!t.empty()) out.as_object().insert_or_assign(k, json::Value(std::string(t)));
                }
            return pretty_or_empty(out);
        }
        case core::AppType::OpenCode:
        case core::AppType::Hermes:
            if (json::Value* options = copy.is_object() ? copy.find("options") : nullptr;
                options && options->is_object()) {
                options->as_object().erase("apiKey");
                options->as_object().erase("baseURL");
            }
            return pretty_or_empty(copy);
        case core::AppType::OpenClaw:
            if (json::Object* obj = copy.if_object()) {
                obj->erase("apiKey");
                obj->erase("baseUrl");
            }
            return pretty_or_empty(copy);
        case core::AppType::Codex: {
            const json::Value* cfg = settings.is_object() ? settings.find("config") : nullptr;
            return codex::extract_codex_common_config(cfg && cfg->is_string() ? cfg->as_string() : std::string());
        }
    }
    return std::string("{}");
}

// Judges from the live file whether the provider was running with the previous snippet.
// Containment answers it for a snippet that parses; for one that does not, a difference between
// live and stored settings is taken as the sign. A live file that cannot be read gives false.
bool current_provider_uses_common_config(core::AppType app, const core::Provider& provider,
                                         std::string_view previous_snippet) {
    if (!json_tool(app) && app != core::AppType::Codex) return false;
    auto live = read_live_config_value(app);
    if (!live) return false;
    if (common_config::snippet_is_applied(app, *live, previous_snippet)) return true;
    // The status is true for a valid snippet, so its absence from the live settings is a definite
    // no. A blank snippet is valid and ends here as well.
    if (validate_common_config_snippet(app, std::string(previous_snippet))) return false;
    const char* target = app == core::AppType::Codex ? "config" : app == core::AppType::Gemini ? "env" : nullptr;
    // Claude snippets can touch the whole object, so all of it is compared; the other two compare
    // just the part a snippet can change.
    if (!target) return !live_merge::json_equal(*live, provider.settings_config);
    auto part = [&](const json::Value& v) -> const json::Value* {
        const json::Value* x = v.is_object() ? v.find(target) : nullptr;
        // A Codex `config` that is not a string counts as absent, in line with how the document is
        // read elsewhere.
        return app == core::AppType::Codex && x && !x->is_string() ? nullptr : x;
    };
    const json::Value *a = part(*live), *b = part(provider.settings_config);
    // With one side missing the two differ, which gives true; with both missing there is no
    // difference and the answer is false.
    if (!a || !b) return (a == nullptr) != (b == nullptr);
    return !live_merge::json_equal(*a, *b);
}

} // namespace brindle::services::provider
