// npm for the OpenCode install: the search for an npm on the machine, and the
// program's own Node.js runtime fetched from the official site (or the npm
// mirror's copy) when there is none.
//
// The managed runtime lives in <tools>/node/<version>/<arch> (the contents of
// the release archive's top folder: bin/node, bin/npm) with "manifest.json";
// <tools>/node/current.json names the one installed last. The archive is
// accepted only when its SHA-256 equals the one the same release folder's
// SHASUMS256.txt lists.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {

class InstallJob;

// "x64" or "arm64" (the machine's type); throws for anything else.
std::string node_arch();

struct NodeRelease {
    std::string version;      // "v22.11.0"
    std::string archive_url;  // <mirror>/<version>/<archive_name>
    std::string sha256;       // 64 lower-case hex digits
    std::string archive_name; // "node-v22.11.0-linux-x64.tar.xz"
};
// The first LTS release of a download folder's index that ships this
// machine's archive, with its checksum from the same folder; the second of
// the first of node_download_bases() that answers.
// A stop asked for on `stop` ends the lookup with InstallCancelled.
NodeRelease resolve_node_runtime_release_from(const std::string& dist_base, const std::stop_token& stop = {});
NodeRelease resolve_node_runtime_release(const std::stop_token& stop = {});
// The release a download folder's index names for `arch` ("x64", "arm64"),
// its checksum not yet read; InstallError when the index names none.
NodeRelease node_release_in(const std::string& dist_base, const std::string& arch, const pavo_base::List& releases);

// The rules shared with the Hermes Node.js runtime: "v<n>.<n>.<n>" only; the
// first LTS entry of a release index whose "files" name `file_key`; the
// lower-cased first field of the SHASUMS256 line whose last field (leading
// "*" dropped) is the archive ("" when none).
bool is_node_version_text(const std::string& version);
bool is_sha256_hex(const std::string& text);
std::optional<pavo_base::Dict> first_node_lts_release(const pavo_base::List& releases, const std::string& file_key);
std::string node_checksum_for(const std::string& sums, const std::string& archive_name);

// npm of the managed runtime when its current.json names an existing npm and node.
std::optional<std::filesystem::path> managed_npm_command();
// The managed runtime, `npm` on PATH, <program>/runtime/node/bin/npm, /usr/bin/npm.
std::optional<std::filesystem::path> find_npm_command();

// The folder npm keeps its cache and logs in when this program runs it
// (NPM_CONFIG_CACHE): the program's own, never the user's ~/.npm.
std::filesystem::path npm_cache_folder();

// Installs (or reuses) the managed runtime; returns its npm.
std::filesystem::path install_managed_node_runtime(InstallJob& job);

// The npm registries to try for OpenCode, in order: the user's (or the pinned
// mirror alone), then the mirror. Asked of npm once per run.
const std::vector<std::string>& npm_registries();
// The registry `npm config get registry` names ("" when npm is missing,
// fails, or names no http(s) address); without its trailing "/".
std::string npm_configured_registry(const std::string& npm);

} // namespace pavo_runtime::installs::agents
