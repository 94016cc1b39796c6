// The one-time fill of the master skills folder after the skills table was
// rebuilt: master copies are recovered from the tools' folders, or, with no
// skill recorded at all, the records are rebuilt from what the tools hold.
#include <ctime>
#include <map>

#include <spdlog/spdlog.h>

#include "database/dao/settings.h"
#include "database/database.h"
#include "services/skill/skill_service.h"
#include "services/skill/skill_text.h"

namespace brindle::services::skill {

namespace {

// Branch A: records without a master copy get one from the first tool holding it.
Result<std::size_t> recover_master_copies(core::SkillsIndex& store, const fs::path& ssot) {
    std::size_t count = 0;
    for (auto& [dir, skill] : store.skills) {
        std::error_code ec;
        fs::path master = ssot / dir;
        // A master folder already present is neither overwritten nor counted, so the result is the
        // number of folders copied by this run.
        if (fs::exists(master, ec)) continue;
        std::vector<core::AppType> candidates;
        for (core::AppType a : kSkillApps)
            if (app_flag(skill.apps, a)) candidates.push_back(a);
        // With Codex and Hermes flagged, only those two are searched, in that order; a record with
        // no flag set falls back to all the tools in kSkillApps.
        if (candidates.empty()) candidates.assign(std::begin(kSkillApps), std::end(kSkillApps));
        bool found = false;
        for (core::AppType a : candidates) {
            auto app_dir = app_skills_dir(a);
            if (!app_dir) continue;
            fs::path from = *app_dir / dir;
            if (!fs::exists(from, ec)) continue;
            // One failed copy ends the run with its error. The caller then returns before clearing
            // the pending flag, so the migration is tried again later.
            if (auto st = discovery::copy_dir_recursive(from, master); !st) return std::unexpected(st.error());
            fs::path md = master / "SKILL.md";
            if (fs::exists(md, ec)) {
                if (auto meta = discovery::parse_skill_metadata(md)) {
                    // Only a placeholder name gives way to the front matter: for directory
                    // "pdf-tools", a blank name or "PDF-Tools" is replaced, while "My PDF" stays.
                    if (::brindle::text::is_blank(skill.name) || iequals_ascii(skill.name, skill.directory))
                        skill.name = meta->name.value_or(skill.directory);
                    if (!skill.description) skill.description = meta->description;
                }
            }
            ++count;
            found = true;
            break;
        }
        if (!found) spdlog::warn("SSOT 迁移: 未找到技能目录来源（directory={}），已跳过复制", dir);
    }
    return count;
}

// Branch B: every skill folder of the tools becomes a local record.
Result<std::size_t> rebuild_from_apps(core::SkillsIndex& store, const fs::path& ssot) {
    std::map<std::string, core::SkillApps> found;
    // The map sorts by name, so this list keeps the order in which folders were first met, and the
    // records are inserted in that order.
    std::vector<std::string> order;
    for (core::AppType a : kSkillApps) {
        auto app_dir = app_skills_dir(a);
        if (!app_dir) continue;
        for (const fs::path& folder : discovery::visible_subfolders(*app_dir)) {
            std::string name = folder.filename().string();
            std::error_code ec;
            // The first tool holding a name supplies the master copy. If "pdf" is in both Claude
            // and Codex, it is copied from Claude, and Codex only adds its flag.
            if (!fs::exists(ssot / name, ec))
                if (auto st = discovery::copy_dir_recursive(folder, ssot / name); !st)
                    return std::unexpected(st.error());
            // This test has to come before found[name] below, which creates the entry and would
            // make every name look already seen.
            if (!found.contains(name)) order.push_back(name);
            set_app_flag(found[name], a, true);
        }
    }
    std::size_t count = 0;
    for (const auto& name : order) {
        core::InstalledSkill rec;
        rec.id = "local:" + name;
        rec.name = name;
        std::error_code ec;
        fs::path md = ssot / name / "SKILL.md";
        if (fs::exists(md, ec)) {
            if (auto meta = discovery::parse_skill_metadata(md)) {
                rec.name = meta->name.value_or(name);
                rec.description = meta->description;
            }
        }
        rec.directory = name;
        rec.installed_at = static_cast<json::i64>(std::time(nullptr));
        rec.apps = found[name];
        store.skills.insert_or_assign(name, std::move(rec));
        ++count;
    }
    return count;
}

} // namespace

Result<std::size_t> migrate_ssot_if_pending(core::SkillsIndex& store) {
    if (!store.ssot_migration_pending) return 0;
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    auto ssot = ssot_dir();
    if (!ssot) return std::unexpected(ssot.error());
    // An empty store has nothing to recover, so its records are built from the folders; otherwise
    // the existing records decide which folders are looked for.
    auto count = store.skills.empty() ? rebuild_from_apps(store, *ssot) : recover_master_copies(store, *ssot);
    if (!count) return count;
    store.ssot_migration_pending = false;
    // A failed flag write is only logged. The stored flag then still reads as pending, and a later
    // run leaves the master folders that exist by then as they are.
    if (auto st = database::dao::settings::set_setting(**db, "skills_ssot_migration_pending", "false"); !st)
        spdlog::warn("写入 Skill 迁移标记失败: {}", st.error().to_string());
    if (auto st = save_skill_store(store); !st) return std::unexpected(st.error());
    return count;
}

} // namespace brindle::services::skill
