#include "pavo_runtime/installs/agents/hermes/hermes_uv.h"

#include <algorithm>
#include <cstdlib>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/archive_extract.h"
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/hermes/hermes_probe.h"
#include "pavo_runtime/installs/agents/hermes/hermes_python.h"
#include "pavo_runtime/installs/agents/hermes/hermes_release.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;

namespace {

std::string without_trailing_slashes(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
}

std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    const std::string_view text = pavo_base::strip(v && *v ? v : "");
    return text.empty() ? std::string(fallback) : std::string(text);
}

// The official sources, used after the mirror.
std::string official_installer_url() {
    return setting("PAVO_UV_OFFICIAL_INSTALLER_URL",
                   "https://github.com/astral-sh/uv/releases/latest/download/uv-installer.sh");
}
std::string release_base(const char* name, const char* fallback) {
    std::string base = setting(name, fallback);
    return base.ends_with('/') ? base : base + "/";
}

std::string read_text(const fs::path& file, const char* what) {
    auto bytes = pavo_base::read_file_bytes(file);
    if (!bytes) throw InstallError(std::string("无法读取") + what + "：" + bytes.error().message());
    std::string text = std::move(*bytes);
    if (pavo_base::has_utf8_bom(text)) text.erase(0, 3);
    return text;
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// The first file named `name` below `root`: a folder's own files before those
// of its sub-folders (taken in name order).
std::optional<fs::path> first_file_named(const fs::path& root, const std::string& name) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (entry.is_symlink(ec)) continue;
        if (entry.is_regular_file(ec) && entry.path().filename() == name) return entry.path();
        if (entry.is_directory(ec)) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders)
        if (auto found = first_file_named(folder, name)) return found;
    return std::nullopt;
}

void copy_program(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    const fs::path partial = to.string() + ".part";
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing);
    fs::permissions(partial, fs::status(from).permissions() | fs::perms::owner_exec | fs::perms::owner_read);
    fs::last_write_time(partial, fs::last_write_time(from));
    fs::rename(partial, to); // a running uv keeps its old file
}

Dict probe_uv(const fs::path& uv, const fs::path& home) {
    return run_environment_probe({uv.string(), "--version"}, isolated_hermes_python_env({}, home));
}

// The 64 hex digits that start a ".sha256" file ("<digest>  <name>").
std::string published_digest(const fs::path& file) {
    const std::string text = read_text(file, " uv 校验文件");
    const auto words = pavo_base::split_whitespace(text);
    std::string digest = words.empty() ? std::string() : pavo_base::lower(words.front());
    const bool hex =
        digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) { return std::isxdigit(c) != 0; });
    if (!hex) throw InstallError("uv 发布文件没有可用的 SHA-256 校验值。");
    return digest;
}

} // namespace

std::string parse_uv_installer_version(std::string_view script) {
    constexpr std::string_view kName = "app_version";
    for (const std::string_view raw : pavo_base::splitlines(script)) {
        std::string_view line = pavo_base::lstrip(raw);
        if (line.size() < kName.size() || pavo_base::lower(line.substr(0, kName.size())) != kName) continue;
        line = pavo_base::lstrip(line.substr(kName.size()));
        if (!line.starts_with('=')) continue;
        line = pavo_base::lstrip(line.substr(1));
        if (line.empty() || !is_quote(line.front())) continue;
        line.remove_prefix(1);
        const std::size_t end = std::find_if(line.begin(), line.end(), is_quote) - line.begin();
        if (end == 0 || end == line.size()) continue;
        const std::string_view version = pavo_base::strip(line.substr(0, end));
        if (!version.empty()) return std::string(version);
    }
    throw InstallError("uv 安装信息没有版本号。");
}

std::string uv_release_archive_name(const std::string& arch) {
    return "uv-" + arch + "-unknown-linux-gnu.tar.gz";
}

std::string hermes_mirror_base(std::string_view community_installer) {
    std::string base = powershell_literal(community_installer, "MirrorBaseUrl");
    if (base.empty()) base = setting("PAVO_HERMES_MIRROR_BASE", "");
    if (base.empty()) { // the folder the community installer comes from
        const std::string& installer = mirror_settings().hermes_installer_url;
        const std::size_t scheme = installer.find("://");
        const std::size_t last = installer.rfind('/');
        base = scheme != std::string::npos && last > scheme + 2 ? installer.substr(0, last) : installer;
    }
    return without_trailing_slashes(base);
}

std::vector<std::string> hermes_uv_installer_urls(std::string_view community_installer) {
    const std::string pinned = powershell_literal(community_installer, "UvInstallerUrl");
    std::string mirror;
    if (!pinned.empty() && pinned.find('$') == std::string::npos && pinned.rfind('/') != std::string::npos)
        mirror = pinned.substr(0, pinned.rfind('/') + 1) + "uv-installer.sh"; // beside the Windows one
    else mirror = hermes_mirror_base(community_installer) + "/third-party/uv/uv-installer.sh";
    return {mirror, official_installer_url()};
}

