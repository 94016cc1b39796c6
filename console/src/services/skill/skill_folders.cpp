// Where skills live and how they are placed into the tools: a directory link
// to the master copy, or a copy of it.
#include <spdlog/spdlog.h>

#include <system_error>

#include "services/skill/skill_service.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "device_settings/settings.h"
#include "app_state/services.h"

namespace brindle::services::skill {

namespace {

fs::path default_app_dir(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return ".claude";
        case core::AppType::Codex: return ".codex";
        case core::AppType::Gemini: return ".gemini";
        case core::AppType::OpenCode: return fs::path(".config") / "opencode";
        case core::AppType::Hermes: return ".hermes";
        case core::AppType::OpenClaw: return ".openclaw";
    }
    return {};
}

bool exists_or_link(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Copies `dir` below `root` into `target`. `visited` holds the canonical folders
// being copied (the current one and its ancestors), so a link back up the tree
// ends instead of looping.
Status copy_tree(const fs::path& root, const fs::path& dir, const fs::path& target, std::set<fs::path>& visited) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(error::core_error_io(target, ec));
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(error::core_error_io(dir, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(error::core_error_io(dir, ec));
        const fs::path& entry = it->path();
        fs::path dest = target / entry.filename();
        fs::path resolved = entry;
        if (it->is_symlink(ec)) {
            std::error_code rec;
            resolved = fs::canonical(entry, rec);
            if (rec || !config_dir::path_is_inside(resolved, root)) {
                // A link that leads out of the skill (or nowhere) would copy
                // foreign files into every tool; it is left out.
                spdlog::warn("跳过指向 Skill 目录之外的链接: {}", entry.string());
                continue;
            }
        }
        auto st = fs::status(resolved, ec);
        if (ec) return std::unexpected(error::core_error_io(entry, ec));
        if (fs::is_directory(st)) {
            fs::path canon = fs::canonical(resolved, ec);
            if (ec) return std::unexpected(error::core_error_io(entry, ec));
            if (!visited.insert(canon).second) {
                spdlog::warn("跳过指回上级目录的链接: {}", entry.string());
                continue;
            }
            auto copied = copy_tree(root, canon, dest, visited);
            visited.erase(canon);
            if (!copied) return copied;
        } else if (fs::is_regular_file(st)) {
            fs::copy_file(resolved, dest, fs::copy_options::overwrite_existing, ec);
            if (ec) return std::unexpected(error::core_error_io(dest, ec));
        }
        // Sockets, pipes and devices are not part of a skill.
    }
    return {};
}

} // namespace

Result<fs::path> ssot_dir() {
    fs::path dir = config_dir::get_app_config_dir() / "skills";
    if (auto st = file_layer::create_dir_all_checked(dir); !st) return std::unexpected(st.error());
    return dir;
}

Result<fs::path> app_skills_dir(core::AppType app) {
    if (auto over = device_settings::get_override_dir(app)) return *over / "skills";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(skill_error("GET_HOME_DIR_FAILED", {}, "checkPermission"));
    return fs::path(home) / default_app_dir(app) / "skills";
}

bool is_symlink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) && !ec;
}

Status remove_path(const fs::path& path) {
    std::error_code ec;
    if (skill::is_symlink(path)) {
        fs::remove(path, ec); // the link itself, never what it points to
    } else if (fs::is_directory(fs::symlink_status(path, ec))) {
        fs::remove_all(path, ec);
    } else if (exists_or_link(path)) {
        fs::remove(path, ec);
    }
    if (ec) return std::unexpected(error::core_error_io(path, ec));
    return {};
}

Status create_dir_symlink(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directory_symlink(source, target, ec);
    if (ec)
        return std::unexpected(
            error::io_context("创建符号链接失败 (" + source.string() + " -> " + target.string() + ")", ec)
                .in_english("Failed to create symlink (" + source.string() + " -> " + target.string() + ")"));

    return {};
}

std::vector<fs::path> discovery::visible_subfolders(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code dec;
        if (!fs::is_directory(it->path(), dec)) continue;
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        out.push_back(it->path());
    }
    return out;
}

Status discovery::copy_dir_recursive(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::path root = fs::canonical(source, ec);
    if (ec) return std::unexpected(error::core_error_io(source, ec));
    std::set<fs::path> visited{root};
    return copy_tree(root, root, target, visited);
}

