// `brindle skills`: installed skills listed, offered ones discovered and
// installed, per-tool switches, re-placement into the tools, import of skills
// found in the tools' folders, and the placement method.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/console_io.h"
#include "cli/commands/mcp_app_targets.h"
#include "cli/commands/skills_repos.h"
#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "services/skill/skill_service.h"
#include "services/web_request/text.h"
#include "device_settings/settings.h"

namespace brindle::cli::commands::skills {

namespace {

namespace svc = services::skill;
namespace colors = ui::colors;
using ::brindle::text::trimmed;
using console_io::line;
using error::Status;

constexpr std::string_view kLabel = "Skills";

std::string mark(bool on) {
    return on ? "✓" : " ";
}

void print_table(const ui::Table& table) {
    std::fputs(table.render().c_str(), stdout);
}

std::string method_name(core::SkillSyncMethod m) {
    switch (m) {
        case core::SkillSyncMethod::Symlink: return "Symlink";
        case core::SkillSyncMethod::Copy: return "Copy";
        case core::SkillSyncMethod::Auto: break;
    }
    return "Auto";
}

Status ensure_skills_app(core::AppType app, std::string_view action) {
    if (app != core::AppType::OpenClaw) return {};
    return std::unexpected(
        core::CoreError::invalid_input("Skills " + std::string(action == "install" ? "安装" : "同步") +
                                       "暂不支持 openclaw。支持的应用: claude, codex, gemini, opencode, hermes")
            .in_english("Skills " + std::string(action) +
                        " does not support openclaw yet. Supported apps: claude, codex, gemini, opencode, hermes"));
}

core::SkillApps to_skill_apps(const std::vector<core::AppType>& apps) {
    core::SkillApps out;
    for (core::AppType a : apps) svc::set_app_flag(out, a, true);
    return out;
}

Status list() {
    auto skills = svc::list_installed_sorted();
    if (!skills) return std::unexpected(skills.error());
    if (skills->empty()) {
        line(colors::info("No installed skills found."));
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"Directory", "Name", "Claude", "Codex", "Gemini", "OpenCode", "Hermes"});
    for (const auto& s : *skills)
        table.add_row({s.directory, s.name, mark(s.apps.claude), mark(s.apps.codex), mark(s.apps.gemini),
                       mark(s.apps.opencode), mark(s.apps.hermes)});
    print_table(table);
    return {};
}

// A line for each SKILL.md the command skipped for its size; a downloaded
// repository's file is named by its skill folder (the download is gone).
void report_skipped_skill_files(bool downloaded) {
    for (const auto& p : svc::discovery::take_skipped_skill_files()) {
        const std::string file = downloaded ? p.parent_path().filename().string() + "/SKILL.md" : p.string();
        line(colors::warning(base::i18n::tr(
            "Skipped " + file + ": it is larger than 1 MiB, so the skill's name and description were not read.",
            "已跳过 " + file + "：文件超过 1 MiB，未读取该 skill 的名称和描述。")));
    }
}

Status discover(const std::optional<std::string>& query) {
    auto client = svc::build_http_client();
    if (!client) return std::unexpected(client.error());
    auto found = svc::discover_available_skills(*client);
    report_skipped_skill_files(true);
    if (!found) return std::unexpected(found.error());
    std::string q = query ? services::web_request::text::lower(trimmed(*query)) : std::string{};
    if (!q.empty()) {
        std::string uq = svc::unicode_lower(trimmed(*query));
        std::erase_if(*found, [&](const svc::DiscoveredSkill& s) {
            return svc::unicode_lower(s.name).find(uq) == std::string::npos &&
                   svc::unicode_lower(s.directory).find(uq) == std::string::npos;
        });
    }
    if (found->empty()) {
        line(colors::info("No skills found."));
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"", "Directory", "Name"});
    for (const auto& s : *found) table.add_row({mark(s.installed), s.directory, s.name});
    print_table(table);
    return {};
}

Status install(const std::string& spec, core::AppType app) {
    if (auto st = ensure_skills_app(app, "install"); !st) return st;
    auto client = svc::build_http_client();
    if (!client) return std::unexpected(client.error());
    auto installed = svc::install_skill(*client, spec, app);
    if (!installed) return std::unexpected(installed.error());
    line(colors::success("✓ Installed skill '" + installed->directory + "' (enabled for " +
                         std::string(core::app_id(app)) + ")"));
    return {};
}

Status toggle_skill_apps(const std::string& spec, const std::vector<std::string>& items, core::AppType app,
                         bool enabled) {
    auto targets = mcp::resolve_app_targets(items, app, kLabel);
    if (!targets) return std::unexpected(targets.error());
    for (core::AppType a : *targets)
        if (auto st = svc::set_skill_app_enabled(spec, a, enabled); !st) return st;
    line(colors::success("✓ " + std::string(enabled ? "Enabled" : "Disabled") + " '" + spec + "' for " +
                         cli::ui::join_app_names(*targets)));
    return {};
}

