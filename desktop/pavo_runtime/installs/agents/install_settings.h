// The download sources of the agent installers. Every host is a setting: the
// environment variables below move them (tests point them at a loopback
// mirror); the defaults are the shipped mirrors. Read once, at first use.
//
// OpenCode comes from the registry of the user's own npm configuration
// (`npm config get registry`; the public registry without npm), with the npm
// mirror as the fallback; Node.js from the official site, with the mirror's
// copy as the fallback. Setting either variable below makes it the only source.
//
//   PAVO_NPM_MIRROR_REGISTRY   npm registry mirror (scheme and host)
//   PAVO_NODE_MIRROR_BASE      Node.js binaries on that mirror ("/-/binary/node")
//   PAVO_HERMES_INSTALLER_URL  the Hermes community installer script
//   PAVO_HERMES_PYPI_MIRROR    a PyPI simple index
//   PAVO_HERMES_PYTHON_MIRROR  the standalone Python builds on the Hermes mirror
//   PAVO_INSTALLER_CA_FILE     extra trusted roots (PEM) for every request and npm
#pragma once

#include <string>
#include <vector>

namespace pavo_runtime::installs::agents {

inline constexpr const char* OPENCODE_NPM_PACKAGE = "opencode-ai";
inline constexpr const char* INSTALLER_USER_AGENT = "Pavo-Agent-Installer/1.0";

inline constexpr const char* PUBLIC_NPM_REGISTRY = "https://registry.npmjs.org";
inline constexpr const char* OFFICIAL_NODE_DIST = "https://nodejs.org/dist";

struct MirrorSettings {
    std::string npm_mirror_registry;
    std::string node_mirror_base;
    bool npm_registry_pinned = false; // PAVO_NPM_MIRROR_REGISTRY was set
    bool node_base_pinned = false;    // PAVO_NODE_MIRROR_BASE was set
    std::string hermes_installer_url;
    std::string hermes_pypi_mirror;
    std::string hermes_python_mirror;
    std::string ca_file; // empty: the system's trusted roots only
    std::string node_mirror_index_url() const { return node_mirror_base + "/index.json"; }
};

const MirrorSettings& mirror_settings();

// Appends `value` without its trailing "/" unless it is empty then or
// already in `list`.
void add_unique(std::vector<std::string>& list, std::string value);
// The Node.js download folders to try, in order.
std::vector<std::string> node_download_bases();

} // namespace pavo_runtime::installs::agents
