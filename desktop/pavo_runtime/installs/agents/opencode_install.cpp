#include "pavo_runtime/installs/agents/opencode_install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes_pipeline.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "pavo_runtime/installs/agents/node_runtime.h"

namespace pavo_agent_download_manager {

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

// The install's progress while npm runs: the bytes npm has fetched so far
// and the phase its lines show, reported when the phase moves and twice a
// second while the bytes grow; npm's lines themselves go to the install log. npm streams every tarball into its cache before it unpacks anything
// (so the staging folder stays empty until the end); the install gives npm a
// cache of its own inside the staging folder, so the bytes under it are what
// this install fetched, a download in flight included.
class NpmProgress {
public:
    NpmProgress(InstallJob& job, fs::path cache) : job_(job), cache_(std::move(cache)) {
        thread_ = pavo_jobs::start_thread([this] {
            std::unique_lock lock(mutex_);
            while (!stopped_) {
                if (cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopped_; })) break;
                lock.unlock();
                const long long bytes = folder_bytes(cache_);
                lock.lock();
                if (stopped_) break;
                if (bytes != bytes_) {
                    bytes_ = bytes;
                    report_locked();
                }
            }
        });
    }
    NpmProgress(const NpmProgress&) = delete;
    NpmProgress& operator=(const NpmProgress&) = delete;
    ~NpmProgress() { stop(); }

    // One of npm's lines: it goes to the install log; the phase it shows
    // moves the dialog's text on.
    void line(const std::string& text) {
        job_.log_line(text);
        std::lock_guard lock(mutex_);
        const Phase phase = phase_of(text);
        if (phase <= phase_) return;
        phase_ = phase;
        report_locked();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Once npm has ended: the last report gives everything it fetched.
    void finish() {
        stop();
        const long long bytes = folder_bytes(cache_);
        std::lock_guard lock(mutex_);
        bytes_ = bytes;
        phase_ = Phase::done;
        report_locked();
    }

    // What npm is at, in the order it goes: package metadata first, then the
    // tarballs (most of the bytes), then unpacking and the install scripts.
    enum class Phase { resolving, fetching, installing, done };
    static Phase phase_of(const std::string& line) {
        if (line.starts_with("npm http fetch") || line.starts_with("npm http cache"))
            return line.find(".tgz") != std::string::npos ? Phase::fetching : Phase::resolving;
        if (line.starts_with("npm http")) return Phase::resolving;
        // "added 3 packages", "npm info run …": npm has what it needs.
        if (line.starts_with("added ") || line.starts_with("npm info run")) return Phase::installing;
        return Phase::resolving;
    }
    // "正在下载组件 · 已获取 12.3 MB": the phase and the figure, never npm's own words.
    static std::string detail(Phase phase, long long bytes) {
        const char* said = phase == Phase::resolving    ? "正在解析依赖"
                           : phase == Phase::fetching   ? "正在下载组件"
                           : phase == Phase::installing ? "正在安装组件"
                                                        : "下载完成";
        char figure[48];
        std::snprintf(figure, sizeof figure, "已获取 %.1f MB", static_cast<double>(bytes) / 1048576.0);
        return std::string(said) + " · " + figure;
    }
    // 0.06 at the start, towards 0.9 as the bytes grow (the size of what npm
    // fetches is not known before it is there).
    static double fraction(long long bytes) {
        return 0.06 + 0.84 * (1.0 - std::exp(-static_cast<double>(bytes) / (160.0 * 1048576.0)));
    }

private:
    // npm renames and removes its temporary files while this walks: an entry
    // that vanishes is passed over and the count goes on (an iterator that
    // stops at the first such error counts next to nothing).
    static long long folder_bytes(const fs::path& root) {
        long long total = 0;
        std::vector<fs::path> pending{root};
        while (!pending.empty()) {
            const fs::path folder = std::move(pending.back());
            pending.pop_back();
            std::error_code ec;
            for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
                 !ec && it != end; it.increment(ec)) {
                std::error_code entry_ec;
                const fs::file_status status = it->symlink_status(entry_ec);
                if (entry_ec) continue;
                if (fs::is_directory(status)) {
                    pending.push_back(it->path());
                } else if (fs::is_regular_file(status)) {
                    const auto size = it->file_size(entry_ec);
                    if (!entry_ec) total += static_cast<long long>(size);
                }
            }
        }
        return total;
    }
    void report_locked() { job_.progress(fraction(bytes_), "下载 OpenCode", detail(phase_, bytes_)); }

    InstallJob& job_;
    const fs::path cache_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    long long bytes_ = 0;
    Phase phase_ = Phase::resolving;
    pavo_jobs::Thread thread_;
};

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
    return r;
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

