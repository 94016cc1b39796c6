#include "process/environment.h"

#include <algorithm>
#include <array>

extern char** environ;

namespace brindle::process {

namespace {

constexpr std::array<std::string_view, 33> kAllowed = {
    // where things are and who runs them
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "TZ", "TERM",
    // locale
    "LANG", "LANGUAGE",
    // the desktop session (the file manager's opener needs it)
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
    "XDG_STATE_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
    "DBUS_SESSION_BUS_ADDRESS", "FONTCONFIG_FILE", "FONTCONFIG_PATH",
    // the network the user set up
    "http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY"};

std::string_view name_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

} // namespace

bool is_allowed_environment_name(std::string_view name) {
    if (name.starts_with("LC_")) return true;
    if (name == "SSL_CERT_FILE" || name == "SSL_CERT_DIR") return true;
    return std::find(kAllowed.begin(), kAllowed.end(), name) != kAllowed.end();
}

EnvEntries environment_from(EnvBase base, const EnvSettings& settings) {
    EnvEntries entries;
    for (char** e = environ; e && *e; ++e)
        if (base == EnvBase::inherited || is_allowed_environment_name(name_of(*e))) entries.emplace_back(*e);
    for (const auto& [name, value] : settings) {
        std::erase_if(entries, [&](const std::string& e) { return name_of(e) == name; });
        entries.push_back(name + "=" + value);
    }
    return entries;
}

} // namespace brindle::process
