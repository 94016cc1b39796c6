// Small text helpers shared by the self-update sources.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brindle::self_update::detail {

inline core::CoreError msg(std::string text) {
    return core::CoreError::message(std::move(text));
}

inline std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace brindle::self_update::detail
