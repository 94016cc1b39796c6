/*
 * Turns loosely typed event values into plain texts, dictionaries and whole numbers, and builds
 * the encodings, passwords and time values that local agent servers need. The readers report a
 * missing or unusable value through an empty result, a zero or nullopt, so one odd event field
 * does not throw here. Failures that must stop the caller, a failed random source or a malformed
 * timeout setting, throw AgentRuntimeError instead. The functions keep no state between calls and
 * build on one another: the field searches feed the text and number readers, and the password is
 * made from the base64 form.
 */
#include "pavo_runtime/core/agent_values.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/url_text.h"
#include "pavo_base/small_digest.h"
#include "pavo_runtime/core/agent_provider.h"

namespace pavo_runtime::core::agent_values {

using pavo_base::Dict;
using pavo_base::Value;

bool is_set(const Value& v) {
    return pavo_base::truthy(v);
}

// The text of a set id value: a string as it is, a number in its decimal form.
std::string id_text(const Value& v) {
    if (!is_set(v)) return {};
    if (const auto* s = v.if_string()) return *s;
    return pavo_base::to_str(v);
}

// The order of `keys` is the priority: a key whose value is not set is passed over, and the next
// one is tried.
std::string first_set_text(const Dict& d, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
        const Value* v = d.find(k);
        if (v && is_set(*v)) return id_text(*v);
    }
    return {};
}

Dict dict_of(const Value& v) {
    if (const auto* d = v.if_dict()) return *d;
    return Dict();
}

// Sources take priority over names: every name is tried in the first dictionary before the second
// is looked at. A zero or false counts as found here, since only null and "" are skipped.
Value first_field(const std::vector<Value>& sources, std::initializer_list<std::string_view> names) {
    for (const Value& source : sources) {
        const Dict* d = source.if_dict();
        if (!d) continue;
        for (std::string_view name : names) {
            const Value* v = d->find(name);
            if (!v || v->is_null()) continue;
            if (v->is_string() && v->as_string().empty()) continue;
            return *v;
        }
    }
    return Value();
}

// The type is checked after the search has ended, so a boolean, list or dictionary found first
// gives null even if a later source holds a text.
Value first_scalar_field(const std::vector<Value>& sources, std::initializer_list<std::string_view> names) {
    const Value v = first_field(sources, names);
    // A boolean names no call and no tool: it counts as not found.
    if (v.is_string() || v.is_number()) return v;
    return Value();
}

// Null is answered first, so that it gives an empty text and not whatever to_str would write for
// it.
std::string lower_text(const Value& v) {
    if (v.is_null()) return {};
    const std::string s = v.is_string() ? v.as_string() : pavo_base::to_str(v);
    return pavo_base::lower(pavo_base::strip(s));
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> options) {
    for (std::string_view o : options)
        if (s == o) return true;
    return false;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
        if (contains(s, p)) return true;
    return false;
}

// A whole number from a JSON value: numbers truncated, booleans 0/1, a text
// that spells a whole decimal number; nothing for anything else.
std::optional<std::int64_t> read_int(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool: return v.as_bool() ? 1 : 0;
        case Value::Type::Int: return v.as_int();
        case Value::Type::Double: {
            const double d = v.as_double();
            // Casting a double outside the int64 range is undefined, and 9.2e18 lies just below
            // the limit of about 9.223e18. Within it the fraction is cut toward zero: -2.7 gives
            // -2.
            if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
            return static_cast<std::int64_t>(std::trunc(d));
        }
        case Value::Type::String: {
            std::string_view s = pavo_base::strip(v.as_string());
            if (s.empty()) return std::nullopt;
            std::size_t i = 0;
            bool negative = false;
            if (s[0] == '+' || s[0] == '-') {
                negative = s[0] == '-';
                i = 1;
            }
            // A sign with no digit after it is no number.
            if (i >= s.size()) return std::nullopt;
            std::int64_t n = 0;
            for (; i < s.size(); ++i) {
                if (s[i] < '0' || s[i] > '9') return std::nullopt;
                // Checked before the multiplication: at most 900000000000000000 * 10 + 9 is
                // reached, which still fits, so neither the sum nor its negation can overflow.
                if (n > 900000000000000000) return std::nullopt;
                n = n * 10 + (s[i] - '0');
            }
            return negative ? -n : n;
        }
        default: return std::nullopt;
    }
}

// Unset, unreadable and negative values all count as 0, so the result is never below zero.
std::int64_t component(const Value& v) {
    if (!is_set(v)) return 0;
    const auto n = read_int(v);
    return n && *n > 0 ? *n : 0;
}

// Percent-encoding of one path segment: unreserved characters stay, every
// other byte (the slash too) becomes %XX.
std::string quote_segment(std::string_view s) {
    return pavo_base::percent_encode(s);
}

// application/x-www-form-urlencoded form of one value (a space becomes "+").
std::string form_encode(std::string_view s) {
    // A literal plus sign goes through quote_segment, which keeps it distinct from a space: "a+b
    // c" becomes "a%2Bb+c".
    std::string out;
    for (char c : s) {
        if (c == ' ') out.push_back('+');
        else out += quote_segment(std::string_view(&c, 1));
    }
    return out;
}

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock writes a closing NUL after the text, hence the extra byte: 32 input bytes
    // need 4 * 11 + 1 = 45. The resize below drops it again, leaving 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string new_password(std::string_view server) {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw AgentRuntimeError("无法生成 " + std::string(server) + " 密码。");
    std::string text = base64(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
    // Swapping these two characters and dropping the padding gives the URL-safe alphabet; 32
    // random bytes end as 43 characters.
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// An unset variable and an empty one look the same to the caller.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The clock's starting point is arbitrary, so only the difference between two readings means
// anything; changes to the system time do not affect it.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double agent_turn_timeout() {
    const std::string configured = env_text("PAVO_AGENT_TIMEOUT");
    if (configured.empty()) return 1800.0;
    char* end = nullptr;
    const double timeout = std::strtod(configured.c_str(), &end);
    // Either no number was read at all, or something other than blanks follows it: "90 " passes,
    // "90s" throws.
    if (end == configured.c_str() || !pavo_base::strip(end).empty())
        throw AgentRuntimeError("环境变量 PAVO_AGENT_TIMEOUT 的值不是秒数：“" + configured + "”");
    return timeout;
}

// The reasoning variant for the prompt body, or empty for none.
} // namespace pavo_runtime::core::agent_values
