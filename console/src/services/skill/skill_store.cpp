// The skill store: installed skills and repositories in brindle.db, the sync
// method in the device settings, and the lookup of a user-given skill name.
#include <algorithm>
#include <cctype>

#include <spdlog/spdlog.h>

#include "database/dao/catalog.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "error/errors.h"
#include "services/skill/skill_service.h"
#include "services/skill/skill_text.h"
#include "device_settings/settings.h"

namespace brindle::services::skill {

namespace {

// Read here when the store is loaded; migrate_ssot_if_pending writes "false" under the same key,
// so the two spellings must stay equal.
constexpr std::string_view kMigrationKey = "skills_ssot_migration_pending";

} // namespace

core::CoreError skill_error(std::string_view code, const std::vector<std::pair<std::string, std::string>>& context,
                            std::string_view suggestion) {
    return core::CoreError::message(error::format_skill_error(code, context, std::string(suggestion)));
}

Result<core::SkillsIndex> load_skill_store() {
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    // Seeding failures are logged and loading goes on with whatever repositories the table holds;
    // a failed read further down ends the load instead.
    if (auto seeded = database::dao::skills::seed_default_skill_repos(**db); !seeded)
        spdlog::warn("补充默认 Skill 仓库失败: {}", seeded.error().to_string());
    core::SkillsIndex store;
    store.version = 1;
    auto repos = database::dao::skills::get_skill_repos(**db);
    if (!repos) return std::unexpected(repos.error());
    store.repos = std::move(*repos);
    auto skills = database::dao::skills::get_all_installed_skills(**db);
    if (!skills) return std::unexpected(skills.error());
    for (auto& [id, skill] : *skills) {
        // The rows come keyed by id, but the store is keyed by folder name, so of two rows with
        // the same directory the later one stays. The name is copied out first because the skill
        // is moved from in the same call.
        std::string dir = skill.directory;
        store.skills.insert_or_assign(std::move(dir), std::move(skill));
    }
    store.sync_method = device_settings::get_skill_sync_method();
    auto pending = database::dao::settings::get_setting(**db, kMigrationKey);
    if (!pending) return std::unexpected(pending.error());
    // A missing value, "false" or another spelling such as "TRUE" counts as not pending.
    store.ssot_migration_pending = *pending && (**pending == "1" || **pending == "true");
    return store;
}

// Writes the device settings, then the repositories, then the skills, and stops at the first
// failure; what was written before it stays written. No delete is made here, so erasing an entry
// from the store in memory does not remove its row.
Status save_skill_store(const core::SkillsIndex& store) {
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    // The current settings are read anew and one field is changed, so the other device settings
    // are written back as they were.
    core::AppSettings s = device_settings::get_settings();
    s.skill_sync_method = store.sync_method;
    if (auto st = device_settings::update_settings(std::move(s)); !st) return st;
    for (const auto& repo : store.repos)
        if (auto st = database::dao::skills::save_skill_repo(**db, repo); !st) return st;
    for (const auto& [dir, skill] : store.skills)
        if (auto st = database::dao::skills::save_skill(**db, skill); !st) return st;
    return {};
}

Result<std::vector<core::SkillRepo>> list_repos() {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    return std::move(store->repos);
}

Status add_repo(core::SkillRepo repo) {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    // Owner and name are compared exactly, case included. A match is overwritten in place and
    // keeps its position, which lets a second call change the branch of a known repository.
    auto it = std::find_if(store->repos.begin(), store->repos.end(),
                           [&](const core::SkillRepo& r) { return r.owner == repo.owner && r.name == repo.name; });
    if (it != store->repos.end()) *it = std::move(repo);
    else store->repos.push_back(std::move(repo));
    return save_skill_store(*store);
}

// Deletes through the database directly, as saving a store with the repository left out would not
// delete it.
Status remove_repo(std::string_view owner, std::string_view name) {
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    return database::dao::skills::delete_skill_repo(**db, owner, name);
}

Result<std::vector<core::InstalledSkill>> list_installed_sorted() {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    // Runs before the list is built, because a pending migration can add records or fill in names,
    // and the sort below goes by name. A failed migration fails the listing too.
    if (auto migrated = migrate_ssot_if_pending(*store); !migrated) return std::unexpected(migrated.error());
    std::vector<core::InstalledSkill> out;
    for (const auto& [dir, skill] : store->skills) out.push_back(skill);
    sort_by_lower_name(out);
    return out;
}

// Turns what the user typed into a key of store.skills, in three passes from strict to loose. With
// key "pdf" and id "local:pdf", " PDF " is trimmed and matches in the second pass, and "LOCAL:pdf"
// matches in the third. Blank input finds nothing.
std::optional<std::string> resolve_installed_key(const core::SkillsIndex& store, std::string_view identifier) {
    std::string wanted = trimmed(identifier);
    if (wanted.empty()) return std::nullopt;
    // The exact pass comes first so that, of two folders differing only in case, the one typed
    // exactly is chosen.
    if (store.skills.contains(wanted)) return wanted;
    std::string lowered = unicode_lower(wanted);
    for (const auto& [key, skill] : store.skills)
        if (unicode_lower(key) == lowered) return key;
    for (const auto& [key, skill] : store.skills)
        if (iequals_ascii(skill.id, wanted)) return key;
    return std::nullopt;
}

// ---- Tool flags ----

bool app_flag(const core::SkillApps& a, core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return a.claude;
        case core::AppType::Codex: return a.codex;
        case core::AppType::Gemini: return a.gemini;
        case core::AppType::OpenCode: return a.opencode;
        case core::AppType::Hermes: return a.hermes;
        // Tools without a skill flag read as off, and set_app_flag ignores them, so callers may
        // pass any AppType.
        default: return false;
    }
}

void set_app_flag(core::SkillApps& a, core::AppType app, bool on) {
    switch (app) {
        case core::AppType::Claude: a.claude = on; break;
        case core::AppType::Codex: a.codex = on; break;
        case core::AppType::Gemini: a.gemini = on; break;
        case core::AppType::OpenCode: a.opencode = on; break;
        case core::AppType::Hermes: a.hermes = on; break;
        default: break;
    }
}

core::SkillApps only_app(core::AppType app) {
    core::SkillApps a;
    set_app_flag(a, app, true);
    return a;
}

core::SkillApps apps_from_names(const std::vector<std::string>& names) {
    core::SkillApps a;
    for (const auto& n : names)
        if (auto app = core::app_from_id(n)) set_app_flag(a, *app, true);
    return a;
}

} // namespace brindle::services::skill
