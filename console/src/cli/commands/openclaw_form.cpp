/*
 * Turns the agents defaults record into plain text fields and back again. Loading pulls the keys
 * it knows out of the record's extra map, shows them as text, and keeps the remaining keys plus
 * the original number values (the seeds) in the form. Saving starts from those remaining keys and
 * decides field by field whether to write the seed, a newly parsed number, a string or nothing.
 * The seeds are what let a field nobody touched come back with its old type, so a form has to
 * carry them from load to save. The checks for non-number input change nothing; they name the
 * first offending field.
 */
#include "cli/commands/openclaw_form.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json/writer.h"
#include "text/text.h"

namespace brindle::cli::commands::openclaw_form_normalization {

namespace {

std::optional<json::Value> take(json::OrderedMap<json::Value>& map, std::string_view key) {
    const json::Value* v = map.find(key);
    if (!v) return std::nullopt;
    // The copy has to be made before the erase, because v points into the map.
    json::Value copy = *v;
    map.erase(key);
    return copy;
}

} // namespace

// Tries a 64-bit integer first and a double second. "42" becomes an unsigned integer, "-7" a
// signed one and "1e3" a double. Plain digits too large for 64 bits, such as 18446744073709551616,
// fail the integer pass and fall through to the double.
std::optional<json::Value> parse_json_number(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (brindle::text::all_digits(body)) {
        if (negative) {
            long long v = 0;
            // The sign goes back on before parsing so that -9223372036854775808 fits; its digits
            // alone would overflow a signed 64-bit integer.
            std::string signed_text = "-" + std::string(body);
            auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
            // "-0" parses to 0 here and is stored as the unsigned zero, the same value that "0"
            // gives.
            if (ec == std::errc() && p == signed_text.data() + signed_text.size())
                return v < 0 ? json::Value(v) : json::Value(static_cast<unsigned long long>(0));
        } else {
            unsigned long long v = 0;
            auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
            if (ec == std::errc() && p == body.data() + body.size()) return json::Value(v);
        }
    }
    // Floats: decimal or exponent notation; no hex, no words.
    std::string_view f = text;
    // from_chars takes no leading plus, so it is removed by hand. A second sign is then refused,
    // or "+-5" would read as -5.
    if (!f.empty() && f.front() == '+') {
        f.remove_prefix(1);
        if (!f.empty() && (f.front() == '+' || f.front() == '-')) return std::nullopt;
    }
    if (f.empty()) return std::nullopt;
    double d = 0;
    auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), d, std::chars_format::general);
    // The whole text must be used up: "12abc" stops after the 2 and is refused. Text that does not
    // start as a number leaves p at the beginning and ends here too.
    if (p != f.data() + f.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero, overflow as infinity (not finite).
        bool has_exp_neg = f.find("e-") != std::string_view::npos || f.find("E-") != std::string_view::npos;
        // "1e-400" is too small for a double and becomes 0.0, while "1e400" is too large and is
        // refused.
        if (!has_exp_neg) return std::nullopt;
        d = f.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // from_chars also accepts the words "inf" and "nan"; this test turns them away.
    if (!std::isfinite(d)) return std::nullopt;
    // Written with a fraction or an exponent, it stays a float ("1e3" is 1000.0):
    // only plain digits make an integer.
    return json::Value(d);
}

namespace {

// A number as openclaw.json writes it: JSON5 has Infinity and NaN, which JSON
// text has not.
std::string number_text(const json::Value& value) {
    if (value.is_f64() && !std::isfinite(value.as_f64())) {
        const double d = value.as_f64();
        return std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
    }
    return json::to_string(value);
}

// Whether the field still shows what the file held: the value is then written
// back as it was, never as what its text would read as.
bool unchanged(std::string_view text, const std::optional<json::Value>& seed) {
    // A seed holding the string "30" shows as 30 and stays a string on save, although parsing
    // would make it a number. Likewise a seed of Infinity survives, which parse_json_number
    // refuses. Empty text does not count as unchanged, so a cleared field reaches the blank cases
    // of the callers.
    return seed && !text.empty() && (seed->is_number() || seed->is_string()) && text == scalar_to_form_text(seed);
}

} // namespace

