// Small text helpers shared by the self-update sources.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "text/text.h"

namespace brindle::self_update::detail {

inline core::CoreError msg(std::string text) {
    return core::CoreError::message(std::move(text));
}

using ::brindle::text::trim;

} // namespace brindle::self_update::detail
