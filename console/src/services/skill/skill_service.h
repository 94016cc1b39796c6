// Skills: folders holding a SKILL.md that coding agents load. brindle keeps one
// master copy of every installed skill in its own skills folder and places a
// link or a copy of it into the skills folder of each tool it is enabled for.
//
//   skill_store.cpp      records in brindle.db, repositories, identifier lookup
//   skill_folders.cpp    folder locations, placing into and removing from tools
//   skill_migration.cpp  filling the master folder from the tools' folders once
//   skill_discovery.cpp  repository archives, SKILL.md walking and front matter
//   skill_install.cpp    listing what the repositories offer, install, uninstall
//   skill_unmanaged.cpp  finding skills brindle does not know, importing them
//
// Every operation returns its result or a CoreError; nothing is kept between
// calls. Callers run skill operations one after another (load-modify-save).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/skill.h"
#include "error/errors.h"
#include "services/web_request/text.h"

namespace brindle::app_state {
struct Services;
}

namespace brindle::services::skill {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

// ---- Store ----
Result<core::SkillsIndex> load_skill_store();
Status save_skill_store(const core::SkillsIndex& store);
Result<std::vector<core::SkillRepo>> list_repos();
Status add_repo(core::SkillRepo repo);
Status remove_repo(std::string_view owner, std::string_view name);
Result<std::vector<core::InstalledSkill>> list_installed_sorted();
std::optional<std::string> resolve_installed_key(const core::SkillsIndex& store, std::string_view identifier);

// ---- Folders and placement ----
Result<fs::path> ssot_dir();
Result<fs::path> app_skills_dir(core::AppType app);
bool is_symlink(const fs::path& path);
Status remove_path(const fs::path& path);
Status create_dir_symlink(const fs::path& source, const fs::path& target);
Status sync_skill_to_app(std::string_view directory, core::AppType app, core::SkillSyncMethod method);
Status remove_from_app(std::string_view directory, core::AppType app);
Status sync_app(const core::SkillsIndex& store, core::AppType app);
Status sync_skills(std::optional<core::AppType> app);
Status sync_to_app_best_effort();
Status set_skill_app_enabled(std::string_view identifier, core::AppType app, bool enabled);
Result<bool> set_skill_apps(std::string_view identifier, const core::SkillApps& apps);

// The tools a skill can be placed into, in the order they are walked.
inline constexpr core::AppType kSkillApps[] = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini,
                                               core::AppType::OpenCode, core::AppType::Hermes};
bool app_flag(const core::SkillApps& apps, core::AppType app);
void set_app_flag(core::SkillApps& apps, core::AppType app, bool on);
core::SkillApps only_app(core::AppType app);
// Flags of the names that are tools other than openclaw; other names dropped.
core::SkillApps apps_from_names(const std::vector<std::string>& names);

// ---- Single-source migration ----
Result<std::size_t> migrate_ssot_if_pending(core::SkillsIndex& store);

// ---- Structured skill errors ----
// {"code":..,"context":{..},"suggestion":..} as the whole message of the error.
core::CoreError skill_error(std::string_view code, const std::vector<std::pair<std::string, std::string>>& context,
                            std::string_view suggestion);

// ---- HTTP client and repository discovery ----
struct HttpClient {
    std::string user_agent = "brindle";
    std::chrono::milliseconds timeout{10000}; // per request
    std::string repo_host;                    // web origin of the repository host, no trailing "/"
};
// The repository host is https://github.com; a development build takes the test
// switch BRINDLE_SKILL_REPO_HOST in its place (https, or http to loopback only).
Result<HttpClient> build_http_client();

struct DiscoverableSkill {
    std::string key, name, description, directory;
    std::string repo_owner, repo_name, repo_branch;
    std::optional<std::string> readme_url;
};

struct DiscoveredSkill {
    std::string key, name, description, directory;
    std::optional<std::string> readme_url, repo_owner, repo_name, repo_branch;
    bool installed = false;
};

