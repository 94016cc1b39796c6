/*
 * Brings a skill from a GitHub address into the user skill folder. download_skill_from_git turns
 * the address into a clone plan, clones into a temporary folder under size bounds, lets
 * vet_skill_tree judge the tree and then copies it in through a staging folder. Afterwards it
 * records the commit and a digest of the tree beside the skill. Refusals meant for the user come
 * back as a false DownloadResult, while bad addresses and failed runs leave as exceptions. The
 * tool installers and the high-risk question are process-wide slots behind one mutex.
 */
#include "pavo_runtime/skills/store_install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <fstream>
#include <mutex>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/temporary_folder.h"
#include "pavo_base/text.h"
#include "pavo_base/small_digest.h"
#include "pavo_data/data_paths.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/skills/clone_watch.h"
#include "pavo_runtime/skills/security.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/tree_copy.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_runtime::skills {
using pavo_runtime::skills::copy_skill_tree;
using pavo_runtime::skills::install_staged;
namespace {

constexpr std::size_t DIGEST_CHUNK = 262144;
constexpr const char* NOT_GITHUB = "不是可自动克隆的 GitHub 地址";

// Guards tools_slot and confirm_slot. A slot that is to be called is copied out first and called
// without the lock, so a slow installer or question holds up no other thread.
std::mutex settings_mutex;
ToolInstallers& tools_slot() {
    static ToolInstallers tools;
    return tools;
}
HighRiskConfirm& confirm_slot() {
    static HighRiskConfirm confirm;
    return confirm;
}

// Sums the regular files under root, leaving out links and .git folders. It stops soon after
// passing stop_after, so a result above that is a lower bound and not the full size.
std::uintmax_t tree_bytes(const fs::path& root, std::uintmax_t stop_after) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec) && it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code size_ec;
        if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) total += it->file_size(size_ec);
        if (total > stop_after) break;
    }
    return total;
}

// The names copy_skill_tree is told to leave out when a tree is installed. Compared in lower case,
// so ".Git" and ".DS_Store" match too.
bool skipped_name(const std::string& name) {
    const std::string low = pavo_base::lower(name);
    return low == ".git" || low == ".github" || low == "__pycache__" || low == ".ds_store";
}

std::string first_nonempty(std::initializer_list<Value> values, std::string fallback) {
    for (const Value& v : values)
        if (pavo_base::truthy(v)) return pavo_base::text_form(v);
    return fallback;
}

void write_text_file(const fs::path& path, const std::string& text) {
    pavo_base::AtomicWriteOptions options;
    options.sync = true;
    options.mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    options.create_parents = false;
    pavo_base::atomic_write_file(path, text, options);
}

// The URL's scheme, network location and path; false when it has no "://".
struct UrlParts {
    std::string scheme, netloc, path;
};
std::optional<UrlParts> split_url(std::string_view url) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = pavo_base::lower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    const size_t end = rest.find_first_of("/?#");
    parts.netloc = pavo_base::lower(rest.substr(0, end));
    if (end != std::string_view::npos && rest[end] == '/') {
        std::string_view path = rest.substr(end);
        path = path.substr(0, path.find_first_of("?#"));
        parts.path = std::string(path);
    }
    return parts;
}

// Checks out a clone made with a blob size filter: refused with
// CloneRefused when the filter left a file out (one over the cap). An empty
// repository has nothing to check out.
void check_out_within_cap(const StoreSettings& store, const fs::path& repo, const std::string& git,
                          const CloneBounds& bounds, const RunWatch& watch, const LineCallback& on_line) {
    // In an empty repository HEAD names no commit, so rev-parse exits non-zero and there is
    // nothing to do. A timeout is a ProcessTimeoutError, which is no ProcessError, and passes on
    // to the caller.
    try {
        run_git_quiet({"git", "-C", repo.string(), "rev-parse", "-q", "--verify", "HEAD"}, git, 30);
    } catch (const ProcessError&) {
        return;
    }
    bool left_out = false;
    // With --missing=print, rev-list lists an object absent from the clone with a leading "?" in
    // place of failing. One such line is enough, and the flag stays set once raised.
    run_git(
        store, {"git", "-C", repo.string(), "rev-list", "--objects", "--no-object-names", "--missing=print", "HEAD"},
        {}, [&](const std::string& line) { left_out = left_out || line.starts_with("?"); }, git, watch);
    // Refused before the checkout, because git would fetch the absent files from the server during
    // it and undo what the size filter held back.
    if (left_out) throw CloneRefused(oversize_file_message(bounds.cap_mb));
    run_git(store, {"git", "-C", repo.string(), "checkout", "-q"}, {}, on_line, git, watch);
}

