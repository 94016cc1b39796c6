#include "pavo_runtime/core/demo_support.h"

#include <chrono>
#include <cmath>
#include <string>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace pavo_runtime::demo_support {

using pavo_base::Value;

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

pavo_base::List sessions_of(pavo_base::Dict& state) {
    if (const Value* current = state.find("sessions"); current && current->is_list()) return current->as_list();
    pavo_base::List fresh;
    state.set("sessions", fresh);
    return fresh;
}

pavo_base::Dict* find_conversation(pavo_base::List& sessions, std::string_view id) {
    for (Value& item : sessions) {
        pavo_base::Dict* conversation = item.if_dict();
        if (!conversation) continue;
        const Value v = conversation->get("id");
        const std::string text = v.is_string() ? v.as_string() : (pavo_base::truthy(v) ? pavo_base::to_str(v) : "");
        if (text == id) return conversation;
    }
    return nullptr;
}

std::int64_t whole_number(const Value& value) {
    if (!pavo_base::truthy(value)) return 0;
    if (value.is_bool()) return 1;
    if (value.is_int()) return value.as_int();
    if (value.is_double() && std::isfinite(value.as_double()))
        return static_cast<std::int64_t>(std::trunc(value.as_double()));
    if (const auto* s = value.if_string()) {
        const std::string text(pavo_base::strip(*s));
        if (const auto n = pavo_base::whole_integer(text)) return *n;
    }
    throw pavo_base::ArgumentError("invalid literal for a whole number: " + pavo_base::to_repr(value));
}

} // namespace pavo_runtime::demo_support
