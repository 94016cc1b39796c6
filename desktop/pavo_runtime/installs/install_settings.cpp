/*
 * Takes the install's mirror settings from environment variables with built-in defaults, reading
 * them once and handing every caller the same set.
 */
#include "pavo_runtime/installs/install_settings.h"

#include <cstdlib>
#include <string_view>

#include "pavo_base/text.h"

namespace pavo_agent_download_manager {

namespace {
std::string setting(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    // Unset and empty both give the fallback. Blanks go before slashes, so "a/b// " ends as "a/b";
    // callers add their own "/" and compare registries as plain text.
    std::string text(pavo_base::strip(v && *v ? std::string_view(v) : fallback));
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}
} // namespace

const MirrorSettings& mirror_settings() {
    // Built at the first call, thread-safe as a local static; a variable changed later has no
    // effect.
    static const MirrorSettings settings{
        setting("PAVO_NPM_MIRROR_REGISTRY", "https://registry.npmmirror.com"),
        setting("PAVO_NODE_MIRROR_BASE", "https://registry.npmmirror.com/-/binary/node"),
        setting("PAVO_HERMES_INSTALLER_URL", "https://hermes.agentmirror.cn/install.ps1"),
        setting("PAVO_HERMES_PYPI_MIRROR", "https://pypi.tuna.tsinghua.edu.cn/simple"),
        setting("PAVO_HERMES_PYTHON_MIRROR",
                "https://hermes.agentmirror.cn/third-party/python-build-standalone/releases/download"),
        setting("PAVO_INSTALLER_CA_FILE", ""),
    };
    return settings;
}

} // namespace pavo_agent_download_manager
