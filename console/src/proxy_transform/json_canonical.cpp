#include "proxy_transform/json_canonical.h"

#include <algorithm>

#include "json/format.h"
#include "json/writer.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/text.h"

namespace brindle::proxy_transform::json_canonical {

void append_canonical_json(std::string& out, const json::Value& v) {
    switch (v.type()) {
        case json::Type::Array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                append_canonical_json(out, e);
            }
            out.push_back(']');
            return;
        }
        case json::Type::Object: {
            const auto& members = v.as_object().members();
            std::vector<const json::Member*> order;
            order.reserve(members.size());
            for (const auto& m : members) order.push_back(&m);
            std::stable_sort(order.begin(), order.end(),
                             [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
            out.push_back('{');
            bool first = true;
            for (const auto* m : order) {
                if (!first) out.push_back(',');
                first = false;
                json::append_quoted(out, m->first);
                out.push_back(':');
                append_canonical_json(out, m->second);
            }
            out.push_back('}');
            return;
        }
        default: json::write_compact(out, v); return;
    }
}

std::string canonical_json(const json::Value& v) {
    std::string out;
    append_canonical_json(out, v);
    return out;
}

json::Value sort_keys_recursively(json::Value v) {
    if (auto* a = v.if_array()) {
        for (auto& e : *a) e = sort_keys_recursively(std::move(e));
        return v;
    }
    if (auto* o = v.if_object()) {
        std::vector<json::Member> members(std::make_move_iterator(o->begin()), std::make_move_iterator(o->end()));
        std::stable_sort(members.begin(), members.end(),
                         [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
        json::Object sorted;
        sorted.reserve(members.size());
        for (auto& m : members) sorted.push_back_unique(std::move(m.first), sort_keys_recursively(std::move(m.second)));
        return json::Value(std::move(sorted));
    }
    return v;
}

std::string canonicalize_json_text(std::string_view text) {
    std::string_view t = brindle::text::unicode_trim(text);
    if (t.empty()) return std::string(text);
    if (auto parsed = jx::parse(t)) return canonical_json(*parsed);
    return std::string(text);
}

std::string canonical_arguments_text(std::string_view text) {
    if (brindle::text::is_unicode_blank(text)) return "{}";
    return canonicalize_json_text(text);
}

std::string canonical_arguments(const json::Value* v) {
    if (!v) return "{}";
    if (const auto* s = v->if_string()) return canonical_arguments_text(*s);
    return canonical_json(*v);
}

} // namespace brindle::proxy_transform::json_canonical
