// Helpers shared by the files of the main window module.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "ctk/options.h"
#include "pavo_app/palette.h"
#include "pavo_base/value.h"

namespace pavo_app::detail {

inline std::string S(std::string_view v) {
    return std::string(v);
}
inline ctk::Font F(int size, const char* weight = "normal") {
    return ctk::Font{S(FONT), size, weight};
}

// Text form of a value; "" for null.
inline std::string text_of(const pavo_base::Value& v) {
    if (v.is_null()) return {};
    return v.is_string() ? v.as_string() : pavo_base::to_str(v);
}

inline double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace pavo_app::detail
