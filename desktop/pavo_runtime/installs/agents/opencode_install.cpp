#include "pavo_runtime/installs/agents/opencode_install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <deque>
#include <system_error>
#include <vector>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_pipeline.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "pavo_runtime/installs/agents/node_runtime.h"
#include "pavo_runtime/installs/agents/start_check.h"

namespace pavo_runtime::installs::agents {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

long long whole_number(const Value& v) {
    const auto refused = [&v] { return InstallError("OpenCode 下载源返回的文件大小无效：" + pavo_base::text_form(v)); };
    if (!pavo_base::truthy(v)) return 0;
    if (v.is_bool()) return 1;
    if (v.is_int()) {
        if (v.as_int() < 0) throw refused();
        return v.as_int();
    }
    if (v.is_double()) {
        // A size past what a file can hold is none: no cast of it.
        const double size = std::trunc(v.as_double());
        if (!(size >= 0 && size <= static_cast<double>(kMaxDownloadBytes))) throw refused();
        return static_cast<long long>(size);
    }
    if (v.is_string()) {
        const std::string_view text = pavo_base::strip(v.as_string());
        std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
        bool digits = i < text.size() && text.size() - i <= 18;
        for (std::size_t k = i; k < text.size(); ++k) digits = digits && text[k] >= '0' && text[k] <= '9';
        if (digits) return std::stoll(std::string(text));
    }
    throw refused();
}

// npm's version form: <n>.<n>.<n>, an optional "-" pre-release and "+" build
// of letters, digits, "." and "-". The version becomes npm's package spec
// ("opencode-ai@<version>"), where anything else (an address, a file, a
// range) would make npm fetch something the registry did not name.
bool is_npm_version_text(std::string_view v) {
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t start = at;
        while (at < v.size() && v[at] >= '0' && v[at] <= '9') ++at;
        if (at == start || at - start > 9) return false;
        if (part < 2) {
            if (at >= v.size() || v[at] != '.') return false;
            ++at;
        }
    }
    for (const char mark : {'-', '+'}) {
        if (at >= v.size() || v[at] != mark) continue;
        const std::size_t start = ++at;
        while (at < v.size() && (std::isalnum(static_cast<unsigned char>(v[at])) || v[at] == '.' || v[at] == '-')) ++at;
        if (at == start) return false;
    }
    return at == v.size() && v.size() <= 256;
}

// The executable as npm left it: its contents, permission bits and time
// stamps (the package's own, which tell the version's build apart from the
// moment of the copy).
void copy_keeping_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::status(from).permissions());
    struct stat held {};
    if (::stat(from.c_str(), &held) != 0)
        throw fs::filesystem_error("cannot read the time stamps", from,
                                   std::error_code(errno, std::generic_category()));
    const timespec times[2] = {held.st_atim, held.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        throw fs::filesystem_error("cannot set the time stamps", to, std::error_code(errno, std::generic_category()));
}

// The bar while npm runs. npm reports no progress of its own; what it has
// downloaded is what its cache grew by, so with the download's size known the
// bar follows the cache from the band's start to 98 %, under the step's texts
// (its last line, or "正在下载安装组件…"). Without the size npm's lines stand
// at 0.5.
class DownloadBar {
public:
    DownloadBar(InstallJob& job, fs::path cache, long long total, double start)
        : job_(job), cache_(std::move(cache)), total_(total), start_(start), at_(start) {
        if (total_ > 0) before_ = folder_bytes(cache_);
    }
    void line(std::string text) {
        detail_ = std::move(text);
        job_.progress(total_ > 0 ? at_ : 0.5, "下载 OpenCode", detail_);
    }
    void tick() {
        if (total_ <= 0) return;
        const std::uintmax_t now = folder_bytes(cache_);
        const double done = now > before_ ? static_cast<double>(now - before_) / static_cast<double>(total_) : 0.0;
        const double at = start_ + (0.98 - start_) * std::min(done, 1.0);
        if (at < at_ + 0.005) return; // one step of the bar at least
        at_ = at;
        job_.progress(at_, "下载 OpenCode", detail_);
    }

private:
    // The bytes of every file below `folder` (0 for none); a file that goes
    // while it is counted is left out.
    static std::uintmax_t folder_bytes(const fs::path& folder) {
        std::uintmax_t sum = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code size_error;
            if (it->is_regular_file(size_error)) {
                const std::uintmax_t size = it->file_size(size_error);
                if (!size_error) sum += size;
            }
        }
        return sum;
    }
    InstallJob& job_;
    fs::path cache_;
    long long total_;
    double start_;
    double at_;
    std::uintmax_t before_ = 0;
    std::string detail_ = "正在下载安装组件…";
};

} // namespace

