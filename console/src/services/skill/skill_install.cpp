// Listing what the enabled repositories offer, installing one offered skill
// for one tool, and uninstalling a skill from every tool.
#include <algorithm>
#include <ctime>
#include <optional>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "core/test_switch.h"
#include "database/dao/catalog.h"
#include "database/database.h"
#include "services/skill/skill_service.h"
#include "services/skill/skill_text.h"
#include "threads/threads.h"

namespace brindle::services::skill {

namespace {

std::string install_name(const std::string& directory) {
    fs::path p(directory);
    std::string last = p.filename().string();
    if (last.empty()) last = p.parent_path().filename().string();
    return last.empty() ? directory : last;
}

std::string repo_text(const std::optional<std::string>& owner, const std::optional<std::string>& name) {
    return owner.value_or("unknown") + "/" + name.value_or("unknown");
}

} // namespace

Result<HttpClient> build_http_client() {
    HttpClient c;
    // Skills are instructions the agents follow: the host is fixed in a packaged
    // build, and a test's stand-in is https or this machine's loopback.
    c.repo_host = core::test_service_address("BRINDLE_SKILL_REPO_HOST").value_or("https://github.com");
    return c;
}

std::vector<DiscoverableSkill> fetch_all_repos(const HttpClient& client, const std::vector<core::SkillRepo>& repos) {
    std::vector<const core::SkillRepo*> enabled;
    for (const auto& r : repos)
        if (r.enabled) enabled.push_back(&r);
    // One fetch a repository at once: each answers into its own slot, and the
    // handles join before the slots are read.
    std::vector<std::optional<Result<std::vector<DiscoverableSkill>>>> fetched(enabled.size());
    {
        std::vector<threads::Thread> jobs;
        jobs.reserve(enabled.size());
        for (std::size_t i = 0; i < enabled.size(); ++i)
            jobs.push_back(threads::start("skill-repo", [&client, &fetched, r = enabled[i], i] {
                fetched[i] = discovery::fetch_repo_skills(client, *r);
            }));
    }
    std::vector<DiscoverableSkill> all;
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        if (!fetched[i]) continue; // the body threw: threads::start logged it
        auto& got = *fetched[i];
        if (!got) {
            spdlog::warn("获取仓库 {}/{} 技能失败: {}", enabled[i]->owner, enabled[i]->name, got.error().to_string());
            continue;
        }
        for (auto& s : *got) all.push_back(std::move(s));
    }
    discovery::dedupe_discoverable_skills(all);
    sort_by_lower_name(all);
    return all;
}

Result<std::vector<DiscoveredSkill>> discover_available_skills(const HttpClient& client) {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    if (auto m = migrate_ssot_if_pending(*store); !m) return std::unexpected(m.error());
    auto offered = fetch_all_repos(client, store->repos);
    std::unordered_set<std::string> installed;
    for (const auto& [dir, skill] : store->skills) installed.insert(unicode_lower(dir));
    std::vector<DiscoveredSkill> list;
    for (auto& s : offered) {
        DiscoveredSkill d;
        d.installed = installed.contains(unicode_lower(s.directory));
        d.key = std::move(s.key);
        d.name = std::move(s.name);
        d.description = std::move(s.description);
        d.directory = std::move(s.directory);
        d.readme_url = std::move(s.readme_url);
        d.repo_owner = std::move(s.repo_owner);
        d.repo_name = std::move(s.repo_name);
        d.repo_branch = std::move(s.repo_branch);
        list.push_back(std::move(d));
    }
    if (auto st = discovery::merge_local_skills(list, store->skills); !st) return std::unexpected(st.error());
    discovery::dedupe_discovered_skills(list);
    sort_by_lower_name(list);
    return list;
}

