// What reading a record from JSON text gives: the record written back as text,
// or the reader's error.
#pragma once

#include <string>
#include <string_view>

#include "core/records.h"

namespace brindle::core {

template <class T>
std::string outcome(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? json::to_text(*r) : r.error().to_string();
}

} // namespace brindle::core
