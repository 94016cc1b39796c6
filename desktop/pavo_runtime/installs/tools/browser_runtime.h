// The agent browser: the official `agent-browser` command-line tool (its
// Linux x64 build, checked against the SHA-256 its release publishes), driving
// an installed Edge, Chrome or Chromium, or a Chrome for Testing build it
// fetches itself. It lives under <data dir>/runtimes/agent-browser:
//   bin/agent-browser        the tool itself (agents find it on PATH)
//   bin/pavo-agent-browser   a wrapper that fixes its runtime folder and browser
//   manifest.json            written last: the installation is complete
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::tools::browser_runtime {

inline constexpr std::string_view LINUX_ASSET = "agent-browser-linux-x64";
inline constexpr std::size_t MAX_BINARY_BYTES = 67108864;
inline constexpr const char* TRUSTED_BROWSER_CANDIDATES[] = {"/usr/bin/microsoft-edge", "/usr/bin/google-chrome",
                                                             "/usr/bin/chromium"};

struct BrowserRuntimePaths {
    std::filesystem::path root, bin_dir, executable, command, home, browsers, manifest;
    bool operator==(const BrowserRuntimePaths&) const = default;
};

using Environment = std::map<std::string, std::string>;
using Progress = std::function<void(const std::string&)>;

BrowserRuntimePaths runtime_paths();
pavo_base::Dict read_manifest(const BrowserRuntimePaths& paths = runtime_paths());
bool is_ready(const BrowserRuntimePaths& paths = runtime_paths());
// A ready runtime's bin folder goes first on PATH (unless there already) and
// its browser into AGENT_BROWSER_EXECUTABLE_PATH; otherwise `env` is unchanged.
Environment& augment_environment(Environment& env);
// The same on an agent child's ordered entries (the step of core/child_environment.h).
void augment_entries(std::vector<std::pair<std::string, std::string>>& entries);
// The fixed trusted locations above, in their order.
std::vector<std::filesystem::path> trusted_browser_candidates();
// The first of `candidates` that is a regular file.
std::optional<std::filesystem::path>
trusted_browser(const std::vector<std::filesystem::path>& candidates = trusted_browser_candidates());
// The environment of the installer's agent-browser runs.
Environment runtime_env(const BrowserRuntimePaths& paths, const std::optional<std::filesystem::path>& browser = {});

// The release record: tag, url, sha256 (64 lower-case digits), size.
struct Release {
    std::string tag, url, sha256;
    std::int64_t size = 0;
};
std::string release_api();
Release resolve_linux_release();
Release release_of(const pavo_base::Dict& reply);

// The whole installation; returns the record written to manifest.json. A
// browser found at one of `browser_candidates` is used, else Chrome for
// Testing is downloaded.
pavo_base::Dict install(const Progress& progress = {},
                        const std::vector<std::filesystem::path>& browser_candidates = trusted_browser_candidates());

} // namespace pavo_runtime::installs::tools::browser_runtime
