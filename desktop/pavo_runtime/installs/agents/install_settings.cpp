/*
 * Turns environment variables and built-in defaults into one settings object, built on the first
 * call and shared by reference for the life of the process. The list helpers keep download sources
 * in order of preference and without repeats.
 */
#include "pavo_runtime/installs/agents/install_settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "pavo_base/text.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::installs::agents {

namespace {
std::string setting(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    std::string text(pavo_base::strip(v && *v ? std::string_view(v) : fallback));
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool is_set(const char* name) {
    const char* v = std::getenv(name);
    return v && !pavo_base::strip(v).empty();
}

} // namespace

const MirrorSettings& mirror_settings() {
    // The initialisers are positional, so their order must follow the fields of MirrorSettings;
    // swapping two of the strings would still compile.
    static const MirrorSettings settings{
        setting("PAVO_NPM_MIRROR_REGISTRY", "https://registry.npmmirror.com"),
        setting("PAVO_NODE_MIRROR_BASE", "https://registry.npmmirror.com/-/binary/node"),
        is_set("PAVO_NPM_MIRROR_REGISTRY"),
        is_set("PAVO_NODE_MIRROR_BASE"),
        setting("PAVO_HERMES_INSTALLER_URL", "https://hermes.agentmirror.cn/install.ps1"),
        setting("PAVO_HERMES_PYPI_MIRROR", "https://pypi.tuna.tsinghua.edu.cn/simple"),
        setting("PAVO_HERMES_PYTHON_MIRROR",
                "https://hermes.agentmirror.cn/third-party/python-build-standalone/releases/download"),
        setting("PAVO_INSTALLER_CA_FILE", ""),
    };
    return settings;
}

void add_unique(std::vector<std::string>& list, std::string value) {
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

std::vector<std::string> node_download_bases() {
    const MirrorSettings& s = mirror_settings();
    std::vector<std::string> out;
    if (!s.node_base_pinned) add_unique(out, OFFICIAL_NODE_DIST);
    add_unique(out, s.node_mirror_base);
    return out;
}

} // namespace pavo_runtime::installs::agents