std::string now_folder_name(const fs::path& dest) {
    return dest.filename().string();
}

} // namespace

void set_tool_installers(ToolInstallers installers) {
    std::lock_guard lock(settings_mutex);
    tools_slot() = std::move(installers);
}

ToolInstallers tool_installers() {
    std::lock_guard lock(settings_mutex);
    return tools_slot();
}

bool has_tool_installers() {
    std::lock_guard lock(settings_mutex);
    return tools_slot().browser && tools_slot().blender;
}

void set_high_risk_confirm(HighRiskConfirm confirm) {
    std::lock_guard lock(settings_mutex);
    confirm_slot() = std::move(confirm);
}

// Read from the settings file at each call, so a changed cap holds from the next download. A
// missing or unreadable file, broken JSON or a value that is not a positive number gives the
// default.
double max_skill_size_mb() {
    auto bytes = pavo_base::read_file_bytes(pavo_data::PavoDataPaths::defaults().settings / "skill_store.json");
    if (!bytes) return DEFAULT_MAX_SKILL_SIZE_MB;
    auto parsed = pavo_base::parse_json(*bytes, {.skip_bom = true});
    if (!parsed || !parsed->is_dict()) return DEFAULT_MAX_SKILL_SIZE_MB;
    const Value v = parsed->get("max_skill_size_mb");
    // A boolean is refused explicitly, and the negated comparison also turns away NaN, which a
    // test for "<= 0" would let through.
    if (!v.is_number() || v.is_bool() || !(v.as_double() > 0)) return DEFAULT_MAX_SKILL_SIZE_MB;
    return v.as_double();
}

// A rating other than "low" or "high", a missing one included, reads as medium. Rating "high" with
// risks "a" and "b" gives "安全扫描：高风险（a、b）".
std::string security_verdict_text(const Dict& security) {
    const std::string rating = pavo_base::text_form(security.get("rating"));
    if (rating == "low") return "安全扫描：低风险";
    std::string risks;
    const Value list = security.get("risks");
    if (list.is_list())
        for (const Value& r : list.as_list()) risks += (risks.empty() ? "" : "、") + pavo_base::text_form(r);
    const std::string level = rating == "high" ? "高风险" : "中风险";
    return "安全扫描：" + level + (risks.empty() ? "" : "（" + risks + "）");
}

// An empty optional means the tree may be installed; a value is the refusal to hand back. Size is
// tested first, so an oversized tree is neither scanned nor put to the user. A high rating is
// declined when no confirm callback is set.
std::optional<DownloadResult> vet_skill_tree(const fs::path& src, const Dict& skill, const LineCallback& on_line) {
    const double cap_mb = max_skill_size_mb();
    const auto cap = static_cast<std::uintmax_t>(cap_mb * 1048576.0);
    const std::uintmax_t size = tree_bytes(src, cap);
    if (size > cap) return DownloadResult{false, oversize_message(static_cast<double>(size) / 1048576.0, cap_mb)};
    const Dict security = pavo_runtime::skills::static_security_scan(src);
    if (on_line) on_line(security_verdict_text(security));
    if (pavo_base::text_form(security.get("rating")) != "high") return std::nullopt;
    HighRiskConfirm confirm;
    {
        std::lock_guard lock(settings_mutex);
        confirm = confirm_slot();
    }
    if (confirm && confirm(skill, security)) return std::nullopt;
    return DownloadResult{false, HIGH_RISK_DECLINED};
}

// ---- digest -----------------------------------------------------------------------

