// The private Python 3.11 and Node.js of the Hermes home, each fetched
// through the download gateway, checked against its published digest and
// trusted only after its "--version" probe.
//
// Python: the build that the private uv's embedded metadata names for this
// machine, in <home>/python/<managed name>/bin/python3; the archive comes
// from the Python mirror first, then from the address in the metadata, and
// must have the metadata's SHA-256.
//
// Node.js: <home>/node/<version>/<arch>/bin/node with <home>/node/current.json
// (version, node, sha256, source_url, installed_at). The release is the first
// LTS entry of the mirror's index that ships "linux-<arch>"; its archive
// ("node-<version>-linux-<arch>.tar.xz") must have the digest its release's
// SHASUMS256.txt lists. The official site (PAVO_HERMES_NODE_OFFICIAL_BASE,
// default https://nodejs.org) is the second source of every file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

// The archive's file name: the last path segment of `url`, percent-decoded.
std::string url_file_name(std::string_view url);
// The Python mirror's address of the official `url`: the mirror, "/", and
// what follows the first "/releases/download/" (the whole address without it).
std::string hermes_python_mirror_url(const std::string& mirror, const std::string& url);

// Progress 0.1 to 0.2. Returns the interpreter and its record (reused:
// {"asset", "reused", "metadata", "probe"}; fetched: the gateway's record with
// "asset", "metadata", "probe"). InstallError "Python 运行时压缩包没有 python3。",
// "Python 下载完成但无法运行：…", the metadata's, the gateway's, the
// extraction's errors; InstallCancelled.
std::pair<std::filesystem::path, pavo_base::Dict> ensure_hermes_python(InstallJob& job, const std::filesystem::path& uv,
                                                                       const std::filesystem::path& hermes_home,
                                                                       const std::filesystem::path& downloads_dir);

// Progress between `start` and `end` (the pipeline passes 0.29 and 0.34).
// Returns node and its record. InstallError "Node.js 下载源没有适用于当前电脑的 LTS 版本。",
// "Node.js 下载源返回了无效版本号。", "下载源没有提供 <archive> 的 SHA-256 校验值。",
// "Node.js 压缩包没有 node。", "Hermes Node.js 下载完成但无法运行。", the gateway's
// errors; InstallCancelled.
std::pair<std::filesystem::path, pavo_base::Dict> ensure_hermes_node(InstallJob& job,
                                                                     const std::filesystem::path& hermes_home,
                                                                     const std::filesystem::path& downloads_dir,
                                                                     double start = 0.2, double end = 0.28);

} // namespace pavo_runtime::installs::agents::hermes
