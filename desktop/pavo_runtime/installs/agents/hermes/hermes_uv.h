// The private runtimes the Hermes install gives its home before anything of
// Hermes runs: uv and Git.
//
// uv lives in <home>/bin/uv (with uvx beside it when the release carries it).
// A uv there that answers "--version" is reused. Otherwise the version comes
// from the APP_VERSION="…" line of uv's shell installer (fetched, never run),
// the release archive "uv-<arch>-unknown-linux-gnu.tar.gz" of exactly that
// version is fetched through the download gateway (the community mirror
// first, then uv's own release hosts) and accepted only with the SHA-256 its
// published ".sha256" file names (the mirror's, else the official one), then
// unpacked into a staging folder, copied into place and probed.
//
// Git is Debian's git with Debian's bash: nothing is downloaded; both are
// probed, and the record names what was found.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

// The version of uv's shell installer: the first line (letter case ignored)
// of the form APP_VERSION="…" (either quote, spaces around "=", anything
// after the closing quote), trimmed. InstallError "uv 安装信息没有版本号。".
std::string parse_uv_installer_version(std::string_view script);

// "uv-<arch>-unknown-linux-gnu.tar.gz" for the uv architecture ("x86_64", "aarch64").
std::string uv_release_archive_name(const std::string& arch);
// The shell installer's addresses: UvInstallerUrl of the community installer
// (unless empty or a PowerShell expression) or <mirror>/third-party/uv/uv-installer.sh,
// then the official one.
std::vector<std::string> hermes_uv_installer_urls(std::string_view community_installer);
// The archive's addresses, in order: the mirror's, uv's release host's, its
// source host's. `mirror_base` without trailing slashes.
std::vector<std::string> hermes_uv_release_urls(const std::string& mirror_base, const std::string& version,
                                                const std::string& archive_name);
// MirrorBaseUrl of the community installer, else the setting
// PAVO_HERMES_MIRROR_BASE, else the folder of the installer setting's address;
// without trailing slashes.
std::string hermes_mirror_base(std::string_view community_installer);

struct HermesUv {
    std::filesystem::path uv; // <home>/bin/uv
    // Reused: [{"asset": "uv", "reused": true, "probe"}]. Fetched: the shell
    // installer's gateway record, then the archive's with "sha256",
    // "sha256_source" (the address of the digest) and "probe".
    pavo_base::List records;
};
// Progress 0.05 to 0.1. Raises InstallError ("uv 安装信息没有版本号。",
// "uv 发布文件没有可用的 SHA-256 校验值。", "uv 压缩包没有 uv。",
// "uv 下载完成但无法运行：…"), the gateway's errors and InstallCancelled.
HermesUv ensure_hermes_uv(InstallJob& job, const std::filesystem::path& installer,
                          const std::filesystem::path& hermes_home, const std::filesystem::path& downloads_dir);

struct HermesGit {
    std::filesystem::path git;
    // {"asset": "git", "source": "system", "git", "bash", "git_probe", "bash_probe"}
    pavo_base::Dict record;
};
// Probes Debian's git and bash (the ones the isolated environment names);
// progress 0.27 "准备 Hermes Git". InstallError
// "Hermes 需要系统的 git 和 bash（Debian 软件包 git、bash），但它们无法运行。"
// when either probe fails.
HermesGit ensure_hermes_git(InstallJob& job, const std::filesystem::path& hermes_home);

} // namespace pavo_runtime::installs::agents::hermes