Status set_apps(const std::string& spec, const std::vector<std::string>& items) {
    auto apps = mcp::parse_app_targets(items, kLabel);
    if (!apps) return std::unexpected(apps.error());
    if (auto done = svc::set_skill_apps(spec, to_skill_apps(*apps)); !done) return std::unexpected(done.error());
    line(colors::success("✓ Set skill '" + spec + "' apps to " + cli::ui::join_app_names(*apps)));
    return {};
}

Status sync(OptionalApp app) {
    if (app)
        if (auto st = ensure_skills_app(*app, "sync"); !st) return st;
    if (auto st = svc::sync_skills(app); !st) return st;
    line(colors::success("✓ Skills synced successfully"));
    return {};
}

Status scan_unmanaged() {
    auto found = svc::scan_unmanaged_skills();
    report_skipped_skill_files(false);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) {
        line(colors::info("No unmanaged skills found."));
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"Directory", "Found In", "Name"});
    for (const auto& s : *found) {
        std::string places;
        for (const auto& p : s.found_in) places += (places.empty() ? "" : ", ") + p;
        table.add_row({s.directory, places, s.name});
    }
    print_table(table);
    return {};
}

Status import_from_apps(const std::vector<std::string>& directories, const std::vector<std::string>& items) {
    if (directories.empty())
        return std::unexpected(
            core::CoreError::invalid_input("请至少提供一个目录").in_english("Please provide at least one directory"));
    error::Result<std::vector<core::InstalledSkill>> imported;
    if (!items.empty()) {
        auto apps = mcp::parse_app_targets(items, kLabel);
        if (!apps) return std::unexpected(apps.error());
        core::SkillApps flags = to_skill_apps(*apps);
        std::vector<svc::SkillImportRequest> requests;
        for (const auto& d : directories) requests.push_back({d, flags});
        imported = svc::import_unmanaged_skills(requests);
    } else {
        imported = svc::import_unmanaged_skills_found(directories);
    }
    report_skipped_skill_files(false);
    if (!imported) return std::unexpected(imported.error());
    line(colors::success("✓ Imported " + std::to_string(imported->size()) + " skill(s) into SSOT"));
    return {};
}

Status info(const std::string& spec) {
    auto store = svc::load_skill_store();
    if (!store) return std::unexpected(store.error());
    const core::InstalledSkill* found = nullptr;
    const std::string wanted = services::web_request::text::lower(spec);
    for (const auto& [dir, s] : store->skills)
        if (services::web_request::text::lower(s.directory) == wanted ||
            services::web_request::text::lower(s.id) == wanted) {
            found = &s;
            break;
        }
    if (!found)
        return std::unexpected(
            core::CoreError::message("未找到 Skill: " + spec).in_english("Skill not found: " + spec));
    auto tf = [](bool b) { return b ? "true" : "false"; };
    line(colors::highlight("Skill"));
    line("Directory: " + found->directory);
    line("Name:      " + found->name);
    if (found->description && !trimmed(*found->description).empty()) line("Desc:      " + *found->description);
    line(std::string("Enabled:   claude=") + tf(found->apps.claude) + " codex=" + tf(found->apps.codex) + " gemini=" +
         tf(found->apps.gemini) + " opencode=" + tf(found->apps.opencode) + " hermes=" + tf(found->apps.hermes));
    return {};
}

Status sync_method(const std::optional<std::string>& method) {
    if (!method) {
        line(colors::highlight("Skill Sync Method"));
        line(method_name(brindle::device_settings::get_skill_sync_method()));
        return {};
    }
    core::SkillSyncMethod chosen = *method == "symlink" ? core::SkillSyncMethod::Symlink
                                   : *method == "copy"  ? core::SkillSyncMethod::Copy
                                                        : core::SkillSyncMethod::Auto;
    core::AppSettings s = brindle::device_settings::get_settings();
    s.skill_sync_method = chosen;
    if (auto st = brindle::device_settings::update_settings(std::move(s)); !st) return st;
    line(colors::success("✓ Skill sync method set to " + method_name(chosen)));
    return {};
}

} // namespace

error::Status execute(const Matches& m, OptionalApp app) {
    const std::string word = m.word(1);
    const core::AppType current = app.value_or(core::AppType::Claude);
    const std::string spec = m.get_or("spec", "");
    if (word == "discover" || word == "search") return discover(m.get("query"));
    if (word == "install") return install(spec, current);
    if (word == "uninstall") {
        if (auto st = svc::uninstall_skill(spec); !st) return st;
        line(colors::success("✓ Uninstalled skill '" + spec + "'"));
        return {};
    }
    if (word == "enable" || word == "disable") return toggle_skill_apps(spec, m.all("apps"), current, word == "enable");
    if (word == "set-apps") return set_apps(spec, m.all("apps"));
    if (word == "sync") return sync(app);
    if (word == "scan-unmanaged") return scan_unmanaged();
    if (word == "import-from-apps") return import_from_apps(m.all("directories"), m.all("apps"));
    if (word == "info") return info(spec);
    if (word == "sync-method") return sync_method(m.get("method"));
    if (word == "repos") return execute_repos(m);
    return list();
}

} // namespace brindle::cli::commands::skills
