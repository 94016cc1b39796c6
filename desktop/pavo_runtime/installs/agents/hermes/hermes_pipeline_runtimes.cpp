/*
 * Provides the Python and Node.js runtimes under the Hermes home folder and returns each
 * executable with a record for the chain log. Both paths share one pattern: reuse a runtime that
 * still answers a version probe, otherwise download it with the mirror first and the official
 * address second, unpack it through a staging folder and probe the result. Python's version,
 * address and checksum come from uv, so uv must be there first; Node.js finds its own through a
 * release index and a checksum list. An existing runtime folder is replaced only after the new
 * archive has been unpacked and found to hold the wanted program.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_pipeline_runtimes.h"

#include <cstdlib>
#include <deque>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/archive_extract.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/hermes/hermes_probe.h"
#include "pavo_runtime/installs/agents/hermes/hermes_python.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/node_runtime.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/installs/agents/hermes/hermes_names.h"

namespace pavo_runtime::installs::agents::hermes {

namespace {

bool probe_ok(const Dict& probe) {
    return pavo_base::truthy(probe.get("ok"));
}

// The first regular file `<bin>/<name>` below `root`, a folder's own entries
// before those of its sub-folders.
std::optional<fs::path> first_in_bin(const fs::path& root, const std::string& name) {
    // A queue makes the walk go level by level, so with both "a/bin/node" and "a/lib/x/bin/node"
    // present the first, shallower one is found.
    std::deque<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = folders.front();
        folders.pop_front();
        std::vector<fs::path> files, subfolders;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.is_symlink(ec)) continue;
            if (entry.is_directory(ec)) subfolders.push_back(entry.path());
            else if (entry.is_regular_file(ec)) files.push_back(entry.path());
        }
        // Directory order is unspecified; sorting makes the same archive give the same answer on
        // every machine.
        std::sort(files.begin(), files.end());
        std::sort(subfolders.begin(), subfolders.end());
        for (const fs::path& f : files)
            if (f.filename() == name && f.parent_path().filename() == "bin") return f;
        folders.insert(folders.end(), subfolders.begin(), subfolders.end());
    }
    return std::nullopt;
}

// Unpacks `archive` into a fresh staging folder and moves the folder that
// holds bin/<name> to `final_dir`; the staging folder never outlives the call.
void unpack_runtime(const fs::path& archive, const fs::path& staging, const fs::path& final_dir,
                    const std::string& name, const ArchiveMessages& messages, const std::string& missing) {
    remove_quietly(staging);
    try {
        safe_extract_tar(archive, staging, messages);
        // The archive's top folder need not be known: a hit at "staging/x/bin/node" makes
        // "staging/x" the runtime root, two levels up from the file.
        const auto found = first_in_bin(staging, name);
        if (!found) throw InstallError(missing);
        const fs::path root = found->parent_path().parent_path();
        fs::create_directories(final_dir.parent_path());
        // Reached only once the program has been found, so a bad archive leaves the old runtime in
        // place. The old folder must go because a rename onto a folder with content fails.
        remove_quietly(final_dir);
        fs::rename(root, final_dir);
    } catch (...) {
        remove_quietly(staging);
        throw;
    }
    // Removes what lay beside the runtime root; after a move of the staging folder itself there is
    // nothing left.
    remove_quietly(staging);
}

// Text for an error message: what the program wrote to stderr, or its stdout when stderr is empty.
std::string probe_output(const Dict& probe) {
    const std::string err = member_text(probe, "stderr");
    return err.empty() ? member_text(probe, "stdout") : err;
}

// The Linux builds link their interpreters (python3 -> python3.11): links
// that stay inside the runtime pass, every other one is refused.
const ArchiveMessages& python_build_messages() {
    // Works on a copy, so the general Python rules stay strict and only this caller accepts links.
    // The static object is built once and lives until the program ends, which keeps the returned
    // reference valid.
    static const ArchiveMessages m = [] {
        ArchiveMessages copy = python_archive_messages();
        copy.links_allowed = true;
        return copy;
    }();
    return m;
}

// An unset or empty variable gives the public Node.js site. Trailing slashes are dropped because
// callers add "/dist/..." themselves.
std::string node_official_base() {
    const char* v = std::getenv("PAVO_HERMES_NODE_OFFICIAL_BASE");
    std::string text(pavo_base::strip(v && *v ? v : "https://nodejs.org"));
    while (text.ends_with('/')) text.pop_back();
    return text;
}

// Throws on unreadable or non-UTF-8 content. For a fresh download that ends the step;
// reusable_node catches it and takes the runtime as not reusable.
std::string read_strict_utf8(const fs::path& file) {
    auto bytes = pavo_base::read_file_bytes(file);
    if (!bytes) throw InstallError("无法读取下载文件：" + file.string());
    if (!pavo_base::is_valid_utf8(*bytes)) throw InstallError("下载文件不是有效的 UTF-8 文本：" + file.string());
    return std::move(*bytes);
}

} // namespace

std::string url_file_name(std::string_view url) {
    std::string_view path = url;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    // The query and fragment are cut before the last slash is looked for, since a slash inside
    // them would otherwise be taken for the path's.
    path = path.substr(0, path.find_first_of("?#"));
    const auto last = path.rfind('/');
    const std::string_view segment = last == std::string_view::npos ? path : path.substr(last + 1);
    std::string out;
    // Decoding follows the split, so "%2F" can still put a slash into the name; the check after
    // the loop then replaces the whole name.
    for (std::size_t i = 0; i < segment.size(); ++i) {
        // Both digits must exist and be hexadecimal; a trailing "%2" or a "%zz" is copied
        // unchanged, which also keeps stoi from throwing.
        if (segment[i] == '%' && i + 2 < segment.size() && std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(segment[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(segment.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += segment[i];
        }
    }
    // Never a path of its own: the name stays one file inside the downloads folder.
    if (out.empty() || out == "." || out == ".." || out.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return "python-build.tar.gz";
    return out;
}

std::string hermes_python_mirror_url(const std::string& mirror, const std::string& url) {
    std::string base = mirror;
    while (base.ends_with('/')) base.pop_back();
    constexpr std::string_view kMarker = "/releases/download/";
    const auto at = url.find(kMarker);
    return base + "/" + (at == std::string::npos ? url : url.substr(at + kMarker.size()));
}

std::pair<fs::path, Dict> ensure_hermes_python(InstallJob& job, const fs::path& uv, const fs::path& hermes_home,
                                               const fs::path& downloads_dir) {
    // uv names the build, so version, folder name, address and checksum belong together.
    const Dict asset = resolve_hermes_python_asset_from_uv(uv);
    const std::string version = member_text(asset, "version");
    const fs::path python_root = hermes_home / "python";
    const fs::path final_dir = python_root / member_text(asset, "managed_name");
    const fs::path python = final_dir / "bin" / "python3";
    const std::vector<std::string> env = isolated_hermes_python_env({}, hermes_home);
    if (is_file(python)) {
        const Dict probe = run_environment_probe({python.string(), "--version"}, env);
        // Both streams are joined in lower case, so a version printed as "Python 3.11.9" on either
        // one matches "python 3.11.9".
        const std::string said = pavo_base::lower(member_text(probe, "stdout") + " " + member_text(probe, "stderr"));
        // A runtime that does not run or reports another version falls through to the download,
        // which replaces its folder.
        if (probe_ok(probe) && said.find("python " + version) != std::string::npos) {
            const std::string out = member_text(probe, "stdout");
            job.progress(0.18, "准备 Hermes Python", out.empty() ? "Python 已就绪" : out);
            return {python, Dict{{"asset", "python"}, {"reused", true}, {"metadata", asset}, {"probe", probe}}};
        }
    }
    const std::string official = member_text(asset, "url");
    // Named after the official address even when the mirror delivers the file.
    const fs::path archive = downloads_dir / url_file_name(official);
    GatewayRequest r;
    r.status = "下载 Hermes Python";
    r.start = 0.1;
    r.end = 0.2;
    r.validation = "gzip";
    // One checksum applies to both addresses, so the mirror has to deliver the very bytes of the
    // official build.
    r.expected_sha256 = member_text(asset, "sha256");
    r.minimum_bytes = 10000000;
    r.total_timeout = 300;
    Dict record = run_hermes_download_gateway(
        job, {hermes_python_mirror_url(mirror_settings().hermes_python_mirror, official), official}, archive, r);
    // Staging lies next to the final folder, so the last step is a rename within one tree.
    unpack_runtime(archive, python_root / (".staging-" + member_text(asset, "managed_name") + "-" + random_hex8()),
                   final_dir, "python3", python_build_messages(), "Python 运行时压缩包没有 python3。");
    // Shows that the unpacked build really starts on this machine, which a correct checksum alone
    // does not prove.
    const Dict probe = run_environment_probe({python.string(), "--version"}, env);
    if (!probe_ok(probe)) throw InstallError("Python 下载完成但无法运行：" + probe_output(probe));
    record.set("asset", "python");
    record.set("metadata", asset);
    record.set("probe", probe);
    return {python, record};
}

namespace {

// Goes by the path in current.json, but only if that program still runs. Each failure, thrown or
// not, gives nullopt, so a damaged manifest costs a new install and not an error.
std::optional<std::pair<fs::path, Dict>> reusable_node(const fs::path& manifest, const std::vector<std::string>& env) {
    try {
        if (!is_file(manifest)) return std::nullopt;
        const auto parsed = pavo_base::parse_json(read_strict_utf8(manifest));
        if (!parsed || !parsed->is_dict()) return std::nullopt;
        const fs::path node = member_text(parsed->as_dict(), "node");
        if (!is_file(node)) return std::nullopt;
        const Dict probe = run_environment_probe({node.string(), "--version"}, env);
        if (!probe_ok(probe)) return std::nullopt;
        const Value version = parsed->as_dict().get("version");
        return std::pair{node, Dict{{"asset", "node"},
                                    {"reused", true},
                                    {"probe", probe},
                                    {"version", version.is_null() ? Value() : version}}};
    } catch (...) {
        // A runtime that cannot be reused is installed afresh.
        pavo_base::drop_error(std::current_exception(), "an unusable runtime is installed again");
        return std::nullopt;
    }
}

} // namespace

std::pair<fs::path, Dict> ensure_hermes_node(InstallJob& job, const fs::path& hermes_home,
                                             const fs::path& downloads_dir, double start, double end) {
    const std::string arch = hermes_assets_arch().node;
    const double span = end - start;
    const fs::path node_root = hermes_home / "node";
    const std::vector<std::string> env = environment_with({});
    // Comes before any request: a recorded Node.js that still runs is kept, without asking whether
    // a newer LTS release exists.
    if (auto reused = reusable_node(node_root / "current.json", env)) return *reused;

    const auto& settings = mirror_settings();
    const std::string official = node_official_base();
    const fs::path index = downloads_dir / "node-index.json";
    // One request object serves all three downloads, and fields that are not set again carry over:
    // the checksum list keeps the 90 seconds of the index.
    GatewayRequest r;
    r.status = "获取 Hermes Node.js 版本";
    r.start = start;
    // The index takes the first 8 percent of the band: with 0.29 to 0.34 it ends at 0.294, and the
    // checksum list then ends at 0.296.
    r.end = start + span * 0.08;
    r.validation = "json";
    r.minimum_bytes = 1000;
    r.total_timeout = 90;
    List metadata{
        run_hermes_download_gateway(job, {settings.node_mirror_index_url(), official + "/dist/index.json"}, index, r)};
    // Broken JSON or a value that is not a list becomes an empty list and so ends in the error
    // about a missing LTS version.
    const auto releases = pavo_base::parse_json(read_strict_utf8(index));
    const auto release =
        first_node_lts_release(releases && releases->is_list() ? releases->as_list() : List{}, "linux-" + arch);
    if (!release) throw InstallError("Node.js 下载源没有适用于当前电脑的 LTS 版本。");
    const std::string version(pavo_base::strip(member_text(*release, "version")));
    // The text comes from the network and goes into file names, folders and addresses below, so
    // its form is checked before the first use.
    if (!is_node_version_text(version)) throw InstallError("Node.js 下载源返回了无效版本号。");

    const std::string archive_name = "node-" + version + "-linux-" + arch + ".tar.xz";
    // The mirror keeps versions directly under its base, while the official site has them under
    // "/dist/".
    const std::string mirror_base = settings.node_mirror_base + "/" + version;
    const std::string official_base = official + "/dist/" + version;
    const fs::path sums = downloads_dir / ("SHASUMS256-" + version + ".txt");
    r.status = "校验 Hermes Node.js 版本";
    r.start = start + span * 0.08;
    r.end = start + span * 0.12;
    r.validation = "nonempty";
    r.minimum_bytes = 100;
    metadata.push_back(run_hermes_download_gateway(
        job, {mirror_base + "/SHASUMS256.txt", official_base + "/SHASUMS256.txt"}, sums, r));
    const std::string sha256 = node_checksum_for(read_strict_utf8(sums), archive_name);
    // The archive is not requested at all unless the list gives a well-formed checksum for exactly
    // this file name.
    if (!is_sha256_hex(sha256)) throw InstallError("下载源没有提供 " + archive_name + " 的 SHA-256 校验值。");

    const fs::path final_dir = node_root / version / arch;
    const fs::path node = final_dir / "bin" / "node";
    // Second chance for reuse, now that the version is known: it finds a runtime that is on disk
    // though current.json is missing or unusable.
    if (is_file(node)) {
        const Dict probe = run_environment_probe({node.string(), "--version"}, env);
        if (probe_ok(probe)) return {node, Dict{{"asset", "node"}, {"reused", true}, {"probe", probe}}};
    }
    const fs::path archive = downloads_dir / archive_name;
    r.status = "下载 Hermes Node.js";
    r.start = start;
    r.end = end;
    r.validation = "xz";
    // Set only now, because the index and the checksum list before it have no digest to compare
    // with.
    r.expected_sha256 = sha256;
    r.minimum_bytes = 10000000;
    r.total_timeout = 300;
    Dict record = run_hermes_download_gateway(
        job, {mirror_base + "/" + archive_name, official_base + "/" + archive_name}, archive, r);
    unpack_runtime(archive, hermes_home / (".node-staging-" + random_hex8()), final_dir, "node",
                   general_archive_messages(), "Node.js 压缩包没有 node。");
    const Dict probe = run_environment_probe({node.string(), "--version"}, env);
    if (!probe_ok(probe)) throw InstallError("Hermes Node.js 下载完成但无法运行。");
    // Written after the probe, so the file that reusable_node reads on the next run never names a
    // fresh build that failed to start.
    write_json_atomic(node_root / "current.json", Dict{{"version", version},
                                                       {"node", node.string()},
                                                       {"sha256", sha256},
                                                       {"source_url", record.get("final_url")},
                                                       {"installed_at", unix_now()}});
    record.set("asset", "node");
    record.set("version", version);
    record.set("probe", probe);
    // Keeps the records of the index and checksum downloads with the archive's, so the chain log
    // shows where the version and the digest came from.
    record.set("metadata_downloads", metadata);
    return {node, record};
}

} // namespace pavo_runtime::installs::agents::hermes