OpenCodeRelease resolve_opencode_release_from(const std::string& registry, const std::stop_token& stop) {
    // A registry of the user's own is named when it fails; the mirror keeps the mirror's words.
    const Source source{registry == mirror_settings().npm_mirror_registry ? std::string() : registry};
    return read_opencode_release(registry,
                                 request_json(registry + "/" + OPENCODE_NPM_PACKAGE + "/latest", 30.0, source, stop));
}

OpenCodeRelease read_opencode_release(const std::string& registry, const Dict& latest) {
    OpenCodeRelease r;
    r.registry = registry;
    r.version = std::string(pavo_base::strip(member_text(latest, "version")));
    const Value dist_value = latest.get("dist");
    const Dict dist = dist_value.is_dict() ? dist_value.as_dict() : Dict();
    r.tarball_url = std::string(pavo_base::strip(member_text(dist, "tarball")));
    r.size = whole_number(dist.get("size"));
    if (r.version.empty()) throw InstallError("OpenCode 下载源没有返回版本号。");
    if (!r.tarball_url.starts_with(registry + "/")) throw InstallError("OpenCode 下载地址校验失败。");
    if (!is_npm_version_text(r.version)) throw InstallError("OpenCode 下载源返回的版本号不正确。");
    r.archive_name = std::string(OPENCODE_NPM_PACKAGE) + "-" + r.version + ".tgz";
    if (const Value optional = latest.get("optionalDependencies"); optional.is_dict())
        for (const auto& [name, version] : optional.as_dict())
            if (version.is_string()) r.optional_dependencies.emplace_back(name, version.as_string());
    return r;
}

long long opencode_download_bytes(const OpenCodeRelease& release, const std::stop_token& stop) {
    // A registry that gives no "size" (the public one) still announces each
    // tarball's length.
    const auto size_of = [&stop](long long given, const std::string& tarball) {
        return given > 0 ? given : announced_size(tarball, 10.0, stop);
    };
    const auto names = [](const Value& list, std::string_view wanted) {
        if (!list.is_list()) return true; // not restricted
        for (const Value& item : list.as_list())
            if (item.is_string() && item.as_string() == wanted) return true;
        return false;
    };
    const std::string arch = node_arch();
    long long total = 0;
    try {
        total = size_of(release.size, release.tarball_url);
        if (total <= 0) return 0;
        for (const auto& [name, version] : release.optional_dependencies) {
            // An exact version only: a range is npm's to resolve.
            if (!is_npm_version_text(version)) return 0;
            const Dict document = request_json(release.registry + "/" + name + "/" + version, 10.0, {}, stop);
            // glibc: the C library of the systems this program is built for.
            if (!names(document.get("os"), "linux") || !names(document.get("cpu"), arch) ||
                !names(document.get("libc"), "glibc"))
                continue;
            const Value dist_value = document.get("dist");
            const Dict dist = dist_value.is_dict() ? dist_value.as_dict() : Dict();
            const std::string tarball(pavo_base::strip(member_text(dist, "tarball")));
            // Only a tarball on the same registry is asked about.
            if (!tarball.starts_with(release.registry + "/")) return 0;
            const long long size = size_of(whole_number(dist.get("size")), tarball);
            if (size <= 0) return 0;
            total += size;
        }
    } catch (const InstallCancelled&) {
        throw;
    } catch (...) {
        // Only the bar's movement needs the figure: without it the bar stands
        // still as the install goes on.
        pavo_base::drop_error(std::current_exception(), "the download's size is only for the bar");
        return 0;
    }
    return total;
}

OpenCodeRelease resolve_opencode_release(const std::stop_token& stop) {
    return resolve_opencode_release_among(npm_registries(), stop);
}

OpenCodeRelease resolve_opencode_release_among(const std::vector<std::string>& registries,
                                               const std::stop_token& stop) {
    // The user's own registry comes first, and its error says most about what is wrong.
    return first_source_that_answers<OpenCodeRelease>(
        registries, [&stop](const std::string& registry) { return resolve_opencode_release_from(registry, stop); },
        "OpenCode 下载源没有返回版本号。");
}

