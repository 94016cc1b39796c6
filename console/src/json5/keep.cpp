// A rendering of new data given back the source text of what did not change.
#include <cmath>

#include "json5/document.h"

namespace brindle::json5 {

namespace {

// Deep equality where a NaN equals a NaN and 0.0 differs from -0.0: the data a
// reader gets, not the arithmetic.
bool same_data(const json::Value& a, const json::Value& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::Type::Float: {
            const double x = a.as_f64();
            const double y = b.as_f64();
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case json::Type::Array: {
            const json::Array& l = a.as_array();
            const json::Array& r = b.as_array();
            if (l.size() != r.size()) return false;
            for (std::size_t i = 0; i < l.size(); ++i)
                if (!same_data(l[i], r[i])) return false;
            return true;
        }
        case json::Type::Object: {
            const auto& l = a.as_object().members();
            const auto& r = b.as_object().members();
            if (l.size() != r.size()) return false;
            for (std::size_t i = 0; i < l.size(); ++i)
                if (l[i].first != r[i].first || !same_data(l[i].second, r[i].second)) return false;
            return true;
        }
        default: return a == b;
    }
}

// The member a reader takes for a key: the last of repeated ones.
const Member* last_member(const Node& object, std::string_view key) {
    for (auto it = object.members.rbegin(); it != object.members.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

} // namespace

void keep_unchanged(Node& fresh, const json::Value& value, const Node* old) {
    if (old && same_data(old->to_json(), value)) {
        fresh = *old;
        return;
    }
    if (value.is_f64() && !std::isfinite(value.as_f64())) {
        const double d = value.as_f64();
        fresh.kind = NodeKind::Number;
        fresh.raw = std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (value.is_object() && fresh.kind == NodeKind::Object) {
        const bool both = old && old->kind == NodeKind::Object;
        for (Member& m : fresh.members) {
            const Member* was = both ? last_member(*old, m.key) : nullptr;
            // A key that was there keeps its spelling (bare, or its quotes).
            if (was) {
                m.style = was->style;
                m.key_raw = was->key_raw;
            }
            if (const json::Value* v = value.find(m.key)) keep_unchanged(m.value, *v, was ? &was->value : nullptr);
        }
    } else if (value.is_array() && fresh.kind == NodeKind::Array) {
        const json::Array& items = value.as_array();
        const bool both = old && old->kind == NodeKind::Array;
        for (std::size_t i = 0; i < fresh.elements.size() && i < items.size(); ++i)
            keep_unchanged(fresh.elements[i].value, items[i],
                           both && i < old->elements.size() ? &old->elements[i].value : nullptr);
    }
}

} // namespace brindle::json5
