// The actions that the pages' keys and dialogs ask for and that reach a
// service: the WebDAV requests, the OpenClaw workspace and daily memory files,
// Hermes memory, resuming a session, the custom usage range, the local proxy
// switch, the skills sync method and rescan, renaming a prompt, the local
// tools check and the temporary launch of a tool. Each reports through a toast
// or an overlay and returns the error the run loop shows.
#include "cli/base/i18n.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/skills_pages.h"
#include "cli/tui/pages/worker_lanes.h"
#include "cli/tui/terminal/session.h"
#include "services/skill/skill_service.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "app_state/prompt_files.h"
#include "cli/startup/startup_services.h"

#include <spdlog/spdlog.h>
#include "cli/tui/frame/home_page.h"

namespace brindle::cli::tui::navigation {
// A rescan lists what it found in the open import picker.
template <>
struct OverlayPart<Overlay::Kind::SkillImportPicker> : OverlayReach<Overlay::Kind::SkillImportPicker> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::pages {

using navigation::ActionContext;
using navigation::ModuleTable;

using terminal::resume_refusal;
using terminal::resume_session_in_terminal;

using base::i18n::tr;
using navigation::ActionKind, navigation::ToastLevel;

namespace {

std::string arg(const navigation::Action& a, std::size_t i) {
    return i < a.args.size() ? a.args[i] : std::string();
}

hermes_config::HermesMemoryKind memory_of(const navigation::Action& a) {
    return a.number == 1 ? hermes_config::HermesMemoryKind::User : hermes_config::HermesMemoryKind::Memory;
}

error::Status reset_webdav_settings(ActionContext& c, navigation::Action&) {
    if (auto ok = device_settings::set_webdav_sync_settings(std::nullopt); !ok) return ok;
    c.app.push_toast(tr("WebDAV sync settings cleared.", "WebDAV 同步设置已清空。"), ToastLevel::Success);
    mark_stale(c.app);
    // The snapshot is read again now: the page shows the settings cleared.
    c.reload = true;
    return {};
}

// The Jianguoyun preset with the typed credentials, then the connection
// check; the WebDAV worker stores the preset.
error::Status jianguoyun_quick_setup(ActionContext& c, navigation::Action& a) {
    webdav_request(c, 5, arg(a, 0), arg(a, 1));
    return {};
}

error::Status search_daily_memory(ActionContext& c, navigation::Action& a) {
    return openclaw::search_daily_memory(c.app, arg(a, 0));
}

// The screen is given back for the resume and taken again; this build opens
// no terminal of its own, so the command is shown to be run by hand.
error::Status resume_session(ActionContext& c, navigation::Action& a) {
    const std::string command = arg(a, 0);
    const std::string terminal = sessions::resume_terminal_name(device_settings::get_settings().preferred_terminal);
    error::Status resumed = std::unexpected(resume_refusal(command));
    if (c.session) {
        resumed = resume_session_in_terminal(*c.session, command);
        c.redraw_all = true;
        // Without the screen the UI cannot go on.
        if (!resumed && resumed.error().key() == "tui_terminal_error") return resumed;
    }
    if (resumed) {
        c.app.push_toast(tr("Terminal launched for session resume.", "已打开终端恢复会话。"), ToastLevel::Success);
        return {};
    }
    const std::string why = cli::base::i18n::error_for_ui(resumed.error());
    spdlog::info("session resume in the preferred terminal ({}) is not available here: {}", terminal, why);
    open_text_view(c.app, tr("Resume Command", "恢复命令"), split_lines(command));
    c.app.push_toast(
        tr("Could not open a terminal; showing the resume command instead: ", "无法自动打开终端，已显示恢复命令：") +
            why,
        ToastLevel::Warning);
    return {};
}

error::Status set_custom_usage_range(ActionContext& c, navigation::Action& a) {
    usage::set_custom_range(c.app, a.number, a.number2);
    return {};
}

// Switches the current app's route through the local proxy, on the proxy
// worker behind its loading notice.
error::Status set_local_proxy(ActionContext& c, navigation::Action& a) {
    config::request_proxy_toggle(c.app, c.app.app_type, a.flag, config::ProxyToggleWords::LocalProxy);
    return {};
}

error::Status set_skill_sync_method(ActionContext& c, navigation::Action& a) {
    const std::string m = arg(a, 0);
    core::SkillSyncMethod method = core::SkillSyncMethod::Auto;
    if (m == "symlink") method = core::SkillSyncMethod::Symlink;
    else if (m == "copy") method = core::SkillSyncMethod::Copy;
    else if (m != "auto")
        return std::unexpected(error::message_error(tr("Unknown sync method: ", "未知的同步方式: ") + m));
    if (auto ok = device_settings::locked_update([&](core::AppSettings& s) { s.skill_sync_method = method; }); !ok)
        return ok;
    c.app.push_toast(tr("Sync method set to: ", "同步方式已设置为: ") + skills_pages::sync_method_label(method),
                     ToastLevel::Success);
    work::entities::reload(c.app);
    // The picker marks the stored method: the snapshot shows it at once.
    c.data.skills.sync_method = method;
    return {};
}

error::Status rescan_unmanaged_skills(ActionContext& c, navigation::Action&) {
    auto found = services::skill::scan_unmanaged_skills();
    if (!found) return std::unexpected(found.error());
    // The open picker lists what is found now, nothing ticked; any other
    // overlay stays as it is.
    if (auto* picker = navigation::overlay_of<navigation::Overlay::Kind::SkillImportPicker>(c.app))
        skills_pages::set_import_list(*picker, *found);
    const std::string n = std::to_string(found->size());
    c.app.push_toast(
        tr("Scan finished: found " + n + " skill(s) available to import.", "扫描完成：发现 " + n + " 个可导入技能。"),
        ToastLevel::Info);
    return {};
}

error::Status check_local_environment(ActionContext& c, navigation::Action&) {
    // Without the lanes or their local-environment worker nothing will
    // answer: the check is not shown running.
    if (c.lanes && c.lanes->request_local_env_check(c.app)) return {};
    page_part<data::HomeState>(c.app).local_env_checking = false;
    c.app.push_toast(tr("Local environment check is disabled for this session.", "本次会话本地环境检查不可用。"),
                     ToastLevel::Warning);
    return {};
}

// Handing this terminal to the tool is not supported here: the user is told so.
error::Status temporary_launch(ActionContext& c, navigation::Action&) {
    const auto app = c.app.app_type;
    if (app != core::AppType::Claude && app != core::AppType::Codex) return {};
    const bool claude = app == core::AppType::Claude;
    const auto err = error::core_error_localized(
        claude ? "claude.temp_launch_unsupported_platform" : "codex.temp_launch_unsupported_platform",
        claude ? "当前平台暂不支持在当前终端临时启动 Claude。" : "当前平台暂不支持在当前终端临时启动 Codex。",
        claude ? "Temporary Claude launch in the current terminal is not supported on this platform."
               : "Temporary Codex launch in the current terminal is not supported on this platform.");
    c.app.push_toast(tr("Temporary launch failed: ", "临时启动失败: ") + cli::base::i18n::error_for_ui(err),
                     ToastLevel::Error);
    return {};
}

} // namespace

void add_page_actions_to(ModuleTable& t) {
    t.action(ActionKind::WebDavCheckConnection, [](ActionContext& c, navigation::Action&) -> error::Status {
        webdav_request(c, 1);
        return {};
    });
    t.action(ActionKind::WebDavUpload, [](ActionContext& c, navigation::Action&) -> error::Status {
        webdav_request(c, 2);
        return {};
    });
    t.action(ActionKind::WebDavDownload, [](ActionContext& c, navigation::Action&) -> error::Status {
        webdav_request(c, 3);
        return {};
    });
    t.action(ActionKind::ResetWebDavSettings, reset_webdav_settings);
    t.action(ActionKind::JianguoyunQuickSetup, jianguoyun_quick_setup);
    t.action(ActionKind::OpenWorkspaceFile,
             [](ActionContext& c, navigation::Action& a) { return openclaw::open_workspace_file(c.app, arg(a, 0)); });
    t.action(ActionKind::OpenDailyMemory,
             [](ActionContext& c, navigation::Action& a) { return openclaw::open_daily_memory(c.app, arg(a, 0)); });
    t.action(ActionKind::SearchDailyMemory, search_daily_memory);
    t.action(ActionKind::OpenWorkspaceDirectory, [](ActionContext& c, navigation::Action& a) {
        return openclaw::open_workspace_directory(c.app, arg(a, 0));
    });
    t.action(ActionKind::EditHermesMemory,
             [](ActionContext& c, navigation::Action& a) { return openclaw::edit_hermes_memory(c.app, memory_of(a)); });
    t.action(ActionKind::SetHermesMemoryEnabled, [](ActionContext& c, navigation::Action& a) {
        return openclaw::toggle_hermes_memory(c, memory_of(a), a.flag);
    });
    t.action(ActionKind::OpenHermesMemoryDirectory,
             [](ActionContext& c, navigation::Action&) { return openclaw::open_hermes_directory(c); });
    t.action(ActionKind::ResumeSession, resume_session);
    t.action(ActionKind::SetCustomUsageRange, set_custom_usage_range);
    t.action(ActionKind::SetLocalProxy, set_local_proxy);
    t.action(ActionKind::SetSkillSyncMethod, set_skill_sync_method);
    t.action(ActionKind::RescanUnmanagedSkills, rescan_unmanaged_skills);
    t.action(ActionKind::CheckLocalEnvironment, check_local_environment);
    t.action(ActionKind::TemporaryLaunch, temporary_launch);
}

namespace openclaw {

error::Status reload_current_data(ActionContext& ctx) {
    auto reloaded = data::UiData::load(ctx.app.app_type);
    if (!reloaded) return std::unexpected(reloaded.error());
    // The quota answers are the providers', not the snapshot's.
    reloaded->quota_cache = std::move(ctx.data.quota_cache);
    ctx.data = std::move(*reloaded);
    mark_stale(ctx.app);
    // The whole load read the usage too.
    usage_reloaded(ctx.app);
    ctx.app.clamp_selections(ctx.data);
    return {};
}

error::Status refresh_workspace_state(ActionContext& ctx) {
    if (auto ok = reload_current_data(ctx); !ok) return ok;
    if (auto ok = refresh_daily_memory_search(ctx.app); !ok) return ok;
    ctx.app.clamp_selections(ctx.data);
    return {};
}

} // namespace openclaw

} // namespace brindle::cli::tui::pages
