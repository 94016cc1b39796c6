#include "core/openclaw.h"

namespace brindle::core {

json::Value default_openclaw_models_section() {
    json::Object section;
    section.push_back_unique("mode", json::Value("merge"));
    section.push_back_unique("providers", json::Value(json::Object{}));
    return json::Value(std::move(section));
}

json::Value strip_context_window(const json::Value& models) {
    json::Value copy = models;
    if (json::Array* items = copy.if_array()) {
        for (json::Value& item : *items)
            if (json::Object* entry = item.if_object()) entry->erase_ordered("context_window");
    }
    return copy;
}

} // namespace brindle::core
