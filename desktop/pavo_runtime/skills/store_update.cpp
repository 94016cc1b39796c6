/*
 * Decides whether an installed GitHub skill differs from its upstream, going from the cheapest
 * evidence to the dearest. A check first asks the remote for its head commit and stops if the
 * provenance file of the install folder already records that commit for the same source. Otherwise
 * it clones a snapshot into a temporary folder and compares tree digests, or single files when no
 * usable digest is recorded. Equal content makes it rewrite the provenance file with the new
 * commit; the skill's own files are only read here. Git and lookup failures leave as exceptions,
 * while a skill that cannot be checked gets a result with a reason.
 */
#include "pavo_runtime/skills/store_update.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <fstream>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/clone_watch.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_git.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/tree_copy.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_runtime::skills {
namespace {

constexpr std::size_t CHUNK = 262144;

bool is_hex40(const std::string& s, bool any_case) {
    if (s.size() != 40) return false;
    for (char c : s) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower_hex = c >= 'a' && c <= 'f';
        const bool upper_hex = c >= 'A' && c <= 'F';
        if (!(digit || lower_hex || (any_case && upper_hex))) return false;
    }
    return true;
}

// Returns the raw digest bytes, 32 for SHA-256, not hex text, so the value suits comparison but
// not display or JSON.
std::string file_sha256(const fs::path& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read skill file", path, std::make_error_code(std::errc::io_error));
    std::vector<char> buffer(CHUNK);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and ends the loop, yet its bytes still count: a
        // file of 300000 bytes is hashed as 262144 and then 37856.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Carries no commit members, so callers must look at "checkable" before reading them.
Dict not_checkable(const char* reason) {
    return Dict{{"available", false}, {"checkable", false}, {"reason", reason}};
}

Dict result(bool available, const std::string& remote, const std::string& local, const char* reason) {
    return Dict{{"available", available},
                {"checkable", true},
                {"remote_commit", remote},
                {"local_commit", local},
                {"reason", reason}};
}

// `root` is the temporary folder to delete, `src` the skill's folder inside it: the clone itself,
// or the sub-path within the clone.
struct Snapshot {
    std::string commit, digest;
    fs::path root, src;
    GithubPlan plan;
};

// Deletes the folder on every way out, exceptions included, and ignores deletion errors because a
// destructor must not throw. An empty path disarms it.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Clones the skill and returns its commit and digest with the files still on disk. On success the
// caller owns `root` and must delete it; on a throw it is already gone.
Snapshot snapshot_remote_skill(const StoreSettings& store, const Dict& skill, const std::string& git,
                               const RunWatch& stop) {
    Snapshot snap;
    snap.plan = github_plan(store, skill_url(skill));
    std::string pattern = (fs::temp_directory_path() / "pavo-skill-check-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw fs::filesystem_error("cannot create a temporary folder", pattern,
                                   std::error_code(errno, std::generic_category()));
    // mkdtemp has replaced the X's in place, so `pattern` now holds the name of the folder it
    // created.
    snap.root = pattern;
    RemoveOnExit guard{snap.root};
    const fs::path repo = snap.root / "repo";
    // The upstream copy is held to the bounds of a download.
    CloneWatch watch(repo, CloneBounds::for_cap(max_skill_size_mb()));
    // Each step runs under both the caller's stop and the clone's bounds, so either can end it.
    auto quiet = [&](std::vector<std::string> cmd) {
        watch.git_step(std::move(cmd), [&](const auto& command, const auto& env, const RunWatch& step_watch) {
            run_git_quiet(command, git, SKILL_UPDATE_GIT_TIMEOUT_SECONDS, both_watches(stop, step_watch), env);
        });
    };
    std::vector<std::string> cmd{"git", "clone", "--depth", "1"};
    // With a sub-path the clone leaves out file contents and checks out sparsely; the
    // sparse-checkout step below then brings in that folder.
    if (!snap.plan.subpath.empty()) cmd.insert(cmd.end(), {"--filter=blob:none", "--sparse"});
    if (snap.plan.branch && !snap.plan.branch->empty()) cmd.insert(cmd.end(), {"--branch", *snap.plan.branch});
    // The "--" ends the options, so a URL starting with "-" cannot be read as one.
    cmd.insert(cmd.end(), {"--", snap.plan.clone_url, repo.string()});
    quiet(cmd);
    snap.src = repo;
    if (!snap.plan.subpath.empty()) {
        quiet({"git", "-C", repo.string(), "sparse-checkout", "set", "--", snap.plan.subpath});
        snap.src = repo / snap.plan.subpath;
    }
    std::error_code ec;
    // Resolving links first means a sub-path that is a symlink leading out of the clone is
    // refused, just like a missing one.
    const fs::path real = fs::canonical(snap.src, ec);
    if (ec || !fs::is_directory(real) ||
        (!snap.plan.subpath.empty() && !pavo_runtime::skills::strictly_inside(real, fs::canonical(repo))))
        throw pavo_base::NotFoundError("仓库中找不到 Skill 目录：" +
                                       (snap.plan.subpath.empty() ? std::string("/") : snap.plan.subpath));
    std::string head = run_git_quiet({"git", "-C", repo.string(), "rev-parse", "HEAD"}, git, 30, stop);
    if (const size_t nl = head.rfind('\n'); nl != std::string::npos) head = head.substr(nl + 1);
    snap.commit = pavo_base::lower(pavo_base::strip(head));
    if (!is_hex40(snap.commit, false)) throw pavo_base::RuntimeError("无法读取 GitHub commit");
    snap.digest = skill_tree_digest(snap.src);
    // Hands the folder over to the caller; without this the guard would delete it before `src`
    // could be read.
    guard.path.clear();
    return snap;
}

} // namespace

