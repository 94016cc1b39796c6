#include "tk/clipboard.h"

#include "tk/tk.h"

namespace tk {

void clipboard_set(const std::string& text) {
    call({"clipboard", "clear"});
    // "--" so that a text beginning with "-" is not read as an option.
    call({"clipboard", "append", "--", text});
}

std::optional<std::string> clipboard_get() {
    auto v = try_call({"clipboard", "get"});
    if (!v) return std::nullopt;
    return v->str();
}

} // namespace tk