struct SkillMetadata {
    std::optional<std::string> name;
    std::optional<std::string> description;
};

struct SkillLockOrigin {
    std::string owner;
    std::string repo;
    std::optional<std::string> skill_path;
    std::optional<std::string> branch;
};

namespace discovery {
// The time one repository download and extraction may take.
inline constexpr std::chrono::seconds kDownloadTimeout{60};
// The largest repository archive downloaded (it is unpacked from memory).
inline constexpr std::uint64_t kMaxRepoArchiveBytes = 256ull * 1024 * 1024;

Result<fs::path> download_repo_archive(const HttpClient& client, const core::SkillRepo& repo);
Result<std::vector<DiscoverableSkill>> fetch_repo_skills(const HttpClient& client, const core::SkillRepo& repo);
Result<std::vector<fs::path>> find_skill_dirs(const fs::path& root);
Result<std::optional<fs::path>> find_skill_dir_by_name(const fs::path& root, std::string_view name);
// SKILL.md files larger than this are not read: their folder name stands for
// the skill's name, and no description is shown.
inline constexpr std::uintmax_t kSkillMdLimit = 1u << 20;
// The front matter's name and description; a file over kSkillMdLimit gives
// neither and is noted (see take_skipped_skill_files).
Result<SkillMetadata> parse_skill_metadata(const fs::path& skill_md);
// The SKILL.md files skipped for their size since the last call, each once.
std::vector<fs::path> take_skipped_skill_files();
std::pair<std::string, std::optional<std::string>> read_skill_name_and_description(const fs::path& skill_md,
                                                                                   std::string_view fallback);
Status merge_local_skills(std::vector<DiscoveredSkill>& listing,
                          const json::OrderedMap<core::InstalledSkill>& installed);
void dedupe_discovered_skills(std::vector<DiscoveredSkill>& list);
void dedupe_discoverable_skills(std::vector<DiscoverableSkill>& list);
// Copies a folder tree. Links are followed only while they stay inside the
// source tree; a link leading out of it, or back into a folder already being
// copied, is left out.
Status copy_dir_recursive(const fs::path& source, const fs::path& target);
// The sub-folders of `dir` whose names do not start with ".", in the file
// system's order: where a skill folder can stand. A folder that cannot be read
// gives none, and the listing ends at an entry that cannot be read.
std::vector<fs::path> visible_subfolders(const fs::path& dir);
// Unpacks the entries below the archive's top folder into `target`. Entries
// that would land outside `target` and link entries are left out.
Status extract_top_folder(const std::string& zip_bytes, const fs::path& target);
} // namespace discovery

std::map<std::string, SkillLockOrigin> collect_lock_origins(const json::OrderedMap<core::AgentsLockSkill>& skills);
std::optional<std::string> non_blank(const std::optional<std::string>& text);
using web_request::text::unicode_lower;

// ---- Listing, install, uninstall ----
std::vector<DiscoverableSkill> fetch_all_repos(const HttpClient& client, const std::vector<core::SkillRepo>& repos);
Result<std::vector<DiscoveredSkill>> discover_available_skills(const HttpClient& client);
Result<core::InstalledSkill> install_skill(const HttpClient& client, std::string_view spec, core::AppType app);
Status uninstall_skill(std::string_view identifier);

// ---- Unmanaged skills ----
struct UnmanagedSkill {
    std::string directory;
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> found_in;
    std::string path;
};
struct SkillImportRequest {
    std::string directory;
    core::SkillApps apps;
};
Result<std::vector<UnmanagedSkill>> scan_unmanaged_skills();
Result<std::vector<core::InstalledSkill>> import_unmanaged_skills(const std::vector<SkillImportRequest>& requests);
// Scans, then imports each named folder for the tools it was found in.
Result<std::vector<core::InstalledSkill>> import_unmanaged_skills_found(const std::vector<std::string>& directories);

} // namespace brindle::services::skill
