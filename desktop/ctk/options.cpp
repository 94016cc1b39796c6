#include "ctk/options.h"

#include <cmath>

namespace ctk {

namespace {
[[noreturn]] void mismatch(const std::string& name, const char* expected) {
    throw OptionError("option \"" + name + "\" expects " + expected);
}
} // namespace

int opt_int(const std::string& name, const Opt& v) {
    if (auto* i = std::get_if<int>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) return static_cast<int>(std::lround(*d));
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    mismatch(name, "a number");
}

bool opt_bool(const std::string& name, const Opt& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<int>(&v)) return *i != 0;
    mismatch(name, "a boolean");
}

std::string opt_text(const std::string& name, const Opt& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<int>(&v)) return std::to_string(*i);
    if (std::holds_alternative<std::monostate>(v)) return {};
    mismatch(name, "a text");
}

Color opt_color(const std::string& name, const Opt& v) {
    if (auto* c = std::get_if<Color>(&v)) return *c;
    if (auto* s = std::get_if<std::string>(&v)) return Color(*s);
    if (std::holds_alternative<std::monostate>(v)) return Color();
    mismatch(name, "a colour");
}

std::vector<std::string> opt_list(const std::string& name, const Opt& v) {
    if (auto* l = std::get_if<std::vector<std::string>>(&v)) return *l;
    mismatch(name, "a list of texts");
}

const Opt* find_opt(const Options& opts, const std::string& name) {
    const Opt* found = nullptr;
    for (const auto& [k, v] : opts)
        if (k == name) found = &v;
    return found;
}

} // namespace ctk
