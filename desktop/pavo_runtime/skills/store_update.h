// Whether an installed GitHub skill has an update upstream, by the cheapest
// road that settles it: the remote head against the provenance file, else a
// shallow snapshot's tree digest against the recorded one, else the upstream
// files against the installed copy. At most the provenance file is rewritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/store_git.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_runtime::skills {

inline constexpr double SKILL_UPDATE_CHECK_TTL_SECONDS = 900;

// {"available", "checkable", "remote_commit", "local_commit", "reason"}; the
// reasons: not-github, not-installed, same-commit, same-tree-new-commit,
// tree-changed, legacy-baseline-matched, legacy-content-differs. Failures throw.
// `stop` is called at every wake-up of its git runs; what it throws ends the
// check.
pavo_base::Dict check_github_skill_update(const StoreSettings& store, const pavo_base::Dict& skill,
                                          const RunWatch& stop = {});
// norm(skill key) + "|" + the catalog URL, trimmed and lower-cased.
std::string skill_update_cache_key(const pavo_base::Dict& skill);
// The first commit (40 hex digits, lower-cased) `git ls-remote` lists.
std::optional<std::string> first_listed_commit(const std::string& output);
std::string remote_head_commit(const std::string& clone_url, const std::optional<std::string>& branch,
                               const std::string& git_exe, const RunWatch& stop = {});
bool remote_files_match_local(const std::filesystem::path& remote_root, const std::filesystem::path& local_root);

} // namespace pavo_runtime::skills