std::string skill_tree_digest(const fs::path& root) {
    // SHA-256 over path, NUL, contents, NUL for each file, in the order iter_skill_files gives. A
    // file "a" holding "b" feeds the bytes a 0 b 0, so a rename changes the digest just as an edit
    // does. Changing order, separators or path form would make the digests in existing source
    // records stop matching.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    const char nul = 0;
    std::vector<char> buffer(DIGEST_CHUNK);
    for (const auto& [rel, full] : iter_skill_files(root)) {
        EVP_DigestUpdate(ctx.get(), rel.data(), rel.size());
        EVP_DigestUpdate(ctx.get(), &nul, 1);
        // The file system's own error ends the digest: "Permission denied" for
        // a file the user may not read. No FIFO or device holds up the walk.
        const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw fs::filesystem_error("cannot read skill file", full, std::error_code(errno, std::system_category()));
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Taken before close, which may overwrite errno.
                const std::error_code error(errno, std::system_category());
                ::close(fd);
                throw fs::filesystem_error("cannot read skill file", full, error);
            }
            if (n == 0) break;
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        EVP_DigestUpdate(ctx.get(), &nul, 1);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return pavo_base::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// ---- tree installation -----------------------------------------------------------

void copy_tree_contents(const fs::path& src, const fs::path& dest) {
    fs::create_directories(dest.parent_path());
    if (fs::exists(fs::symlink_status(dest))) throw pavo_base::RuntimeError("已存在：" + now_folder_name(dest));
    install_staged(dest, [&](const fs::path& staging) { copy_skill_tree(src, staging, skipped_name); });
}

// The update counterpart of copy_tree_contents, which refuses an existing dest. The adapter is
// written into the staging folder along with the files, so SKILL.md comes into place together with
// the rest and not a moment later.
void replace_skill_tree(const fs::path& src, const fs::path& dest, const Dict& skill) {
    fs::create_directories(dest.parent_path());
    // A backup left by an interrupted update of an earlier version is not restored.
    std::error_code ec;
    fs::remove_all(dest.parent_path() / (dest.filename().string() + ".pavo-update-backup"), ec);
    install_staged(dest, [&](const fs::path& staging) {
        copy_skill_tree(src, staging, skipped_name);
        write_skill_adapter(staging, skill);
    });
}

// A SKILL.md the repository brought along wins, even as a dangling link, and a skill without a
// skill_adapter dictionary gets none written. So this must run after the files are copied.
void write_skill_adapter(const fs::path& dest, const Dict& skill) {
    if (fs::exists(fs::symlink_status(dest / "SKILL.md"))) return;
    const Value adapter_value = skill.get("skill_adapter");
    if (!adapter_value.is_dict()) return;
    const Dict& adapter = adapter_value.as_dict();
    std::string name =
        norm(Value(first_nonempty({adapter.get("name"), skill.get("codex_skill"), skill.get("id")}, "")));
    if (name.empty()) name = "downloaded-skill";
    const std::string description = std::string(pavo_base::strip(
        first_nonempty({adapter.get("description"), skill.get("description")}, "Downloaded skill bundle.")));
    const std::string body = std::string(pavo_base::strip(
        first_nonempty({adapter.get("body")}, "# " + name + "\n\nFollow the downloaded project's README.")));
    // The description is written as a JSON string, which YAML reads as a quoted scalar, so a
    // colon, quote or line break in it does not break the front matter.
    const std::string text =
        "---\nname: " + name + "\ndescription: " + pavo_base::to_json(Value(description)) + "\n---\n\n" + body + "\n";
    write_text_file(dest / "SKILL.md", text);
}

// ---- GitHub addresses --------------------------------------------------------------

bool is_github_url(const StoreSettings& store, const std::string& url) {
    const auto parts = split_url(url);
    if (!parts) return false;
    const std::string host = pavo_base::lower(store.github.host);
    return parts->netloc == host || parts->netloc.ends_with("." + host);
}

// Splits an address into clone address, branch and sub-folder. The path
// "/own/repo.git/tree/main/a/b" gives own/repo, branch "main" and subpath "a/b"; "/own/repo"
// leaves both unset, and git takes the default branch. Branch and subpath are set together, from
// at least five segments, and the branch is one segment long.
GithubPlan github_plan(const StoreSettings& store, const std::string& url) {
    const auto parts = split_url(pavo_base::strip(url));
    const std::string host = pavo_base::lower(store.github.host);
    if (!parts || (parts->scheme != "https" && parts->scheme != "http") || !parts->netloc.ends_with(host))
        throw pavo_base::ArgumentError(NOT_GITHUB);
    std::vector<std::string> segments;
    std::string_view path = parts->path;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (!segment.empty()) segments.emplace_back(segment);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (segments.size() < 2) throw pavo_base::ArgumentError(NOT_GITHUB);
    const std::string owner = segments[0];
    std::string repo = segments[1];
    // A segment of just ".git" becomes empty here and is refused below.
    if (repo.ends_with(".git")) repo.resize(repo.size() - 4);
    GithubPlan plan;
    if (segments.size() >= 5 && segments[2] == "tree") {
        plan.branch = segments[3];
        for (std::size_t i = 4; i < segments.size(); ++i) {
            if (i > 4) plan.subpath += '/';
            plan.subpath += segments[i];
        }
    }
    // Names from an address go to git as arguments and paths: none may read as
    // an option or climb out of the clone.
    auto refused = [](const std::string& s) { return s.starts_with("-"); };
    if (refused(owner) || refused(repo) || owner == "." || owner == ".." || repo.empty() || repo == "." ||
        repo == ".." || (plan.branch && refused(*plan.branch)))
        throw pavo_base::ArgumentError(NOT_GITHUB);
    // Covers the segments from the fifth on, whether or not the third is "tree". A ".." among them
    // could lead the subpath out of the clone.
    for (std::size_t i = 4; i < segments.size(); ++i)
        if (segments[i] == "." || segments[i] == ".." || refused(segments[i]))
            throw pavo_base::ArgumentError(NOT_GITHUB);
    // Built anew from the checked names, so scheme, host, query and any login in the given address
    // are not carried over.
    plan.clone_url = store.github.clone_base + owner + "/" + repo + ".git";
    return plan;
}

// ---- provenance -------------------------------------------------------------------

fs::path skill_source_meta_path(const fs::path& dest) {
    return dest / SKILL_SOURCE_META;
}

// A missing file, broken JSON and a top level that is not an object all give an empty dictionary,
// so an absent record and an unusable one look alike to the caller.
Dict read_skill_source_meta(const fs::path& dest) {
    auto bytes = pavo_base::read_file_bytes(skill_source_meta_path(dest));
    if (!bytes) return Dict();
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict()) return Dict();
    return parsed->as_dict();
}

