/*
 * Gives the demo conversations their clock and session list, and turns stored numbers or texts
 * into whole numbers, throwing ArgumentError for what has no whole value.
 */
#include "pavo_runtime/core/demo_support.h"

#include <chrono>
#include <cmath>
#include <string>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace pavo_runtime::core::demo_support {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

pavo_state::RefList<pavo_state::Conversation> sessions_of(pavo_state::StateRef& state) {
    return state.ensure_rows(&pavo_state::AccountState::sessions);
}

std::int64_t whole_number(const pavo_state::Number& number) {
    if (number.is_integer()) return std::get<std::int64_t>(number.value);
    const double d = std::get<double>(number.value);
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2. NaN and the infinities fall
    // through to the throw.
    if (std::isfinite(d)) return static_cast<std::int64_t>(std::trunc(d));
    throw pavo_base::ArgumentError("invalid literal for a whole number: " + pavo_base::float_repr(d));
}

std::int64_t whole_number(std::string_view text) {
    // Tested before blanks are stripped, so a text of blanks alone does not take this path.
    if (text.empty()) return 0;
    if (const auto n = pavo_base::whole_integer(pavo_base::strip(text))) return *n;
    throw pavo_base::ArgumentError("invalid literal for a whole number: " + pavo_base::to_repr(std::string(text)));
}

} // namespace pavo_runtime::core::demo_support
