#include "platform/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}
}  // namespace

std::filesystem::path home_dir() {
    if (const char* h = non_empty_env("HOME")) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path local_app_data() {
    if (const char* v = non_empty_env("LOCALAPPDATA")) return v;
    if (const char* v = non_empty_env("XDG_DATA_HOME")) return v;
    return home_dir() / ".local" / "share";
}

}  // namespace platform
