/*
 * Finds or installs a Node.js runtime with npm and works out which npm registries to ask. A
 * release is picked from a download folder's index and its checksum read from the same folder; the
 * archive is then downloaded, checked, unpacked into a staging folder and moved into place before
 * a record names it. Later lookups read that record, current.json, to find the npm again. The
 * registry list builds on the npm lookup, asks the npm it finds for its configured registry, and
 * is kept for the life of the process.
 */
#include "pavo_runtime/installs/agents/node_runtime.h"

#include <sys/utsname.h>

#include "pavo_base/json.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/installs/agents/archive_extract.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "pavo_version/pavo_version.h"

namespace pavo_runtime::installs::agents {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace {
constexpr const char* kStatus = "准备 OpenCode 运行环境";

} // namespace

// The version becomes part of folder names and URLs, so the strict form also keeps out slashes.
// "v20.11.1" passes; "v20..1" fails at the second dot, which has no digit before it, and "v20.11."
// fails at the end.
bool is_node_version_text(const std::string& v) {
    // v<major>.<minor>.<patch>, nothing else
    if (v.size() < 6 || v[0] != 'v') return false;
    int dots = 0;
    bool digit = false;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '.') {
            if (!digit) return false;
            ++dots;
            digit = false;
        } else if (v[i] >= '0' && v[i] <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    return dots == 2 && digit;
}

// Accepts lower case only, which fits node_checksum_for, as that lowers the published value. Its
// empty result for an unlisted archive fails here by length.
bool is_sha256_hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Expects lines of the form "<hex>  <name>" and drops the "*" that marks binary mode. The whole
// name must match, so the entry of a longer name with the same beginning is not taken.
std::string node_checksum_for(const std::string& sums, const std::string& archive_name) {
    for (std::string_view line : pavo_base::splitlines(sums)) {
        auto fields = pavo_base::split_whitespace(pavo_base::strip(line));
        if (fields.size() < 2) continue;
        std::string_view last = fields.back();
        while (last.starts_with("*")) last.remove_prefix(1);
        if (last == archive_name) return pavo_base::lower(fields.front());
    }
    return "";
}

// The first match wins, so the result depends on the order of the index, which nodejs.org lists
// newest first. There "lts" is false or a code name, hence the truthiness test. A release without
// a build for file_key is passed over for a later entry.
std::optional<Dict> first_node_lts_release(const pavo_base::List& releases, const std::string& file_key) {
    for (const Value& item : releases) {
        if (!item.is_dict()) continue;
        const Dict& d = item.as_dict();
        if (!pavo_base::truthy(d.get("lts"))) continue;
        const Value files = d.get("files");
        if (!files.is_list()) continue;
        for (const Value& f : files.as_list())
            if (f.is_string() && f.as_string() == file_key) return d;
    }
    return std::nullopt;
}

std::string node_arch() {
    utsname u{};
    // If uname fails the name stays empty, matches no architecture and ends in the error below.
    std::string machine = ::uname(&u) == 0 ? u.machine : "";
    machine = pavo_base::lower(pavo_base::strip(machine));
    if (machine == "amd64" || machine == "x64" || machine == "x86_64") return "x64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    throw InstallError("本机架构暂不支持 OpenCode：" + (machine.empty() ? std::string("未知") : machine));
}

NodeRelease resolve_node_runtime_release_from(const std::string& dist_base, const std::stop_token& stop) {
    NodeRelease r = node_release_in(dist_base, node_arch(), request_json_list(dist_base + "/index.json", 30.0, stop));
    // The release has to be chosen first, because the checksum file lies in the folder of that
    // version. Without a usable checksum the source fails here, before an archive is downloaded.
    r.sha256 =
        node_checksum_for(request_text(dist_base + "/" + r.version + "/SHASUMS256.txt", 30.0, stop), r.archive_name);
    if (!is_sha256_hex(r.sha256)) throw InstallError("国内镜像没有提供 " + r.archive_name + " 的 SHA-256 校验值。");
    return r;
}

NodeRelease node_release_in(const std::string& dist_base, const std::string& arch, const pavo_base::List& releases) {
    const std::string key = "linux-" + arch;
    const std::optional<Dict> release = first_node_lts_release(releases, key);
    if (!release) throw InstallError("国内镜像没有提供适用于当前电脑的 Node.js LTS 版本。");
    const std::string version(pavo_base::strip(member_text(*release, "version")));
    if (!is_node_version_text(version)) throw InstallError("国内镜像返回的 Node.js 版本号不正确。");
    NodeRelease r;
    r.version = version;
    // For version "v20.11.1" and "arm64" this gives "node-v20.11.1-linux-arm64.tar.xz"; the same
    // text is looked up in the checksum file, so it must match the published name exactly.
    r.archive_name = "node-" + version + "-linux-" + arch + ".tar.xz";
    r.archive_url = dist_base + "/" + version + "/" + r.archive_name;
    return r;
}

NodeRelease resolve_node_runtime_release(const std::stop_token& stop) {
    // The official site first, then the mirror's copy; archive and checksum
    // always come from the same folder.
    return first_source_that_answers<NodeRelease>(
        node_download_bases(),
        [&stop](const std::string& base) { return resolve_node_runtime_release_from(base, stop); },
        "国内镜像没有提供适用于当前电脑的 Node.js LTS 版本。");
}

std::optional<fs::path> managed_npm_command() {
    try {
        const fs::path file = node_runtime_root() / "current.json";
        if (!is_file(file)) return std::nullopt;
        auto bytes = pavo_base::read_file_bytes(file);
        if (!bytes) return std::nullopt;
        auto parsed = pavo_base::parse_json(*bytes);
        if (!parsed || !parsed->is_dict()) return std::nullopt;
        const fs::path npm = member_text(parsed->as_dict(), "npm");
        const fs::path node = member_text(parsed->as_dict(), "node");
        // The record may outlive the files it names, so both are checked; npm is of no use without
        // its node.
        if (is_file(npm) && is_file(node)) return npm;
    } catch (const std::exception& caught) {
        // The runtime is then looked for elsewhere.
        pavo_base::drop_error(caught, "npm is looked for elsewhere");
    }
    return std::nullopt;
}

namespace {
std::optional<fs::path> on_search_path(const std::string& name) {
    const std::string path = env_value("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no further colon, find gives npos and min turns it into the end of the text. For
        // "/a:/b" the pieces end at 2 and 5, and start = 6 then ends the loop.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path dir = path.substr(start, end - start);
        start = end + 1;
        // In PATH an empty entry stands for the current directory; skipping it keeps the result
        // independent of where the process runs.
        if (dir.empty()) continue;
        const fs::path candidate = dir / name;
        if (is_program(candidate)) return candidate;
    }
    return std::nullopt;
}
} // namespace

fs::path npm_cache_folder() {
    return downloads_root() / "npm-cache";
}

std::optional<fs::path> find_npm_command() {
    // The order is the preference: the managed runtime, PATH, the copy beside the program, then
    // the system's npm. The list is built in full before the first entry is tested.
    std::vector<std::optional<fs::path>> candidates{
        managed_npm_command(),
        on_search_path("npm"),
        pavo_version::app_root() / "runtime" / "node" / "bin" / "npm",
        fs::path("/usr/bin/npm"),
    };
    for (const auto& c : candidates)
        if (c && is_file(*c)) return c;
    return std::nullopt;
}

fs::path install_managed_node_runtime(InstallJob& job) {
    const NodeRelease release = resolve_node_runtime_release(job.stop_token());
    const std::string arch = node_arch();
    const fs::path runtime = node_runtime_root() / release.version / arch;
    const fs::path npm = runtime / "bin" / "npm";
    const fs::path node = runtime / "bin" / "node";
    // This version is already unpacked, so nothing is downloaded and the records are left as they
    // are.
    if (is_file(npm) && is_file(node)) return npm;
    const fs::path archive = downloads_root() / "node" / release.version / release.archive_name;
    download_file(job, release.archive_url, archive, 0.06, 0.23, kStatus);
    // Compared before unpacking, so that an archive with the wrong content never reaches the
    // extractor. It is deleted so as not to stay under its final name.
    if (sha256_file(archive) != release.sha256) {
        std::error_code ec;
        fs::remove(archive, ec);
        throw InstallError("Node.js 下载文件校验失败，已拒绝使用。\n版本：" + release.version + "\n文件：" +
                           release.archive_name);
    }
    // Staging lies under the same root as the final folder, which lets a plain rename move it into
    // place; the random part keeps two installs from sharing a folder.
    const fs::path staging = node_runtime_root() / (".staging-" + release.version + "-" + random_hex8());
    try {
        safe_extract_tar(archive, staging);
        std::string top = release.archive_name;
        // Cuts the suffix, since the archive unpacks into one folder named like itself:
        // "node-v20.11.1-linux-x64".
        top.erase(top.size() - std::string(".tar.xz").size());
        const fs::path unpacked = staging / top;
        if (!is_file(unpacked / "bin" / "npm") || !is_file(unpacked / "bin" / "node"))
            throw InstallError("Node.js 国内镜像压缩包内容不完整。");
        fs::create_directories(runtime.parent_path());
        std::error_code ec;
        // A rename cannot replace a folder that still has content, so the remains of an incomplete
        // runtime are cleared first.
        if (fs::exists(runtime, ec)) fs::remove_all(runtime, ec);
        fs::rename(unpacked, runtime);
    } catch (...) {
        std::error_code ec;
        // The error-code form keeps a failed cleanup from replacing the exception being passed on.
        fs::remove_all(staging, ec);
        throw;
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
    Dict record{{"version", release.version},
                {"architecture", arch},
                {"node", node.string()},
                {"npm", npm.string()},
                {"source",
                 release.archive_url.starts_with(std::string(OFFICIAL_NODE_DIST) + "/") ? "nodejs" : "npmmirror-node"},
                {"source_url", release.archive_url},
                {"archive_name", release.archive_name},
                {"sha256", release.sha256},
                {"installed_at", unix_now()}};
    write_json_atomic(runtime / "manifest.json", record);
    // Written last, once the runtime is in place, because managed_npm_command follows this record.
    write_json_atomic(node_runtime_root() / "current.json", record);
    job.progress(0.24, kStatus, "Node.js " + release.version + " 已就绪");
    return npm;
}

std::string npm_configured_registry(const std::string& npm) {
    try {
        const std::string folder = std::filesystem::path(npm).parent_path().string();
        const std::string path = env_value("PATH");
        // npm is a script that looks up node through PATH, so its own folder goes first and the
        // node beside it is used.
        const CapturedRun run = capture_output({npm, "config", "get", "registry"},
                                               environment_with({{"PATH", path.empty() ? folder : folder + ":" + path},
                                                                 {"NPM_CONFIG_CACHE", npm_cache_folder().string()}}),
                                               20.0);
        if (run.exit_code != 0) return "";
        std::string text(pavo_base::strip(run.out));
        // Notices may be printed before the value, so only the last line counts; the newline that
        // substr keeps is stripped.
        if (text.find('\n') != std::string::npos) text = std::string(pavo_base::strip(text.substr(text.rfind('\n'))));
        // Other text, such as "undefined", is no address and counts as no registry.
        if (!text.starts_with("https://") && !text.starts_with("http://")) return "";
        while (!text.empty() && text.back() == '/') text.pop_back();
        return text;
    } catch (...) {
        // An npm that does not answer names no registry: the public one is asked.
        pavo_base::drop_error(std::current_exception(), "without the user's registry the public one is asked");
        return "";
    }
}

const std::vector<std::string>& npm_registries() {
    // Built on the first call, which may have to wait for npm; a later change to the npm
    // configuration is not seen by this process.
    static const std::vector<std::string> registries = [] {
        const MirrorSettings& s = mirror_settings();
        std::vector<std::string> out;
        if (!s.npm_registry_pinned) {
            std::string own;
            if (const auto npm = find_npm_command()) own = npm_configured_registry(npm->string());
            // The user's registry is tried before the mirror. If both are the same address, the
            // next add_unique leaves a single entry.
            add_unique(out, own.empty() ? std::string(PUBLIC_NPM_REGISTRY) : own);
        }
        add_unique(out, s.npm_mirror_registry);
        return out;
    }();
    return registries;
}

} // namespace pavo_runtime::installs::agents
