#include "cli/ui/colors.h"

#include "cli/ui/text.h"

#include <cstdlib>
#include <unistd.h>

namespace brindle::cli::ui {

namespace {

bool env_is(const char* name, bool* set) {
    const char* v = std::getenv(name);
    *set = v != nullptr;
    return v && std::string_view(v) != "0";
}

std::string paint(std::string_view text, std::string_view sgr) {
    if (!colors_enabled()) return std::string(text);
    std::string out = own_colour(sgr);
    out += text;
    out += own_colour("0");
    return out;
}

} // namespace

bool colors_enabled() {
    static const bool enabled = [] {
        bool set = false;
        if (env_is("CLICOLOR_FORCE", &set)) return true;
        if (std::getenv("NO_COLOR")) return false;
        bool clicolor_set = false;
        bool clicolor_on = env_is("CLICOLOR", &clicolor_set);
        if (clicolor_set && !clicolor_on) return false;
        return isatty(STDOUT_FILENO) == 1;
    }();
    return enabled;
}

namespace colors {
std::string info(std::string_view text) {
    return paint(text, "36");
}
std::string error(std::string_view text) {
    return paint(text, "31");
}
std::string success(std::string_view text) {
    return paint(text, "32");
}
std::string warning(std::string_view text) {
    return paint(text, "33");
}
std::string highlight(std::string_view text) {
    return paint(text, "1;94");
}
} // namespace colors

std::string join_app_names(const std::vector<core::AppType>& apps) {
    std::string out;
    for (auto app : apps) {
        if (!out.empty()) out += ", ";
        out += core::app_id(app);
    }
    return out;
}

} // namespace brindle::cli::ui
