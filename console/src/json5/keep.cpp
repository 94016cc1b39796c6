// A rendering of new data given back the source text of what did not change.
#include <cmath>

#include "json5/document.h"

namespace brindle::json5 {

namespace {

bool same_data(const json::Value& a, const json::Value& b) {
    return json::same_data(a, b, false);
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
