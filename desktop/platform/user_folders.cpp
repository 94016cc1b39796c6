#include "platform/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace platform {

namespace {
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}
} // namespace

std::filesystem::path home_dir() {
    if (const char* h = non_empty_env("HOME")) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

namespace {
// White space around the value is not part of the path; a value of white space
// alone counts as unset.
std::string ascii_trimmed(const char* v) {
    std::string s(v);
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.back())) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && space(s[start])) ++start;
    return s.substr(start);
}
} // namespace

std::filesystem::path local_app_data() {
    if (const char* v = non_empty_env("LOCALAPPDATA")) {
        if (std::string t = ascii_trimmed(v); !t.empty()) return t;
    }
    if (const char* v = non_empty_env("XDG_DATA_HOME")) return v;
    return home_dir() / ".local" / "share";
}

} // namespace platform
