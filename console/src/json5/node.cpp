// The round-trip node's own answers: member lookup and its plain data.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json5/document.h"

namespace brindle::json5 {

namespace {

// A JSON5 number as written (hex, Infinity, NaN, a leading or trailing point,
// an explicit sign) as the JSON number kind it stands for.
json::Value number_value(const std::string& raw) {
    // The sign is cut off first so that the word, hex and decimal checks below can compare t
    // without it; negative brings it back when the result is built.
    std::string_view t = raw;
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t == "Infinity") return json::Value(negative ? -INFINITY : INFINITY);
    if (t == "NaN") return json::Value(NAN);
    // Hex is tested before the search for ".eE" below, because the E in 0x1E is a digit and not an
    // exponent.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        unsigned long long v = 0;
        auto r = std::from_chars(t.data() + 2, t.data() + t.size(), v, 16);
        if (r.ec == std::errc()) {
            if (!negative) return json::Value(v);
            // For -0x8000000000000000 v is 2^63, and 0 - v wraps to the bits of the lowest long
            // long. A larger magnitude does not fit and goes on to strtod as a double.
            if (v <= 9223372036854775808ull) return json::Value(static_cast<long long>(0 - v));
        }
        return json::Value(negative ? -std::strtod(std::string(t).c_str(), nullptr)
                                    : std::strtod(std::string(t).c_str(), nullptr));
    }
    bool is_float = t.find_first_of(".eE") != std::string_view::npos;
    if (!is_float) {
        unsigned long long v = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
            if (!negative) return json::Value(v);
            if (v <= 9223372036854775808ull) return json::Value(static_cast<long long>(0 - v));
        }
    }
    std::string text(t);
    if (!text.empty() && text[0] == '.') text.insert(text.begin(), '0');
    double d = std::strtod(text.c_str(), nullptr);
    return json::Value(negative ? -d : d);
}

} // namespace

// Compares decoded keys in document order, so the first of two equal keys is returned, however it
// was quoted. The pointer goes into members itself and holds only while that element stays in
// place.
Member* Node::find(std::string_view key) noexcept {
    for (auto& m : members)
        if (m.key == key) return &m;
    return nullptr;
}

json::Value Node::to_json() const {
    switch (kind) {
        case NodeKind::Null: return json::Value();
        case NodeKind::Bool: return json::Value(raw == "true");
        case NodeKind::Number: return number_value(raw);
        case NodeKind::String: return json::Value(text);
        case NodeKind::Array: {
            json::Array a;
            a.reserve(elements.size());
            for (const auto& e : elements) a.push_back(e.value.to_json());
            return json::Value(std::move(a));
        }
        case NodeKind::Object: {
            json::Object o;
            // A later duplicate replaces the earlier value: {a: 1, a: 2} gives a = 2.
            for (const auto& m : members) o.insert_or_assign(m.key, m.value.to_json());
            return json::Value(std::move(o));
        }
    }
    return json::Value();
}

} // namespace brindle::json5