// Shows every kind of value, with lists, objects and null as their JSON text. It serves the
// workspace and the old timeout key, which have no seed to restore what the text leaves out.
std::string value_to_form_text(const std::optional<json::Value>& value) {
    if (!value) return {};
    if (value->is_bool()) return value->as_bool() ? "true" : "false";
    if (value->is_string()) return value->as_string();
    if (value->is_number()) return number_text(*value);
    return json::to_string(*value);
}

// Values other than numbers and strings give blank text. A contextTokens of [1,2] therefore looks
// empty in the form, and the saving side relies on the seed to put the list back.
std::string scalar_to_form_text(const std::optional<json::Value>& value) {
    if (!value) return {};
    if (value->is_number()) return number_text(*value);
    if (value->is_string()) return value->as_string();
    return {};
}

// With a seed of 4, the text "4" writes the seed, " 8 " writes the number 8, "abc" writes a string
// and blank text removes the key.
void apply_number_field(json::OrderedMap<json::Value>& map, std::string_view key, std::string_view text,
                        const std::optional<json::Value>& seed) {
    const std::string t(text::unicode_trim(text));
    if (unchanged(t, seed)) {
        map.insert_or_assign(std::string(key), *seed);
    } else if (!t.empty()) {
        auto number = parse_json_number(t);
        map.insert_or_assign(std::string(key), number ? *number : json::Value(t));
    } else if (seed && !seed->is_number() && !seed->is_string()) {
        // The field was blank because it could not show this value, not because someone cleared
        // it, so the value is kept.
        map.insert_or_assign(std::string(key), *seed);
    } else {
        map.erase(key);
    }
}

bool is_blank_or_number(std::string_view text) {
    const std::string t(text::unicode_trim(text));
    return t.empty() || parse_json_number(t).has_value();
}

std::optional<NumberField> first_non_number_field(const AgentsRuntimeForm& form) {
    if (!is_blank_or_number(form.timeout)) return NumberField::Timeout;
    if (!is_blank_or_number(form.context_tokens)) return NumberField::ContextTokens;
    if (!is_blank_or_number(form.max_concurrent)) return NumberField::MaxConcurrent;
    return std::nullopt;
}

std::optional<NumberField> first_non_number_value(const core::OpenClawAgentsDefaults& defaults) {
    static constexpr std::pair<std::string_view, NumberField> kFields[] = {
        {"timeoutSeconds", NumberField::Timeout},
        {"timeout", NumberField::Timeout},
        {"contextTokens", NumberField::ContextTokens},
        {"maxConcurrent", NumberField::MaxConcurrent}};
    for (const auto& [key, field] : kFields) {
        const json::Value* v = defaults.extra.find(key);
        // An absent key passes. Null is a present value that is not a number, so it goes on to the
        // next test and is reported.
        if (!v || v->is_number()) continue;
        // A blank string is reported here, unlike in is_blank_or_number: in a whole value a blank
        // is stored data, not a request to remove the key.
        if (!v->is_string() || !parse_json_number(text::unicode_trim(v->as_string()))) return field;
    }
    return std::nullopt;
}

