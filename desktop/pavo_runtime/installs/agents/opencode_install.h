// The OpenCode install: the newest "opencode-ai" on the npm registry, installed
// with npm into a staging folder, its executable copied into a version folder
// of its own (<agents>/opencode/versions/<safe version>), and current.json
// switched to it only after the new executable passed its start check.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {

class InstallJob;

struct OpenCodeRelease {
    std::string registry; // the one that answered; npm installs from it
    std::string version;
    std::string tarball_url;
    long long size = 0;
    std::string archive_name;
    // "optionalDependencies" of the release: the native builds, of which npm
    // fetches those made for this machine.
    std::vector<std::pair<std::string, std::string>> optional_dependencies;
};
// <registry>/opencode-ai/latest; the tarball must lie on the same registry.
// A stop on `stop` ends the search with InstallCancelled.
OpenCodeRelease resolve_opencode_release_from(const std::string& registry, const std::stop_token& stop = {});
// The release a registry's "latest" document names: its version (npm's
// <n>.<n>.<n> form), the tarball on `registry`, the size (0 when not given);
// InstallError for anything else.
OpenCodeRelease read_opencode_release(const std::string& registry, const pavo_base::Dict& latest);
// The same of the first of `registries` that answers (npm_registries() when
// not given); when none does, the first one's error.
OpenCodeRelease resolve_opencode_release(const std::stop_token& stop = {});
OpenCodeRelease resolve_opencode_release_among(const std::vector<std::string>& registries,
                                               const std::stop_token& stop = {});

// The bytes npm downloads for `release` on this machine: the package and the
// optional builds whose "os", "cpu" and "libc" fit it, each as its registry
// document sizes it; 0 (not known) when one of them gives no size or cannot
// be read.
long long opencode_download_bytes(const OpenCodeRelease& release, const std::stop_token& stop = {});

// npm install --prefix <staging> opencode-ai@<version>; returns the executable
// npm placed inside the staging folder. With `download_bytes` (the figure
// above, 0 when not known) the bar follows what npm has written into its cache
// between 5 % and 98 %.
std::filesystem::path install_opencode_from_npm(InstallJob& job, const OpenCodeRelease& release,
                                                const std::filesystem::path& staging, long long download_bytes = 0);

// Installs or updates OpenCode; returns the new manifest.
pavo_base::Dict install_opencode(InstallJob& job);

using Installer = std::function<pavo_base::Dict(InstallJob&)>;
// The installer of an agent id ("opencode", "hermes"), or an empty function.
Installer installer_for(const std::string& agent_id);

} // namespace pavo_runtime::installs::agents