void write_skill_source_meta(const fs::path& dest, const Dict& skill, const std::string& clone_url,
                             const std::optional<std::string>& branch, const std::string& subpath,
                             const std::string& source_commit, const std::string& source_tree_sha256) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Dict meta{{"schema_version", 1},
                    {"source_url", skill_url(skill)},
                    {"clone_url", clone_url},
                    {"branch", branch.value_or("")},
                    {"subpath", subpath},
                    {"source_commit", std::string(pavo_base::strip(source_commit))},
                    {"source_tree_sha256", std::string(pavo_base::strip(source_tree_sha256))},
                    {"recorded_at", now}};
    write_text_file(skill_source_meta_path(dest), pavo_base::to_json(meta, pavo_base::kJsonIndent2));
}

// ---- downloads ------------------------------------------------------------------

DownloadResult download_skill_from_git(const StoreSettings& store, const Dict& skill, const LineCallback& on_line,
                                       bool update, const RunWatch& stop) {
    const std::string url = skill_url(skill);
    if (url.empty()) return {false, "没有绑定 GitHub 地址"};
    const std::string git = ensure_git_exe(store, on_line);
    const GithubPlan plan = github_plan(store, url);
    const fs::path dest = skill_dest(store, skill);
    // Anything at the destination, a dangling link included, counts as installed unless this is an
    // update. The answer is then a success and nothing is cloned.
    if (fs::exists(fs::symlink_status(dest)) && !update) return {true, "已安装：" + dest.filename().string()};

    // src stays inside this folder, so it has to live until the digest near the end has been
    // taken.
    const pavo_base::TemporaryFolder folder("pavo-skill-");
    const fs::path& temp = folder.path();
    const fs::path repo = temp / "repo";
    fs::path src = repo;
    // The clone is held to the skill's bounds while git writes it: past one
    // git's group is ended and the partial clone goes with the temporary folder.
    const CloneBounds bounds = CloneBounds::for_cap(max_skill_size_mb());
    CloneWatch watch(repo, bounds);
    const RunWatch watching = both_watches(stop, [&watch] { watch(); });
    // Runs one git command under the stop and the clone's watch. stop is asked before the start
    // too, so a stop between two commands prevents the second from being launched. Each output
    // line goes to the watch before the caller's callback.
    auto git_watched = [&](std::vector<std::string> cmd) {
        if (stop) stop();
        watch.git_step(std::move(cmd), [&](const auto& command, const auto& env, const RunWatch& step_watch) {
            run_git(
                store, command, {},
                [&](const std::string& line) {
                    watch.note(line);
                    if (on_line) on_line(line);
                },
                git, both_watches(stop, step_watch), env);
        });
    };
    try {
        if (!plan.subpath.empty()) {
            // For a sub-folder the clone first brings commits and trees, with file contents just
            // for the top level that --sparse checks out. The sparse-checkout step then fetches
            // the chosen folder, so a small skill in a large repository stays a small download.
            std::vector<std::string> cmd{"git", "clone", "--depth", "1", "--filter=blob:none", "--sparse"};
            if (plan.branch) cmd.insert(cmd.end(), {"--branch", *plan.branch});
            cmd.insert(cmd.end(), {"--", plan.clone_url, repo.string()});
            if (on_line) on_line("Connecting to GitHub ...");
            git_watched(cmd);
            if (on_line) on_line("Downloading selected Skill folder ...");
            git_watched({"git", "-C", repo.string(), "sparse-checkout", "set", "--", plan.subpath});
        } else {
            // A file over the size cap is left on the server (where it can
            // filter), and the checkout follows only when none was left out.
            std::vector<std::string> cmd{
                "git",          "clone", "--depth", "1", "--filter=blob:limit=" + std::to_string(bounds.tree_bytes + 1),
                "--no-checkout"};
            // The limit above is one byte over the bound because git leaves out files of at least
            // the given size: with a bound of 100, a limit of 101 still brings a file of exactly
            // 100 bytes.
            if (plan.branch) cmd.insert(cmd.end(), {"--branch", *plan.branch});
            cmd.insert(cmd.end(), {"--", plan.clone_url, repo.string()});
            if (on_line) on_line("Cloning Skill repository ...");
            git_watched(cmd);
            check_out_within_cap(store, repo, git, bounds, watching, on_line);
            // The watch runs while git does, so this last call covers what was written after its
            // final tick.
            watch.check_now();
        }
    } catch (const CloneRefused& e) {
        return {false, e.what()};
    }
    if (!plan.subpath.empty()) {
        src = repo / plan.subpath;
        std::error_code ec;
        // Resolves links and fails when the folder does not exist, so a mistyped sub-folder ends
        // in the message below.
        const fs::path real = fs::canonical(src, ec);
        if (ec || !fs::is_directory(real)) throw pavo_base::NotFoundError("仓库中找不到目录：" + plan.subpath);
        // A sub-folder that is a link out of the clone would install what it points to.
        if (!pavo_runtime::skills::strictly_inside(real, fs::canonical(repo)))
            throw pavo_base::ArgumentError("仓库中找不到目录：" + plan.subpath);
    }
    // Judged before dest is touched, so a refused update leaves the installed version as it was.
    if (auto refused = vet_skill_tree(src, skill, on_line)) return *refused;
    if (on_line) on_line("Installing to the Pavo user skill directory ...");
    if (update) {
        replace_skill_tree(src, dest, skill);
    } else {
        copy_tree_contents(src, dest);
        write_skill_adapter(dest, skill);
    }
    try {
        std::string head = run_git_quiet({"git", "-C", repo.string(), "rev-parse", "HEAD"}, git, 30);
        // Standard error is merged in, so warnings may come before the commit, and the last line
        // is the one kept: "warning: x", then "abc", gives "abc".
        if (const size_t nl = head.rfind('\n'); nl != std::string::npos) head = head.substr(nl + 1);
        const std::string commit = pavo_base::lower(pavo_base::strip(head));
        // Taken from the clone and not from dest, so an added SKILL.md adapter does not enter it.
        const std::string tree = skill_tree_digest(src);
        // Without a full 40-digit commit no record is written, and the skill still counts as
        // installed.
        if (commit.size() == 40 && commit.find_first_not_of("0123456789abcdef") == std::string::npos)
            write_skill_source_meta(dest, skill, plan.clone_url, plan.branch, plan.subpath, commit, tree);
    } catch (const std::exception& caught) {
        // The skill is installed; only its update check lacks the record.
        pavo_base::drop_error(caught, "an installed skill without its source record is whole");
    }
    return {true, (update ? "更新完成：" : "下载完成：") + dest.filename().string()};
}

} // namespace pavo_runtime::skills