fs::path install_opencode_from_npm(InstallJob& job, const OpenCodeRelease& release, const fs::path& staging,
                                   long long download_bytes) {
    std::optional<fs::path> npm = find_npm_command();
    double band_start = 0.05;
    if (!npm) {
        job.progress(0.05, "准备 OpenCode 运行环境", "正在获取 Node.js/npm…");
        npm = install_managed_node_runtime(job);
        band_start = 0.25; // past the runtime's own steps
    }
    std::vector<std::string> argv{
        npm->string(), "install",   "--prefix",       staging.string(), "--registry=" + release.registry,
        "--no-audit",  "--no-fund", "--loglevel=warn"};
    const fs::path cache = npm_cache_folder();
    std::vector<std::pair<std::string, std::string>> env{
        {"NPM_CONFIG_REGISTRY", release.registry},
        {"NPM_CONFIG_REPLACE_REGISTRY_HOST", "always"},
        {"NPM_CONFIG_CACHE", cache.string()},
    };
    // npm trusts what this program's own release lookup trusts: Node.js keeps
    // a root list of its own and ignores the system store, so a registry
    // behind a root the administrator added would fail with
    // SELF_SIGNED_CERT_IN_CHAIN although the lookup just reached it.
    const fs::path roots = trusted_roots_for_child(staging);
    if (!roots.empty()) env.emplace_back("NODE_EXTRA_CA_CERTS", roots.string());
    // The package's install script starts OpenCode, which makes its folders at
    // its first start: they go into the staging folder and leave with it. npm
    // keeps the user's HOME, with the user's own npm configuration.
    for (auto& entry : xdg_folders_in(staging / ".xdg")) env.push_back(std::move(entry));
    argv.push_back(std::string(OPENCODE_NPM_PACKAGE) + "@" + release.version);
    const std::string inherited = env_value("PATH");
    const std::string folder = npm->parent_path().string();
    env.emplace_back("PATH", inherited.empty() ? folder : folder + ":" + inherited);
    std::deque<std::string> lines;
    DownloadBar bar{job, cache, download_bytes, band_start};
    const int code = run_job_child(
        job, argv, environment_with(env),
        [&](const std::string& raw) {
            const std::string line(pavo_base::strip(raw));
            if (line.empty()) return;
            lines.push_back(line);
            if (lines.size() > 8) lines.pop_front();
            bar.line(std::string(pavo_base::cp_slice(line, 0, 180)));
        },
        nullptr, [&bar] { bar.tick(); });
    if (job.cancelled()) throw InstallCancelled("OpenCode 安装已取消。");
    if (code != 0) {
        std::string detail = last_lines(lines, 4);
        if (detail.empty()) detail = "npm 退出码 " + std::to_string(code);
        throw InstallError("OpenCode 安装失败：\n" + detail);
    }
    const fs::path exe = staging / "node_modules" / OPENCODE_NPM_PACKAGE / "bin" / "opencode.exe";
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) throw InstallError("npm 安装完成，但没有找到 opencode.exe。");
    return exe;
}

Dict install_opencode(InstallJob& job) {
    ensure_agent_directories();
    job.progress(0.02, "检查 OpenCode 版本", "正在检查可用版本…");
    // The lookup stops with the job: a cancel does not wait for a registry
    // that does not answer.
    const OpenCodeRelease release = resolve_opencode_release(job.stop_token());
    job.check_cancelled();
    job.progress(0.05, "下载 OpenCode", "正在下载安装组件…");
    const std::string folder = safe_version(release.version);
    const fs::path versions = agents_root() / "opencode" / "versions";
    const fs::path version_dir = versions / folder;
    const fs::path work = versions / (".staging-" + folder + "-" + random_hex8());
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    try {
        const long long download_bytes = opencode_download_bytes(release, job.stop_token());
        // A cancel or a quit while the download was sized starts no npm.
        job.check_cancelled();
        const fs::path exe = install_opencode_from_npm(job, release, work, download_bytes);
        job.check_cancelled();
        fs::create_directories(work / "payload");
        copy_keeping_times(exe, work / "payload" / "opencode.exe");
    } catch (...) {
        fs::remove_all(work, ec);
        throw;
    }
    // A failure from here on (a version folder held open, a rename refused)
    // leaves the staging folder with the new executable in place.
    fs::create_directories(versions);
    fs::remove_all(version_dir, ec);
    fs::rename(work / "payload", version_dir);
    fs::remove_all(work, ec);
    const fs::path executable = version_dir / "opencode.exe";
    Dict manifest{{"agent_id", "opencode"},
                  {"display_name", "OpenCode"},
                  {"version", release.version},
                  {"install_dir", version_dir.string()},
                  {"executable", executable.string()},
                  {"source", release.registry == mirror_settings().npm_mirror_registry ? "npmmirror" : "npm"},
                  {"source_package", OPENCODE_NPM_PACKAGE},
                  {"registry", release.registry},
                  {"source_url", release.tarball_url},
                  {"installed_at", unix_now()}};
    write_json_atomic(version_dir / "manifest.json", manifest);
    job.progress(0.98, "校验 OpenCode", "正在确认新版本可以正常启动…");
    validate_agent_binary("opencode", executable);
    write_json_atomic(current_manifest_path("opencode"), manifest);
    job.progress(1.0, "OpenCode 安装完成", "已安装 " + release.version);
    return manifest;
}

Installer installer_for(const std::string& agent_id) {
    if (agent_id == "opencode") return install_opencode;
    if (agent_id == "hermes") return hermes::install_hermes;
    return {};
}

} // namespace pavo_runtime::installs::agents
