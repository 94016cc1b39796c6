// Which private Python the Hermes install takes: the newest CPython 3.11
// build for this machine that the private uv carries in its embedded download
// metadata, with its address and SHA-256. Only byte patterns are relied on: a
// member key "cpython-3.11.<n>-linux-<arch>-gnu":{ and, within the 1800 bytes
// from the key's quote, the first "sha256":"<64 lower-case hex>" and
// "url":"<no quote>".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents::hermes {

struct HermesAssetsArch {
    std::string uv;   // uv and Python builds: "x86_64", "aarch64"
    std::string node; // Node.js: "x64", "arm64"
};
// From the machine type; InstallError for any other architecture.
HermesAssetsArch hermes_assets_arch();
HermesAssetsArch hermes_assets_arch_of(std::string_view machine);

// {"version", "sha256", "url", "managed_name"} of the newest match in `bytes`.
pavo_base::Dict find_python_asset_in_uv(std::string_view bytes, const std::string& arch);
// The same for the uv executable at `uv`.
pavo_base::Dict resolve_hermes_python_asset_from_uv(const std::filesystem::path& uv);

} // namespace pavo_runtime::installs::agents::hermes
