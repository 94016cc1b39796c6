#include "proxy/wire/body_filter.h"

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>
#include <vector>

namespace brindle::proxy::wire::body_filter {

bool keeps_private_members(std::string_view parent_key) {
    return parent_key == "properties" || parent_key == "$defs" || parent_key == "definitions" ||
           parent_key == "patternProperties";
}

namespace {

void filter(json::Value& v, std::string_view parent_key) {
    if (json::Array* a = v.if_array()) {
        for (auto& e : *a) filter(e, parent_key);
        return;
    }
    json::Object* o = v.if_object();
    if (!o) return;
    bool keeps_all = keeps_private_members(parent_key);
    bool any_private = false;
    if (!keeps_all)
        for (const auto& [key, value] : *o)
            if (is_private_key(key)) {
                any_private = true;
                break;
            }
    if (!any_private) {
        // The usual case: nothing to drop, so the object stays where it is.
        for (auto& [key, value] : *o) filter(value, key);
        return;
    }
    std::vector<std::string> removed;
    json::Object kept;
    kept.reserve(o->size());
    for (auto& [key, value] : *o) {
        if (!keeps_all && is_private_key(key)) {
            removed.push_back(key);
            continue;
        }
        filter(value, key);
        kept.insert_or_assign(key, std::move(value));
    }
    if (!removed.empty()) {
        if (spdlog::should_log(spdlog::level::debug)) {
            std::string list;
            for (const auto& k : removed) list += (list.empty() ? "\"" : ", \"") + k + "\"";
            spdlog::debug("[BodyFilter] filtered private params: [{}]", list);
        }
    }
    *o = std::move(kept);
}

} // namespace

json::Value filter_private_params(json::Value body) {
    filter(body, {});
    return body;
}

} // namespace brindle::proxy::wire::body_filter
