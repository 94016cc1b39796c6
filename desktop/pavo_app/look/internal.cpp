// The option reader the window's components share, out of line: its
// catches are the same for every caller.
#include "pavo_app/look/internal.h"

#include "pavo_base/errors.h"

namespace pavo_app::look {

ctk::Opt option_or(const std::shared_ptr<ctk::Widget>& widget, const std::string& name, ctk::Opt fallback) {
    if (!widget) return fallback;
    try {
        ctk::Opt v = widget->cget(name);
        if (std::holds_alternative<std::monostate>(v)) return fallback;
        if (auto* s = std::get_if<std::string>(&v); s && s->empty()) return fallback;
        return v;
    } catch (const ctk::OptionError&) {
        return fallback; // an option this widget does not have
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "an option that cannot be read counts as missing");
        return fallback;
    }
}

} // namespace pavo_app::look
