#include "pavo_runtime/installs/agents/install_settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/node_runtime.h"
#include "pavo_base/errors.h"

namespace pavo_agent_download_manager {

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

void add_unique(std::vector<std::string>& list, std::string value) {
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}
} // namespace

const MirrorSettings& mirror_settings() {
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

std::string npm_configured_registry(const std::string& npm) {
    try {
        const std::string folder = std::filesystem::path(npm).parent_path().string();
        const std::string path = env_value("PATH");
        const CapturedRun run = capture_output({npm, "config", "get", "registry"},
                                               environment_with({{"PATH", path.empty() ? folder : folder + ":" + path},
                                                                 {"NPM_CONFIG_CACHE", npm_cache_folder().string()}}),
                                               20.0);
        if (run.exit_code != 0) return "";
        std::string text(pavo_base::strip(run.out));
        if (text.find('\n') != std::string::npos) text = std::string(pavo_base::strip(text.substr(text.rfind('\n'))));
        if (!text.starts_with("https://") && !text.starts_with("http://")) return "";
        while (!text.empty() && text.back() == '/') text.pop_back();
        return text;
    } catch (...) {
        // An npm that does not answer names no registry: the public one is asked.
        pavo_base::drop_error(std::current_exception(), "without the user's registry the public one is asked");
        return "";
    }
}

const std::vector<std::string>& npm_registries() {
    static const std::vector<std::string> registries = [] {
        const MirrorSettings& s = mirror_settings();
        std::vector<std::string> out;
        if (!s.npm_registry_pinned) {
            std::string own;
            if (const auto npm = find_npm_command()) own = npm_configured_registry(npm->string());
            add_unique(out, own.empty() ? std::string(PUBLIC_NPM_REGISTRY) : own);
        }
        add_unique(out, s.npm_mirror_registry);
        return out;
    }();
    return registries;
}

std::vector<std::string> node_download_bases() {
    const MirrorSettings& s = mirror_settings();
    std::vector<std::string> out;
    if (!s.node_base_pinned) add_unique(out, OFFICIAL_NODE_DIST);
    add_unique(out, s.node_mirror_base);
    return out;
}

} // namespace pavo_agent_download_manager
