// Helpers shared by the files of the main window module.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ctk/options.h"
#include "ctk/widget.h"

namespace pavo_app::look {

inline std::string S(std::string_view v) {
    return std::string(v);
}

// The option `name` of `widget`, or `fallback` when the widget is missing,
// has no such option or holds none (or an empty text) in it.
ctk::Opt option_or(const std::shared_ptr<ctk::Widget>& widget, const std::string& name, ctk::Opt fallback);

inline double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace pavo_app::look
