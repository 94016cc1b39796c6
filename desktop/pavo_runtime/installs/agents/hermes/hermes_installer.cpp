/*
 * Turns the community installer script into a release name and a pinned commit, then turns that
 * commit into a source tree on disk. download_hermes_installer fetches the script through
 * download_hermes_installer_payload, parses it and returns both values with the saved path; the
 * caller passes them on to install_hermes_repository_archive. Both write under a random temporary
 * name first and take the final name by a rename, so a broken download never sits under the final
 * name. Facts are put into a Dict while the work goes on, which lets a failure log still show the
 * earlier steps.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_installer.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <exception>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/local_time.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/archive_extract.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/hermes/hermes_release.h"
#include "pavo_runtime/installs/agents/hermes/hermes_source.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/hermes/hermes_names.h"

namespace pavo_runtime::installs::agents::hermes {

namespace {

// An unset or empty variable gives the fallback. Trailing slashes go because callers append their
// own: "x/repo//" becomes "x/repo", and adding "/archive/" then yields a single slash.
std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    std::string text(pavo_base::strip(v && *v ? v : fallback));
    while (text.ends_with('/')) text.pop_back();
    return text;
}

// The proxies this process would use, by scheme, without user name or password.
Dict system_proxy() {
    Dict out;
    for (const char* scheme : {"http", "https", "all"}) {
        // The lower-case name wins; for "http" that is http_proxy first, then HTTP_PROXY.
        std::string value = env_value((std::string(scheme) + "_proxy").c_str());
        if (value.empty()) value = env_value((pavo_base::upper(scheme) + "_PROXY").c_str());
        if (value.empty()) continue;
        const std::size_t at = value.rfind('@');
        if (at != std::string::npos) {
            const std::size_t scheme_end = value.find("://");
            const std::size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
            // The test keeps the unsigned subtraction from wrapping when the '@' stands before the
            // "://"; a wrapped count would erase the rest of the text.
            if (at >= host_start) value.erase(host_start, at + 1 - host_start);
        }
        out.set(scheme, value);
    }
    return out;
}

// Drops the three BOM bytes so that the release parsers see the script's own first character, and
// throws on unreadable or non-UTF-8 content before they run.
std::string read_script(const fs::path& file) {
    auto bytes = pavo_base::read_file_bytes(file);
    if (!bytes) throw InstallError("无法读取 Hermes 安装器：" + bytes.error().message());
    std::string text = std::move(*bytes);
    if (pavo_base::has_utf8_bom(text)) text.erase(0, 3);
    if (!pavo_base::is_valid_utf8(text)) throw InstallError("Hermes 安装器不是有效的 UTF-8 文本。");
    return text;
}

} // namespace

// The random part keeps two logs of the same second from sharing a name.
std::string log_stamp() {
    return pavo_base::local_time_text("%Y%m%d-%H%M%S") + "-" + random_hex8();
}

fs::path download_hermes_installer_payload(InstallJob& job, const fs::path& target, Dict& diagnostic,
                                           double connect_timeout, double read_timeout) {
    // Three times the read limit, but at least 180 seconds: the default 90 gives 270, while 40
    // would give 120 and is raised to 180.
    const long long total = std::max(180LL, static_cast<long long>(read_timeout * 3));
    // The limits are noted before the download starts; the Dict belongs to the caller, so they are
    // in its log even when the gateway throws.
    diagnostic.set("python_downloader_disabled", true);
    diagnostic.set("connect_timeout_seconds", connect_timeout);
    diagnostic.set("read_timeout_seconds", read_timeout);
    diagnostic.set("total_timeout_seconds", total);
    diagnostic.set("retry_backoff_seconds", List{2.0, 5.0, 10.0});
    // Fractions of a second are cut off and the result is at least 1: 30.9 becomes 30 and 0.4
    // becomes 1.
    const Dict record = run_hermes_download_gateway(job, {mirror_settings().hermes_installer_url}, target,
                                                    {.status = "获取 Hermes 安装组件",
                                                     .start = 0.01,
                                                     .end = 0.05,
                                                     .validation = "powershell",
                                                     .minimum_bytes = 50000,
                                                     .connect_timeout = std::max(1.0, std::trunc(connect_timeout)),
                                                     .read_timeout = std::max(1.0, std::trunc(read_timeout)),
                                                     .total_timeout = static_cast<double>(total)});
    diagnostic.set("gateway", record);
    diagnostic.set("final_method", record.get("method"));
    diagnostic.set("final_url", record.get("final_url"));
    diagnostic.set("final_size", record.get("final_size"));
    diagnostic.set("download_ok", true);
    return target;
}

HermesInstaller download_hermes_installer(InstallJob& job) {
    const fs::path folder = downloads_root() / "hermes";
    // Lies in the same folder that holds the release folders, so the later rename moves the file
    // within one tree.
    const fs::path incoming = folder / (".incoming-" + random_hex8() + ".ps1");
    // The proxies go into a log file, which is why system_proxy cuts the login out of them.
    Dict diagnostic{{"stage", "installer-download"},
                    {"url", mirror_settings().hermes_installer_url},
                    {"timestamp", unix_now()},
                    {"system_proxy", system_proxy()}};
    const fs::path log = agent_install_logs_root() / ("hermes-download-" + log_stamp() + ".json");
    try {
        download_hermes_installer_payload(job, incoming, diagnostic);
        const std::string script = read_script(incoming);
        // The script path stays empty here, since the folder it ends up in is named after the two
        // parsed values.
        HermesInstaller out{parse_hermes_mirror_version(script), parse_hermes_upstream_commit(script), {}};
        diagnostic.set("mirror_version", out.mirror_version);
        diagnostic.set("mirror_commit", out.commit);
        diagnostic.set("parse_ok", true);
        // Taken before the pipeline hands the saved script to its patch step, so the digest
        // describes the file as it was downloaded.
        diagnostic.set("sha256", sha256_file(incoming));
        // A second run for the same release and commit gets the same folder, and the remove below
        // clears the script that the earlier run left there.
        const fs::path saved = folder / safe_version(out.mirror_version + "-" + out.commit.substr(0, 12));
        fs::create_directories(saved);
        out.script = saved / "install.cn.ps1";
        remove_quietly(out.script);
        fs::rename(incoming, out.script);
        diagnostic.set("saved_installer", out.script.string());
        fs::create_directories(log.parent_path());
        // Still inside the try: a log that cannot be written counts as a failed download and goes
        // through the general handler.
        write_json_atomic(log, diagnostic);
        return out;
    } catch (const InstallCancelled&) {
        // A cancel leaves no log and keeps its type. This handler has to stand before the general
        // one, which would turn the cancel into an InstallError.
        remove_quietly(incoming);
        throw;
    } catch (const std::exception& e) {
        remove_quietly(incoming);
        // Overrides the true that the payload step may have set: when the script arrives but
        // cannot be parsed, the log says false and still carries the final size.
        diagnostic.set("download_ok", false);
        diagnostic.set("error_type", error_type_name(e));
        diagnostic.set("error", std::string(e.what()));
        // The message names the log: when the log cannot be written, its
        // error is the failure instead of a name that leads nowhere.
        fs::create_directories(log.parent_path());
        write_json_atomic(log, diagnostic);
        std::throw_with_nested(
            InstallError("Hermes 安装组件下载失败，请检查网络或安全软件后重试。\n完整日志：" + log.string()));
    }
}

std::vector<std::string> hermes_repository_archive_urls(const std::string& mirror_version, const std::string& commit,
                                                        const std::string& mirror_base) {
    const std::string git_mirror =
        setting("PAVO_HERMES_GIT_MIRROR_REPOSITORY", "https://gitcode.com/NousResearch/hermes-agent");
    const std::string upstream =
        setting("PAVO_HERMES_UPSTREAM_REPOSITORY", "https://github.com/NousResearch/hermes-agent");
    // With base "B", commit "abc" and release "1.2" the first entry is
    // "B/hermes-agent-abc.zip?v=1.2". The base is used as given, while the other two have lost
    // their trailing slashes in setting().
    return {mirror_base + "/hermes-agent-" + commit + ".zip?v=" + mirror_version,
            git_mirror + "/-/git/archive/" + commit + ".zip", upstream + "/archive/" + commit + ".zip"};
}

namespace {

// The folder that holds the tree: the one folder at the top of the archive
// (loose files beside it do not count), else the staging folder itself.
fs::path source_root(const fs::path& staging) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(staging))
        if (entry.is_directory()) folders.push_back(entry.path());
    // With no folder or with several, the staging folder is the answer; the caller's test for the
    // API server file then decides whether that is a usable tree.
    return folders.size() == 1 ? folders.front() : staging;
}

// Any doubt, be it a missing file, broken JSON or another commit, gives nullopt and leads to a new
// download instead of an error.
std::optional<Dict> reusable_marker(const fs::path& install_dir, const std::string& commit) {
    std::error_code ec;
    if (!fs::is_regular_file(install_dir / HERMES_API_SERVER_FILE, ec)) return std::nullopt;
    auto bytes = pavo_base::read_file_bytes(install_dir / ".pavo-source.json");
    if (!bytes || !pavo_base::is_valid_utf8(*bytes)) return std::nullopt;
    const auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict() || member_text(parsed->as_dict(), "upstream_commit") != commit)
        return std::nullopt;
    return parsed->as_dict();
}

} // namespace

Dict install_hermes_repository_archive(InstallJob& job, const std::string& mirror_version, const std::string& commit,
                                       const fs::path& install_dir, const fs::path& downloads_dir,
                                       const std::string& mirror_base) {
    const std::string short_commit = commit.substr(0, 12);
    // A matching tree is used without touching the network; the source address then comes from the
    // marker, or is null if the marker holds no text there.
    if (const auto marker = reusable_marker(install_dir, commit)) {
        job.progress(0.48, "下载 Hermes 源码", "固定版本 " + short_commit + " 已就绪");
        const Value url = marker->get("source_url");
        return Dict{{"asset", "repository"},
                    {"reused", true},
                    {"upstream_commit", commit},
                    {"final_url", url.is_string() ? url : Value()}};
    }
    const fs::path archive = downloads_dir / ("hermes-agent-" + commit + ".zip");
    // The band ends at 0.45 to leave room for unpacking, which is reported as done at 0.48.
    Dict record =
        run_hermes_download_gateway(job, hermes_repository_archive_urls(mirror_version, commit, mirror_base), archive,
                                    {.status = "下载 Hermes 源码",
                                     .start = 0.34,
                                     .end = 0.45,
                                     .validation = "zip",
                                     .minimum_bytes = 100000,
                                     .total_timeout = 360});
    record.set("sha256", sha256_file(archive));
    // A sibling of the install folder, because a folder can be renamed only within one file
    // system.
    const fs::path staging = install_dir.parent_path() / (".source-staging-" + short_commit + "-" + random_hex8());
    remove_quietly(staging);
    try {
        safe_extract_zip(archive, staging);
        const fs::path root = source_root(staging);
        std::error_code ec;
        // Tested before the old folder is removed, so an incomplete archive leaves an existing
        // install as it was.
        if (!fs::is_regular_file(root / HERMES_API_SERVER_FILE, ec))
            throw InstallError("Hermes 固定 commit 源码包结构不完整。");
        // A rename onto a folder with content fails, so the old tree has to go first.
        remove_quietly(install_dir);
        fs::create_directories(install_dir.parent_path());
        fs::rename(root, install_dir);
        // Written after the move. A run that stops in between leaves a tree without a marker,
        // which reusable_marker turns down.
        write_json_atomic(install_dir / ".pavo-source.json", Dict{{"upstream_commit", commit},
                                                                  {"mirror_version", mirror_version},
                                                                  {"source_url", record.get("final_url")},
                                                                  {"installed_at", unix_now()}});
    } catch (...) {
        remove_quietly(staging);
        throw;
    }
    // Clears loose files left beside the moved folder; if the staging folder itself was moved,
    // nothing is left to remove.
    remove_quietly(staging);
    record.set("asset", "repository");
    record.set("upstream_commit", commit);
    job.progress(0.48, "下载 Hermes 源码", "固定版本 " + short_commit + " 已解压");
    return record;
}

} // namespace pavo_runtime::installs::agents::hermes