fs::path install_opencode_from_npm(InstallJob& job, const OpenCodeRelease& release, const fs::path& staging) {
    std::optional<fs::path> npm = find_npm_command();
    if (!npm) {
        job.progress(0.05, "准备 OpenCode 运行环境", "正在获取 Node.js/npm…");
        npm = install_managed_node_runtime(job);
    }
    const fs::path cache = staging / ".npm-cache";
    std::vector<std::string> argv{npm->string(),
                                  "install",
                                  "--prefix",
                                  staging.string(),
                                  "--cache=" + cache.string(),
                                  "--registry=" + release.registry,
                                  "--no-audit",
                                  "--no-fund",
                                  "--loglevel=http"};
    std::vector<std::pair<std::string, std::string>> env{
        {"NPM_CONFIG_REGISTRY", release.registry},
        {"NPM_CONFIG_REPLACE_REGISTRY_HOST", "always"},
    };
    // npm trusts what this program's own release lookup trusts: Node.js keeps
    // a root list of its own and ignores the system store, so a registry
    // behind a root the administrator added would fail with
    // SELF_SIGNED_CERT_IN_CHAIN although the lookup just reached it.
    const fs::path roots = trusted_roots_for_child(staging);
    if (!roots.empty()) env.emplace_back("NODE_EXTRA_CA_CERTS", roots.string());
    argv.push_back(std::string(OPENCODE_NPM_PACKAGE) + "@" + release.version);
    const std::string inherited = env_value("PATH");
    const std::string folder = npm->parent_path().string();
    env.emplace_back("PATH", inherited.empty() ? folder : folder + ":" + inherited);
    // npm prints each request it makes ("npm http fetch GET 200 <url> …")
    // but nothing while a large tarball streams in; the figure of what has
    // reached the staging folder so far moves meanwhile, so a stall shows.
    NpmProgress progress(job, cache);
    std::deque<std::string> lines;
    const int code = run_job_child(job, argv, environment_with(env), [&](const std::string& raw) {
        const std::string line(pavo_base::strip(raw));
        if (line.empty()) return;
        // npm's own log lies in its cache inside the staging folder, which
        // goes when the install ends: a line that points there leads nowhere.
        if (line.find("A complete log of this run can be found in") != std::string::npos) return;
        progress.line(line);
        if (line.starts_with("npm http ")) return; // progress only, never a failure's cause
        lines.push_back(line);
        if (lines.size() > 8) lines.pop_front();
    });
    if (job.cancelled()) throw InstallCancelled("OpenCode 安装已取消。");
    progress.finish();
    if (code != 0) {
        std::string detail;
        for (std::size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i)
            detail += (detail.empty() ? "" : "\n") + lines[i];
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
    try {
        fs::create_directories(work);
        const fs::path exe = install_opencode_from_npm(job, release, work);
        job.check_cancelled();
        fs::create_directories(work / "payload");
        copy_keeping_times(exe, work / "payload" / "opencode.exe");
        fs::remove_all(version_dir, ec);
        fs::rename(work / "payload", version_dir);
    } catch (...) {
        fs::remove_all(work, ec);
        throw;
    }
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
    if (agent_id == "hermes") return install_hermes;
    return {};
}

} // namespace pavo_agent_download_manager