std::vector<std::string> hermes_uv_release_urls(const std::string& mirror_base, const std::string& version,
                                                const std::string& archive_name) {
    const std::string tail = version + "/" + archive_name;
    return {without_trailing_slashes(mirror_base) + "/third-party/github/astral-sh/uv/releases/download/" + tail,
            release_base("PAVO_UV_RELEASE_BASE", "https://releases.astral.sh/github/uv/releases/download/") + tail,
            release_base("PAVO_UV_GITHUB_RELEASE_BASE", "https://github.com/astral-sh/uv/releases/download/") + tail};
}

HermesUv ensure_hermes_uv(InstallJob& job, const fs::path& installer, const fs::path& hermes_home,
                          const fs::path& downloads_dir) {
    const fs::path uv = hermes_home / "bin" / "uv";
    std::error_code ec;
    if (fs::is_regular_file(uv, ec)) {
        const Dict probe = probe_uv(uv, hermes_home);
        if (truthy(probe.get("ok"))) {
            const std::string out = member_text(probe, "stdout");
            job.progress(0.09, "准备 Hermes 下载工具", out.empty() ? "uv 已就绪" : out);
            return {uv, List{Dict{{"asset", "uv"}, {"reused", true}, {"probe", probe}}}};
        }
    }
    const std::string script = read_text(installer, " Hermes 安装器");
    const std::string mirror_base = hermes_mirror_base(script);

    const fs::path shell_installer = downloads_dir / "uv-installer.sh";
    Dict installer_record = run_hermes_download_gateway(job, hermes_uv_installer_urls(script), shell_installer,
                                                        {.status = "获取 Hermes uv 安装信息",
                                                         .start = 0.05,
                                                         .end = 0.065,
                                                         .validation = "uv-installer-sh",
                                                         .minimum_bytes = 10000,
                                                         .total_timeout = 150});
    installer_record.set("sha256", sha256_file(shell_installer));
    const std::string version = parse_uv_installer_version(read_text(shell_installer, " uv 安装信息"));

    const std::string name = uv_release_archive_name(hermes_assets_arch().uv);
    const std::vector<std::string> urls = hermes_uv_release_urls(mirror_base, version, name);
    std::vector<std::string> digest_urls;
    for (const std::string& url : urls) digest_urls.push_back(url + ".sha256");
    const fs::path digest_file = downloads_dir / (name + ".sha256");
    const Dict digest_record = run_hermes_download_gateway(job, digest_urls, digest_file,
                                                           {.status = "获取 Hermes uv 校验值",
                                                            .start = 0.065,
                                                            .end = 0.07,
                                                            .validation = "nonempty",
                                                            .minimum_bytes = 64,
                                                            .total_timeout = 60});
    const std::string digest = published_digest(digest_file);

    const fs::path archive = downloads_dir / name;
    Dict archive_record = run_hermes_download_gateway(job, urls, archive,
                                                      {.status = "下载 Hermes uv",
                                                       .start = 0.07,
                                                       .end = 0.1,
                                                       .validation = "gzip",
                                                       .expected_sha256 = digest,
                                                       .minimum_bytes = 1000000,
                                                       .total_timeout = 240});
    archive_record.set("version", version);
    archive_record.set("sha256", digest);
    archive_record.set("sha256_source", digest_record.get("final_url"));

    const fs::path staging = hermes_home / (".uv-staging-" + random_hex8());
    fs::remove_all(staging, ec);
    try {
        safe_extract_tar(archive, staging);
        const auto found = first_file_named(staging, "uv");
        if (!found) throw InstallError("uv 压缩包没有 uv。");
        copy_program(*found, uv);
        if (const auto uvx = first_file_named(staging, "uvx")) copy_program(*uvx, uv.parent_path() / "uvx");
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
    fs::remove_all(staging, ec);

    const Dict probe = probe_uv(uv, hermes_home);
    if (!truthy(probe.get("ok"))) {
        const std::string err = member_text(probe, "stderr");
        throw InstallError("uv 下载完成但无法运行：" + (err.empty() ? member_text(probe, "stdout") : err));
    }
    archive_record.set("probe", probe);
    return {uv, List{installer_record, archive_record}};
}

HermesGit ensure_hermes_git(InstallJob& job, const fs::path& hermes_home) {
    const std::vector<std::string> env = isolated_hermes_python_env({}, hermes_home);
    std::string git, bash;
    for (const std::string& entry : env) {
        if (entry.starts_with("PAVO_HERMES_GIT_PATH=")) git = entry.substr(entry.find('=') + 1);
        if (entry.starts_with("HERMES_GIT_BASH_PATH=")) bash = entry.substr(entry.find('=') + 1);
    }
    const Dict git_probe = run_environment_probe({git, "--version"}, env);
    const Dict bash_probe = run_environment_probe({bash, "--version"}, env);
    if (!truthy(git_probe.get("ok")) || !truthy(bash_probe.get("ok")))
        throw InstallError("Hermes 需要系统的 git 和 bash（Debian 软件包 git、bash），但它们无法运行。");
    const std::string out = member_text(git_probe, "stdout");
    job.progress(0.27, "准备 Hermes Git", out.empty() ? "Git 已就绪" : out);
    return {fs::path(git), Dict{{"asset", "git"},
                                {"source", "system"},
                                {"git", git},
                                {"bash", bash},
                                {"git_probe", git_probe},
                                {"bash_probe", bash_probe}}};
}

} // namespace pavo_runtime::installs::agents::hermes