Result<core::InstalledSkill> install_skill(const HttpClient& client, std::string_view spec_text, core::AppType app) {
    std::string spec = trimmed(spec_text);
    if (spec.empty())
        return std::unexpected(core::CoreError::invalid_input("Skill 不能为空").in_english("Skill cannot be empty"));
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    if (auto m = migrate_ssot_if_pending(*store); !m) return std::unexpected(m.error());
    auto offered = fetch_all_repos(client, store->repos);

    const DiscoverableSkill* chosen = nullptr;
    for (const auto& s : offered)
        if (s.key == spec) {
            chosen = &s;
            break;
        }
    if (!chosen) {
        std::vector<const DiscoverableSkill*> by_dir;
        for (const auto& s : offered)
            if (iequals_ascii(s.directory, spec)) by_dir.push_back(&s);
        if (by_dir.empty())
            return std::unexpected(core::CoreError::message("未找到可安装的 Skill: " + spec)
                                       .in_english("No installable skill found: " + spec));
        if (by_dir.size() > 1)
            return std::unexpected(
                core::CoreError::message("Skill 名称不唯一，请使用完整 key（owner/name:directory）: " + spec)
                    .in_english("Skill name is ambiguous; use the full key (owner/name:directory): " + spec));
        chosen = by_dir.front();
    }
    const std::string name = install_name(chosen->directory);

    if (core::InstalledSkill* existing = store->skills.find(name)) {
        bool same = (existing->repo_owner && existing->repo_name && *existing->repo_owner == chosen->repo_owner &&
                     *existing->repo_name == chosen->repo_name) ||
                    (!existing->repo_owner && !existing->repo_name && existing->id.rfind("local:", 0) != 0);
        if (!same)
            return std::unexpected(skill_error("SKILL_DIRECTORY_CONFLICT",
                                               {{"directory", name},
                                                {"existing_repo", repo_text(existing->repo_owner, existing->repo_name)},
                                                {"new_repo", chosen->repo_owner + "/" + chosen->repo_name}},
                                               "uninstallFirst"));
        set_app_flag(existing->apps, app, true);
        core::InstalledSkill updated = *existing;
        if (auto st = save_skill_store(*store); !st) return std::unexpected(st.error());
        if (auto st = sync_skill_to_app(name, app, store->sync_method); !st) return std::unexpected(st.error());
        return updated;
    }

    auto ssot = ssot_dir();
    if (!ssot) return std::unexpected(ssot.error());
    fs::path master = *ssot / name;
    std::error_code ec;
    if (!fs::exists(master, ec)) {
        core::SkillRepo repo{chosen->repo_owner, chosen->repo_name, chosen->repo_branch, true};
        auto tmp = discovery::download_repo_archive(client, repo);
        if (!tmp) return std::unexpected(tmp.error());
        auto found = discovery::find_skill_dir_by_name(*tmp, name);
        if (!found) {
            fs::remove_all(*tmp, ec);
            return std::unexpected(found.error());
        }
        if (!*found) {
            fs::remove_all(*tmp, ec);
            return std::unexpected(skill_error("SKILL_DIR_NOT_FOUND", {{"directory", name}}, "checkRepoUrl"));
        }
        if (!fs::exists(**found, ec)) {
            fs::remove_all(*tmp, ec);
            return std::unexpected(skill_error("SKILL_DIR_NOT_FOUND", {{"path", (*found)->string()}}, "checkRepoUrl"));
        }
        auto copied = discovery::copy_dir_recursive(**found, master);
        fs::remove_all(*tmp, ec);
        if (!copied) return std::unexpected(copied.error());
    }

    core::InstalledSkill rec;
    rec.id = chosen->key;
    rec.name = chosen->name;
    if (!trimmed(chosen->description).empty()) rec.description = chosen->description;
    rec.directory = name;
    rec.repo_owner = chosen->repo_owner;
    rec.repo_name = chosen->repo_name;
    rec.repo_branch = chosen->repo_branch;
    rec.readme_url = chosen->readme_url;
    rec.installed_at = static_cast<json::i64>(std::time(nullptr));
    rec.apps = skill::only_app(app);
    store->skills.insert_or_assign(name, rec);
    if (auto st = save_skill_store(*store); !st) return std::unexpected(st.error());
    if (auto st = sync_skill_to_app(name, app, store->sync_method); !st) return std::unexpected(st.error());
    return rec;
}

Status uninstall_skill(std::string_view identifier) {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    auto key = resolve_installed_key(*store, identifier);
    if (!key)
        return std::unexpected(core::CoreError::message("未找到已安装的 Skill: " + std::string(identifier))
                                   .in_english("No installed skill found: " + std::string(identifier)));
    const core::InstalledSkill skill = *store->skills.find(*key);
    for (core::AppType a : kSkillApps)
        if (auto st = remove_from_app(skill.directory, a); !st)
            spdlog::warn("从 {} 删除 Skill {} 失败: {}", core::app_display_name(a), skill.directory,
                         st.error().to_string());
    auto ssot = ssot_dir();
    if (!ssot) return std::unexpected(ssot.error());
    fs::path master = *ssot / skill.directory;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(master, ec))) {
        if (auto st = remove_path(master); !st) return st;
    }
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    auto deleted = database::dao::skills::delete_skill(**db, skill.id);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
}

} // namespace brindle::services::skill
