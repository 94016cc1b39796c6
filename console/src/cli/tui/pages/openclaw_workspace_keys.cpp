// The keys of the OpenClaw Workspace, Daily Memory and Env Variables pages
// and of Hermes' memory page, and what they do: open a file in the editor,
// search, delete, toggle a memory, open a folder, save the env variables.
#include <algorithm>
#include <ctime>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/frame/widgets.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "openclaw_config/openclaw_config.h"
#include "text/text.h"
#include "cli/tui/pages/openclaw.h"
#include "text/clock.h"

namespace brindle::cli::tui::pages::openclaw {

using navigation::ActionContext;

using terminal::KeyCode;
using terminal::KeyEvent;

using base::i18n::tr;
using navigation::RouteKind, navigation::ToastLevel;
namespace ws = ::brindle::services::openclaw_workspace;
using hermes_config::HermesMemoryKind;

// Reads the file first and opens the editor only when the read worked, so a failure comes back as
// an error naming the file. The name goes along with the editor target, so the edit stays tied to
// its file.
error::Status open_workspace_file(navigation::App& app, const std::string& name) {
    auto text = ws::read_workspace_file(name);
    if (!text)
        return std::unexpected(error::message_error(tr("Failed to open workspace file ", "打开 Workspace 文件失败 ") +
                                                    name + ": " + text.error()));
    // A read that works but holds no text gives an empty editor instead of an error.
    open_editor(app, tr("Edit Workspace File: ", "编辑 Workspace 文件: ") + name, text->value_or(""),
                EditorTarget::OpenClawWorkspaceFile, name);
    return {};
}

// Goes the same way as open_workspace_file, with its own reader and editor target. A name that
// reads as no text opens blank, and nothing is written here.
error::Status open_daily_memory(navigation::App& app, const std::string& name) {
    auto text = ws::read_daily_memory_file(name);
    if (!text)
        return std::unexpected(error::message_error(tr("Failed to open daily memory ", "打开 Daily Memory 失败 ") +
                                                    name + ": " + text.error()));
    open_editor(app, tr("Edit Daily Memory: ", "编辑 Daily Memory: ") + name, text->value_or(""),
                EditorTarget::OpenClawDailyMemory, name);
    return {};
}

// Deletes first and says so before the list is read again. An error after the success toast is
// therefore about the refresh alone: the file is already gone.
error::Status delete_daily_memory(ActionContext& ctx, const std::string& name) {
    if (auto ok = ws::delete_daily_memory_file(name); !ok)
        return std::unexpected(error::message_error(tr("Failed to delete daily memory ", "删除 Daily Memory 失败 ") +
                                                    name + ": " + ok.error()));
    ctx.app.push_toast(tr("Deleted daily memory: ", "已删除 Daily Memory: ") + name, ToastLevel::Success);
    if (auto ok = refresh_workspace_state(ctx); !ok)
        return std::unexpected(
            error::message_error(tr("Failed to refresh daily memory list: ", "刷新 Daily Memory 列表失败: ") +
                                 cli::base::i18n::error_for_ui(ok.error())));
    return {};
}

// Starts a new search from the typed text. The stored query is what search_mode looks at, so a
// query of blanks only, trimmed to nothing, brings back the full list and drops the old results.
error::Status search_daily_memory(navigation::App& app, const std::string& query) {
    auto& s = page_part<data::WorkspacePageState>(app);
    s.daily_query = text::trimmed(query);
    if (s.daily_query.empty()) {
        s.daily_results.clear();
        s.daily_index = 0;
        return {};
    }
    auto hits = ws::search_daily_memory(s.daily_query);
    if (!hits)
        return std::unexpected(
            error::message_error(tr("Failed to search daily memory: ", "搜索 Daily Memory 失败: ") + hits.error()));
    s.daily_results = std::move(*hits);
    // The old row meant a place in another list, so a new search starts at its top.
    s.daily_index = 0;
    return {};
}

// Runs the stored query again after the files may have changed. Unlike search_daily_memory it
// keeps the selected row where it can, and it adds no prefix to the error, since the caller puts
// its own before it.
error::Status refresh_daily_memory_search(navigation::App& app) {
    auto& s = page_part<data::WorkspacePageState>(app);
    if (s.daily_query.empty()) {
        s.daily_results.clear();
        s.daily_index = 0;
        return {};
    }
    auto hits = ws::search_daily_memory(s.daily_query);
    if (!hits) return std::unexpected(error::message_error(hits.error()));
    s.daily_results = std::move(*hits);
    // Keeps the row inside the new results: row 4 with three hits left becomes min(4, 2) = 2. The
    // empty case is taken apart because size() - 1 on an unsigned zero would wrap to a huge
    // number.
    s.daily_index = s.daily_results.empty() ? 0 : std::min(s.daily_index, s.daily_results.size() - 1);
    return {};
}

// A folder that cannot be opened is told in a toast and still counts as success, so the function
// ends there without a refresh. The sub "memory" also picks the wording; the workspace page passes
// an empty one.
error::Status open_workspace_directory(navigation::App& app, const std::string& sub) {
    if (auto ok = ws::open_workspace_directory(sub); !ok) {
        app.push_toast((sub == "memory" ? tr("Failed to open memory directory: ", "打开 Memory 目录失败: ")
                                        : tr("Failed to open workspace directory: ", "打开 Workspace 目录失败: ")) +
                           ok.error(),
                       ToastLevel::Error);
        return {};
    }
    mark_stale(app);
    // The search results are kept in the page's own state, apart from the loaded page data, so
    // they are searched anew here.
    if (auto ok = refresh_daily_memory_search(app); !ok)
        return std::unexpected(
            error::message_error(tr("Failed to refresh daily memory list: ", "刷新 Daily Memory 列表失败: ") +
                                 cli::base::i18n::error_for_ui(ok.error())));
    return {};
}

// The editor target alone tells the two memories apart, which is why the name passed with it is
// empty.
error::Status edit_hermes_memory(navigation::App& app, HermesMemoryKind kind) {
    auto text = hermes_config::read_memory_file(kind);
    if (!text) return std::unexpected(text.error());
    open_editor(app, tr("Edit ", "编辑 ") + memory_label(kind), *text,
                kind == HermesMemoryKind::Memory ? EditorTarget::HermesMemoryAgent : EditorTarget::HermesMemoryUser,
                "");
    return {};
}

// The toast comes after the setting is stored, so a failed write never claims success. The status
// returned at the end is that of the reload.
error::Status toggle_hermes_memory(ActionContext& ctx, HermesMemoryKind kind, bool enabled) {
    if (auto ok = hermes_config::set_memory_enabled(kind, enabled); !ok) return std::unexpected(ok.error());
    ctx.app.push_toast((enabled ? tr("Enabled ", "已启用 ") : tr("Disabled ", "已禁用 ")) + memory_label(kind),
                       ToastLevel::Success);
    return reload_current_data(ctx);
}

error::Status open_hermes_directory(ActionContext& ctx) {
    auto& app = ctx.app;
    const auto dir = hermes_config::get_memories_dir();
    std::error_code ec;
    // Makes the folder, with its parents, before it is shown. One that already exists is no error,
    // and the error_code form reports a failure through ec instead of throwing.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(error::core_error_io(dir, ec));
    // A file manager that cannot show it is said; the page reloads either way.
    if (auto why = open_folder(dir))
        app.push_toast(tr("Failed to open memory directory: ", "打开记忆目录失败: ") + *why, ToastLevel::Error);
    return reload_current_data(ctx);
}

// Works in three steps, each ending the save on failure: parse the text, read it as the env
// record, store it. Text that fails either of the first two never reaches set_env_config.
error::Status save_env(navigation::App& app, const std::string& text) {
    // Broken JSON and JSON of the wrong shape are both told with the same prefix; a failed store
    // keeps its own error.
    auto invalid = [](const std::string& why) {
        return std::unexpected(error::message_error(tr("Invalid JSON: ", "JSON 无效：") + why));
    };
    auto v = json::parse(text);
    if (!v) return invalid(v.error().message);
    auto env = json::from_value<core::OpenClawEnvConfig>(*v);
    if (!env) return invalid(env.error().message);
    auto out = openclaw_config::set_env_config(*env);
    if (!out) return std::unexpected(out.error());
    app.push_toast(tr("Saved Env Variables", "已保存 环境变量"), ToastLevel::Success);
    mark_stale(app);
    return {};
}

// Builds the editor's text afresh from the loaded env variables at each press. The editor is
// opened right here, so the action returned is empty, as it is for a key the page does not use.
navigation::Action handle_env_key(navigation::App& app, const KeyEvent& key) {
    if (key.code != KeyCode::Enter && !key.is_char('e')) return {};
    json::Object o;
    for (const auto& [k, v] : page_data(app).openclaw_env) o.insert_or_assign(k, v);
    open_editor(app, tr("Edit Env Variables (JSON)", "编辑环境变量 (JSON)"),
                json::to_pretty_string(json::Value(std::move(o))), EditorTarget::OpenClawEnv, "");
    return {};
}

namespace {

// The memory a Hermes action is about travels as its number: 0 agent, 1 user.
navigation::Action memory_action(navigation::ActionKind kind, HermesMemoryKind memory) {
    navigation::Action a = make_action(kind, {});
    a.number = memory == HermesMemoryKind::User ? 1 : 0;
    return a;
}

} // namespace

// The page has ten rows: 0 to 8 are the workspace files and 9 is Daily Memory. Up and Down stop at
// the ends instead of wrapping round.
navigation::Action handle_workspace_key(navigation::App& app, const KeyEvent& key) {
    auto& s = page_part<data::WorkspacePageState>(app);
    if (key.code == KeyCode::Up && s.index > 0) --s.index;
    else if (key.code == KeyCode::Down && s.index < 9) ++s.index;
    else if (key.code == KeyCode::Enter || key.is_char('e')) {
        // Row 9 has no entry among the file names, so it must be caught before the index is used
        // on kWorkspaceFiles below.
        if (s.index == 9) {
            app.navigate({RouteKind::ConfigOpenClawDailyMemory});
            return {};
        }
        return make_action(navigation::ActionKind::OpenWorkspaceFile, {std::string(ws::kWorkspaceFiles[s.index])});
    } else if (key.is_char('o')) return make_action(navigation::ActionKind::OpenWorkspaceDirectory, {""});
    return {};
}

navigation::Action handle_daily_key(navigation::App& app, const KeyEvent& key) {
    auto& s = page_part<data::WorkspacePageState>(app);
    // Counts the list now shown, search results or all files. Down compares daily_index + 1 with n
    // because n - 1 would wrap when the list is empty; the keys that need a file ask for n > 0
    // first.
    const std::size_t n = daily_count(app);
    if (key.code == KeyCode::Up && s.daily_index > 0) --s.daily_index;
    else if (key.code == KeyCode::Down && s.daily_index + 1 < n) ++s.daily_index;
    else if ((key.code == KeyCode::Enter || key.is_char('e')) && n > 0)
        return make_action(navigation::ActionKind::OpenDailyMemory, {daily_name(app, std::min(s.daily_index, n - 1))});
    else if (key.is_char('o')) return make_action(navigation::ActionKind::OpenWorkspaceDirectory, {"memory"});
    else if (key.is_char('a')) {
        // Offers a name made of the local day, in year-month-day order, with the .md ending.
        return ask_daily_memory_name(app, text::format_now("%Y-%m-%d.md", text::Zone::Local));
    } else if (key.is_char('d') && n > 0) {
        // The stored row may lie past the end once the list has shrunk, so it is held to the last
        // entry before daily_name indexes with it.
        const std::string name = daily_name(app, std::min(s.daily_index, n - 1));
        // The question shows the name as question_text gives it, while the action carries the name
        // unchanged, since that one must match the file.
        return confirm(app, confirm_kind::DeleteDailyMemory, tr("Delete Daily Memory", "删除 Daily Memory"),
                       base::i18n::texts::confirm_delete(question_text(name)), {name});
    }
    return {};
}

// The row picks the memory: 0 is the agent's, any other the user's. It is read before the key is
// handled, so the action is about the row selected at the time of the press.
navigation::Action handle_hermes_key(navigation::App& app, const KeyEvent& key) {
    auto& s = page_part<data::HermesMemoryPageState>(app);
    const auto kind = s.index == 0 ? HermesMemoryKind::Memory : HermesMemoryKind::User;
    if (key.code == KeyCode::Up) s.index = 0;
    else if (key.code == KeyCode::Down) s.index = 1;
    else if (key.code == KeyCode::Enter || key.is_char('e'))
        return memory_action(navigation::ActionKind::EditHermesMemory, kind);
    else if (key.is_char(' ') || key.is_char('x')) {
        const auto& st = page_data(app).memory_settings;
        const bool on = kind == HermesMemoryKind::Memory ? st.memory_enabled : st.user_profile_enabled;
        auto a = memory_action(navigation::ActionKind::SetHermesMemoryEnabled, kind);
        // The flag carries the wanted state, not a request to flip: a memory shown as enabled
        // sends false.
        a.flag = !on;
        return a;
    } else if (key.is_char('o')) return make_action(navigation::ActionKind::OpenHermesMemoryDirectory, {});
    return {};
}

} // namespace brindle::cli::tui::pages::openclaw
