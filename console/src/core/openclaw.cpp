#include "core/openclaw.h"

namespace brindle::core {

json::Value strip_context_window(const json::Value& models) {
    json::Value copy = models;
    if (json::Array* items = copy.if_array()) {
        for (json::Value& item : *items)
            if (json::Object* entry = item.if_object()) entry->erase_ordered("context_window");
    }
    return copy;
}

} // namespace brindle::core