Status sync_skill_to_app(std::string_view directory, core::AppType app, core::SkillSyncMethod method) {
    if (app == core::AppType::OpenClaw) return {};
    auto ssot = ssot_dir();
    if (!ssot) return std::unexpected(ssot.error());
    fs::path source = *ssot / directory;
    std::error_code ec;
    if (!fs::exists(source, ec))
        return std::unexpected(core::CoreError::message("Skill 不存在于 SSOT: " + std::string(directory))
                                   .in_english("Skill not found in SSOT: " + std::string(directory)));
    auto app_dir = app_skills_dir(app);
    if (!app_dir) return std::unexpected(app_dir.error());
    fs::create_directories(*app_dir, ec);
    if (ec) return std::unexpected(error::core_error_io(*app_dir, ec));
    fs::path target = *app_dir / directory;
    if (exists_or_link(target))
        if (auto st = remove_path(target); !st) return st;
    switch (method) {
        case core::SkillSyncMethod::Symlink: return create_dir_symlink(source, target);
        case core::SkillSyncMethod::Copy: return discovery::copy_dir_recursive(source, target);
        case core::SkillSyncMethod::Auto:
            if (auto st = create_dir_symlink(source, target); !st) {
                spdlog::warn("Symlink 创建失败，将回退到文件复制: {} -> {}. 错误: {}", source.string(), target.string(),
                             st.error().to_string());
                return discovery::copy_dir_recursive(source, target);
            }
            return {};
    }
    return {};
}

Status remove_from_app(std::string_view directory, core::AppType app) {
    if (app == core::AppType::OpenClaw) return {};
    auto app_dir = app_skills_dir(app);
    if (!app_dir) return std::unexpected(app_dir.error());
    fs::path target = *app_dir / directory;
    if (exists_or_link(target)) return remove_path(target);
    return {};
}

namespace {

// The failures of a sync, one per skill that could not be placed: the only one
// as it came, several on one line each.
Status failures_of(std::vector<core::CoreError> failures) {
    if (failures.empty()) return {};
    if (failures.size() == 1) return std::unexpected(std::move(failures.front()));
    std::string chinese, english;
    for (const auto& f : failures) {
        chinese += (chinese.empty() ? "" : "\n") + f.to_chinese_string();
        english += (english.empty() ? "" : "\n") + f.to_english_string();
    }
    return std::unexpected(core::CoreError::message(std::move(chinese)).in_english(std::move(english)));
}

// Places every skill of `store` enabled for `app`; one that cannot be placed
// (its folder gone from the store) leaves the others to be placed all the same.
void sync_app_into(const core::SkillsIndex& store, core::AppType app, std::vector<core::CoreError>& failures) {
    if (app == core::AppType::OpenClaw) return;
    for (const auto& [dir, skill] : store.skills)
        if (app_flag(skill.apps, app))
            if (auto st = sync_skill_to_app(dir, app, store.sync_method); !st) failures.push_back(st.error());
}

} // namespace

Status sync_app(const core::SkillsIndex& store, core::AppType app) {
    std::vector<core::CoreError> failures;
    sync_app_into(store, app, failures);
    return failures_of(std::move(failures));
}

Status sync_skills(std::optional<core::AppType> app) {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    if (auto m = migrate_ssot_if_pending(*store); !m) return std::unexpected(m.error());
    std::vector<core::CoreError> failures;
    if (app) sync_app_into(*store, *app, failures);
    else
        for (core::AppType a : kSkillApps) sync_app_into(*store, a, failures);
    return failures_of(std::move(failures));
}

Status sync_to_app_best_effort() {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    if (auto m = migrate_ssot_if_pending(*store); !m) spdlog::warn("Skill SSOT 迁移失败: {}", m.error().to_string());
    for (core::AppType a : kSkillApps)
        if (auto st = sync_app(*store, a); !st)
            spdlog::warn("同步 Skill 到 {} 失败: {}", core::app_display_name(a), st.error().to_string());
    return {};
}

namespace {

core::CoreError not_installed(std::string_view identifier) {
    return core::CoreError::message("未找到已安装的 Skill: " + std::string(identifier))
        .in_english("No installed skill found: " + std::string(identifier));
}

} // namespace

Status set_skill_app_enabled(std::string_view identifier, core::AppType app, bool enabled) {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    auto key = resolve_installed_key(*store, identifier);
    if (!key) return std::unexpected(not_installed(identifier));
    if (app == core::AppType::OpenClaw) return {};
    core::InstalledSkill& skill = *store->skills.find(*key);
    set_app_flag(skill.apps, app, enabled);
    Status placed = enabled ? sync_skill_to_app(*key, app, store->sync_method) : remove_from_app(*key, app);
    if (!placed) return placed;
    return save_skill_store(*store);
}

Result<bool> set_skill_apps(std::string_view identifier, const core::SkillApps& apps) {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    auto key = resolve_installed_key(*store, identifier);
    if (!key) return std::unexpected(not_installed(identifier));
    core::InstalledSkill& skill = *store->skills.find(*key);
    core::SkillApps old = skill.apps;
    skill.apps = apps;
    for (core::AppType a : kSkillApps) {
        bool before = app_flag(old, a), after = app_flag(apps, a);
        if (before == after) continue;
        Status st = after ? sync_skill_to_app(*key, a, store->sync_method) : remove_from_app(*key, a);
        if (!st) return std::unexpected(st.error());
    }
    if (auto st = save_skill_store(*store); !st) return std::unexpected(st.error());
    return true;
}

} // namespace brindle::services::skill