std::string skill_update_cache_key(const Dict& skill) {
    return norm(Value(skill_key(skill))) + "|" + pavo_base::lower(skill_url(skill));
}

// Lines whose first field is not a full hash are skipped, so a warning printed before "<40 hex
// digits> HEAD" does no harm.
std::optional<std::string> first_listed_commit(const std::string& output) {
    for (std::string_view line : pavo_base::splitlines(output)) {
        const auto fields = pavo_base::split_whitespace(line);
        if (!fields.empty() && is_hex40(std::string(fields[0]), true)) return pavo_base::lower(fields[0]);
    }
    return std::nullopt;
}

std::string remote_head_commit(const std::string& clone_url, const std::optional<std::string>& branch,
                               const std::string& git_exe, const RunWatch& stop) {
    const auto first_commit = first_listed_commit;
    const std::string ref = branch && !branch->empty() ? "refs/heads/" + *branch : "HEAD";
    if (auto found = first_commit(run_git_quiet({"git", "ls-remote", "--", clone_url, ref}, git_exe, 45, stop)))
        return *found;
    // A name that is no branch, such as a tag, lists nothing under refs/heads, so the default head
    // answers instead.
    if (branch && !branch->empty())
        if (auto found = first_commit(run_git_quiet({"git", "ls-remote", "--", clone_url, "HEAD"}, git_exe, 45, stop)))
            return *found;
    throw pavo_base::RuntimeError("GitHub did not return a repository commit");
}

// Checks one direction only: every upstream file must exist locally with equal content, while
// extra local files, such as the provenance file, do not count as a difference. An empty upstream
// tree is no match.
bool remote_files_match_local(const fs::path& remote_root, const fs::path& local_root) {
    if (!fs::exists(local_root)) return false;
    const auto files = iter_skill_files(remote_root);
    if (files.empty()) return false;
    for (const auto& [rel, full] : files) {
        const fs::path local = local_root / rel;
        if (!fs::is_regular_file(local)) return false;
        if (file_sha256(full) != file_sha256(local)) return false;
    }
    return true;
}

Dict check_github_skill_update(const StoreSettings& store, const Dict& skill, const RunWatch& stop) {
    const std::string url = skill_url(skill);
    if (!is_github_url(store, url) || !is_local_skill(store, skill)) return not_checkable("not-github");
    const fs::path dest = skill_dest(store, skill);
    if (!fs::is_directory(dest)) return not_checkable("not-installed");
    const std::string git = ensure_git_exe(store);
    const GithubPlan plan = github_plan(store, url);
    const std::string head = remote_head_commit(plan.clone_url, plan.branch, git, stop);
    const Dict meta = read_skill_source_meta(dest);
    auto recorded = [&](std::string_view key, bool lower_case) {
        const std::string text = std::string(pavo_base::strip(pavo_base::text_form(meta.get(key))));
        return lower_case ? pavo_base::lower(text) : text;
    };
    const std::string recorded_commit = recorded("source_commit", true);
    const std::string recorded_tree = recorded("source_tree_sha256", true);
    // Trailing slashes are ignored, so "…/repo/" and "…/repo" are the same source. A record from
    // another source proves nothing about this one, hence its commit and digest are not used.
    const bool same_source = without_trailing_slashes(recorded("source_url", false)) ==
                             without_trailing_slashes(std::string(pavo_base::strip(url)));
    if (same_source && !recorded_commit.empty() && recorded_commit == head)
        return result(false, head, recorded_commit, "same-commit");

    // The remote may move between the two queries, so results from here on report the snapshot's
    // commit, the one its digest belongs to.
    const Snapshot snap = snapshot_remote_skill(store, skill, git, stop);
    RemoveOnExit guard{snap.root};
    auto rewrite = [&] {
        write_skill_source_meta(dest, skill, snap.plan.clone_url, snap.plan.branch, snap.plan.subpath, snap.commit,
                                snap.digest);
    };
    if (same_source && !recorded_tree.empty()) {
        // A commit that touches only files outside the skill's sub-folder changes the head but not
        // this digest. Recording the new commit lets the next check stop before cloning.
        if (snap.digest == recorded_tree) {
            rewrite();
            return result(false, snap.commit, snap.commit, "same-tree-new-commit");
        }
        return result(true, snap.commit, recorded_commit, "tree-changed");
    }
    // Reached without a recorded digest or with a changed source; a match creates the baseline
    // that later checks compare against.
    if (remote_files_match_local(snap.src, dest)) {
        rewrite();
        return result(false, snap.commit, snap.commit, "legacy-baseline-matched");
    }
    return result(true, snap.commit, recorded_commit, "legacy-content-differs");
}

} // namespace pavo_runtime::skills