AgentsRuntimeForm agents_runtime_form_from_defaults(const std::optional<core::OpenClawAgentsDefaults>& defaults) {
    core::OpenClawAgentsDefaults record = defaults.value_or(core::OpenClawAgentsDefaults{});
    AgentsRuntimeForm form;
    if (record.model) {
        form.primary_model = record.model->primary;
        form.fallbacks = record.model->fallbacks;
        form.model_other_keys = record.model->extra;
    }
    form.models = record.models;
    // The known keys are taken from a copy, so the caller's record stays whole and other_keys does
    // not hold the same keys as the text fields.
    json::OrderedMap<json::Value> rest = record.extra;
    auto timeout_seconds = take(rest, "timeoutSeconds");
    auto timeout = take(rest, "timeout");
    auto context_tokens = take(rest, "contextTokens");
    auto max_concurrent = take(rest, "maxConcurrent");
    auto workspace = take(rest, "workspace");
    form.other_keys = std::move(rest);
    form.workspace = value_to_form_text(workspace);
    // When both keys are present the old timeout is the one shown. The timeoutSeconds value is not
    // lost: it stays in the seed and returns if the shown text is cleared.
    if (timeout) {
        form.timeout = value_to_form_text(timeout);
        form.legacy_timeout = true;
    } else {
        form.timeout = scalar_to_form_text(timeout_seconds);
    }
    form.context_tokens = scalar_to_form_text(context_tokens);
    form.max_concurrent = scalar_to_form_text(max_concurrent);
    form.timeout_seconds_seed = timeout_seconds;
    form.context_tokens_seed = context_tokens;
    form.max_concurrent_seed = max_concurrent;
    return form;
}

bool has_invalid_legacy_timeout(const AgentsRuntimeForm& form) {
    if (!form.legacy_timeout) return false;
    const std::string t(text::unicode_trim(form.timeout));
    // Blank text is not invalid, because saving then falls back to the seed or drops the key. Text
    // such as "true", which an old boolean shows as, is.
    return !t.empty() && !parse_json_number(t);
}

core::OpenClawAgentsDefaults apply_agents_runtime_form(const AgentsRuntimeForm& form) {
    // Starting from the other keys carries settings the form does not show through a save.
    json::OrderedMap<json::Value> map = form.other_keys;
    const std::string workspace(text::unicode_trim(form.workspace));
    if (!workspace.empty()) map.insert_or_assign("workspace", json::Value(workspace));
    else map.erase("workspace");

    const std::string t(text::unicode_trim(form.timeout));
    const auto& seed = form.timeout_seconds_seed;
    // The order of these cases matters. With the old key present the text came from timeout and
    // not from the seed, so matching the seed proves nothing and the text is parsed instead.
    if (!form.legacy_timeout && unchanged(t, seed)) {
        map.insert_or_assign("timeoutSeconds", *seed);
    } else if (auto number = parse_json_number(t)) {
        map.insert_or_assign("timeoutSeconds", *number);
    } else if (form.legacy_timeout && seed && t.empty()) {
        // With timeout 600 and timeoutSeconds 300 loaded, clearing the field shows up here and
        // leaves timeoutSeconds at 300.
        map.insert_or_assign("timeoutSeconds", *seed);
    } else if (t.empty()) {
        if (seed && !seed->is_number() && !seed->is_string()) map.insert_or_assign("timeoutSeconds", *seed);
        else map.erase("timeoutSeconds");
    } else {
        map.insert_or_assign("timeoutSeconds", json::Value(t));
    }
    map.erase("timeout");

    apply_number_field(map, "contextTokens", form.context_tokens, form.context_tokens_seed);
    apply_number_field(map, "maxConcurrent", form.max_concurrent, form.max_concurrent_seed);

    core::OpenClawAgentsDefaults out;
    std::vector<std::string> fallbacks = normalize_text_list(form.fallbacks);
    std::string primary(text::unicode_trim(form.primary_model));
    // With no primary, no fallbacks and no other model keys the model stays unset, so an empty
    // form does not create an empty model entry.
    if (!primary.empty() || !fallbacks.empty() || !form.model_other_keys.empty()) {
        core::OpenClawDefaultModel model;
        model.primary = std::move(primary);
        model.fallbacks = std::move(fallbacks);
        model.extra = form.model_other_keys;
        out.model = std::move(model);
    }
    out.models = form.models;
    out.extra = std::move(map);
    return out;
}

std::vector<std::string> normalize_text_list(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        std::string t(text::unicode_trim(item));
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

} // namespace brindle::cli::commands::openclaw_form_normalization
