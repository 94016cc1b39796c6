// The skill store's installs: the skill tree digest, placing a downloaded tree
// into its install folder (a complete copy swapped in, never a half one), the
// generated SKILL.md of reviewed tool bundles, the GitHub address plan, the
// provenance file ".pavo-source.json", and the download of one skill from its
// Git repository (whole, or one sub-folder through a blob-less sparse clone).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/clone_watch.h"
#include "pavo_runtime/skills/store_git.h"

namespace pavo_runtime::skills {

// (ok, message): the message a fixed Chinese text, some with the folder's name.
using DownloadResult = std::pair<bool, std::string>;

// The installers of the two tool skills (the agent browser, the Blender MCP
// tools), set by their modules; each takes the progress callback and throws
// on failure.
struct ToolInstallers {
    std::function<void(const LineCallback&)> browser;
    std::function<void(const LineCallback&)> blender;
};
void set_tool_installers(ToolInstallers installers);
// The installers set, as they are now.
ToolInstallers tool_installers();
bool has_tool_installers();

// The checks a downloaded skill passes before anything is installed: its size
// (without .git) against the cap, then the static security scan. The cap is
// "max_skill_size_mb" of <data dir>/settings/skill_store.json, 200 when the
// file or the member is missing or not a positive number.
inline constexpr double DEFAULT_MAX_SKILL_SIZE_MB = 200;
double max_skill_size_mb();
// Asked on the download's thread when the scan rates a skill "high", with the
// skill and the scan record; true installs it. Without one a "high" skill is
// not installed. The skills page sets it to ask the user.
using HighRiskConfirm = std::function<bool(const pavo_base::Dict& skill, const pavo_base::Dict& security)>;
void set_high_risk_confirm(HighRiskConfirm confirm);
// The outcome texts of the checks.
inline constexpr const char* HIGH_RISK_DECLINED = "已取消安装：安全扫描评级为高风险";
// "安全扫描：低风险" / "中风险" / "高风险（<risks>）".
std::string security_verdict_text(const pavo_base::Dict& security);
// Runs both checks on the folder about to be installed: an unset result lets
// the install go on (the verdict went to `on_line`), a result stops it.
std::optional<DownloadResult> vet_skill_tree(const std::filesystem::path& src, const pavo_base::Dict& skill,
                                             const LineCallback& on_line);

// 64 hex digits: SHA-256 over (relative path, NUL, content, NUL) of every skill file.
std::string skill_tree_digest(const std::filesystem::path& root);

// First install: "已存在：<name>" when `dest` exists; otherwise the tree
// (without .git, .github, __pycache__, .DS_Store) is copied into a staging
// sibling and renamed into place, so a failed copy leaves nothing installed.
void copy_tree_contents(const std::filesystem::path& src, const std::filesystem::path& dest);
// Update: the new tree with its adapter is completed beside `dest` and then
// takes its place; a failure keeps the previous install folder.
void replace_skill_tree(const std::filesystem::path& src, const std::filesystem::path& dest,
                        const pavo_base::Dict& skill);
void write_skill_adapter(const std::filesystem::path& dest, const pavo_base::Dict& skill);

struct GithubPlan {
    std::string clone_url;
    std::optional<std::string> branch;
    std::string subpath; // "" for the whole repository
};
bool is_github_url(const StoreSettings& store, const std::string& url);
// ArgumentError "不是可自动克隆的 GitHub 地址"; also for a branch that starts
// with "-" and a sub-path with "." or ".." segments.
GithubPlan github_plan(const StoreSettings& store, const std::string& url);

std::filesystem::path skill_source_meta_path(const std::filesystem::path& dest);
pavo_base::Dict read_skill_source_meta(const std::filesystem::path& dest);
void write_skill_source_meta(const std::filesystem::path& dest, const pavo_base::Dict& skill,
                             const std::string& clone_url, const std::optional<std::string>& branch,
                             const std::string& subpath, const std::string& source_commit,
                             const std::string& source_tree_sha256);

// `stop` is called at every wake-up of the git runs (and before each step);
// what it throws ends the download, its git children with it.
DownloadResult download_skill_from_git(const StoreSettings& store, const pavo_base::Dict& skill,
                                       const LineCallback& on_line = {}, bool update = false,
                                       const RunWatch& stop = {});

} // namespace pavo_runtime::skills
