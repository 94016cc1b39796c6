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

pavo_state::RefList<pavo_state::Session> sessions_of(pavo_state::StateRef& state) {
    return state.ensure_rows(&pavo_state::AccountState::sessions);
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
