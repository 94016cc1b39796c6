// The skills pages: installed skills, discovery from the enabled repositories
// (off the UI thread), repositories and one skill's detail; their keys, the
// import picker of unmanaged skills and the skills actions.
#include "cli/tui/pages/skills_pages.h"

#include <algorithm>
#include <array>
#include <set>

#include "cli/commands/skills_repos.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/frame/widgets.h"
#include "json/codec.h"
#include "services/skill/skill_service.h"
#include "text/text.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::navigation {
// The Skills pages keep their cursors and last search here alone.
template <>
struct PagePart<data::SkillsPageState> : PageReach<data::SkillsPageState> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::pages::skills_pages {

using navigation::ActionContext;
using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style, terminal::text_width;

using base::i18n::tr;
using navigation::Action, navigation::ActionKind, navigation::App, navigation::ConfirmAction, navigation::Overlay,
    navigation::RouteKind, navigation::ToastLevel;
namespace sk = services::skill;

std::string sync_method_label(core::SkillSyncMethod m) {
    switch (m) {
        case core::SkillSyncMethod::Symlink: return tr("Links only", "仅链接");
        case core::SkillSyncMethod::Copy: return tr("Copy only", "仅复制");
        default: return tr("Automatic (prefer links, fall back to copy)", "自动（优先使用链接，失败时复制）");
    }
}

namespace {

bool flag_of(const core::SkillApps& a, core::AppType app) {
    return app != core::AppType::OpenClaw && sk::app_flag(a, app);
}

using text::ascii_lower;

const core::InstalledSkill* detail_skill(App& app) {
    for (const auto& s : work::entities::of(app).skills)
        if (ascii_lower(s.directory) == ascii_lower(app.route.id) || ascii_lower(s.id) == ascii_lower(app.route.id))
            return &s;
    return nullptr;
}

Action toggle(App& app, const core::InstalledSkill& s) {
    Action a = make_action(ActionKind::ToggleSkillApp, {s.id});
    a.flag = app.app_type == core::AppType::OpenClaw ? true : !flag_of(s.apps, app.app_type);
    return a;
}

void confirm_uninstall(App& app, const core::InstalledSkill& s) {
    const std::string name = frame::question_text(s.name), id = frame::question_text(s.id);
    app.open_confirm(ConfirmAction::UninstallSkill, tr("Uninstall Skill", "卸载 Skill"),
                     tr("Uninstall '" + name + "' (" + id + ")?", "确认卸载 '" + name + "'（" + id + "）？"), {s.id});
}

void open_apps_picker(App& app, const core::InstalledSkill& s) {
    Overlay o;
    o.kind = Overlay::Kind::SkillAppsPicker;
    o.title = tr("Select Skill Apps: ", "选择 Skill 应用: ") + s.name;
    o.args = {s.id};
    o.apps = {s.apps.claude, s.apps.codex, s.apps.gemini, s.apps.opencode, s.apps.hermes, false};
    o.selected = app.app_type == core::AppType::OpenClaw ? 4 : static_cast<std::size_t>(app.app_type);
    app.open_overlay(std::move(o));
}

// ---- the sync method picker ----

constexpr core::SkillSyncMethod kSyncMethods[] = {core::SkillSyncMethod::Auto, core::SkillSyncMethod::Symlink,
                                                  core::SkillSyncMethod::Copy};

std::size_t sync_method_row(core::SkillSyncMethod m) {
    for (std::size_t i = 0; i < std::size(kSyncMethods); ++i)
        if (kSyncMethods[i] == m) return i;
    return 0;
}

void open_sync_method_picker(App& app, const data::UiData& data) {
    Overlay o;
    o.kind = Overlay::Kind::SyncMethodPicker;
    o.title = tr("Select Sync Method", "选择同步方式");
    o.selected = sync_method_row(data.skills.sync_method);
    app.open_overlay(std::move(o));
}

std::optional<Action> sync_method_keys(App& app, navigation::Overlay& own, const data::UiData& data,
                                       const KeyEvent& key) {
    auto& o = own;
    const std::size_t last = std::size(kSyncMethods) - 1;
    const std::size_t row = std::min(o.row(), last);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, last);
    else if (key.code == KeyCode::Esc) app.close_overlay();
    else if (key.code == KeyCode::Enter) {
        app.dismiss_overlay();
        // The method in use is kept as it is: nothing to store.
        if (kSyncMethods[row] == data.skills.sync_method) return Action{};
        return make_action(ActionKind::SetSkillSyncMethod, {std::string(json::enum_text(kSyncMethods[row]))});
    }
    return Action{};
}

void draw_sync_method_picker(Buffer& b, const App& app, const data::UiData& data) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect body = frame::dialogs::picker_box(
        b, app, 70, 12, o.title,
        // Up and Down move here (the rows stand one under another).
        {{"↑↓", tr("select", "选择")}, {"Enter", tr("apply", "应用")}, {"Esc", tr("cancel", "取消")}});
    std::vector<std::string> rows;
    for (auto m : kSyncMethods)
        rows.push_back(frame::dialogs::marked_row(m == data.skills.sync_method, sync_method_label(m)));
    frame::draw_rows(b, t, body, rows, std::min(o.row(), rows.size() - 1));
}

std::optional<Action> skills_keys(App& app, const data::UiData& data, const KeyEvent& key) {
    const auto rows = work::entities::filtered_skills(app);
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        navigation::move_cursor(page_part<data::SkillsPageState>(app).index, rows.size(), key);
        return Action{};
    }
    if (key.is_char('f')) {
        app.navigate({RouteKind::SkillsDiscover});
        return Action{};
    }
    if (key.is_char('i')) return make_action(ActionKind::OpenSkillImport);
    if (key.is_char('M')) {
        open_sync_method_picker(app, data);
        return Action{};
    }
    const std::size_t sel = page_part<data::SkillsPageState>(app).index;
    if (sel >= rows.size()) return Action{};
    const core::InstalledSkill& s = work::entities::of(app).skills[rows[sel]];
    if (key.code == KeyCode::Enter) app.navigate({RouteKind::SkillDetail, s.id});
    else if (key.is_char(' ')) return toggle(app, s);
    else if (key.is_char('d')) confirm_uninstall(app, s);
    else if (key.is_char('m')) open_apps_picker(app, s);
    return Action{};
}

std::optional<Action> discover_keys(App& app, const data::UiData&, const KeyEvent& key) {
    const auto rows = work::entities::filtered_discovered(app);
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        navigation::move_cursor(page_part<data::SkillsPageState>(app).discover_index, rows.size(), key);
        return Action{};
    }
    if (key.is_char('f')) {
        app.open_text_input(tr("Discover Skills", "发现 Skills"),
                            tr("Enter a keyword (leave empty to show all):", "输入关键词（留空显示全部）："),
                            navigation::kSkillSearch, page_part<data::SkillsPageState>(app).last_search);
        return Action{};
    }
    if (key.is_char('r')) {
        app.navigate({RouteKind::SkillsRepos});
        return Action{};
    }
    const std::size_t sel = page_part<data::SkillsPageState>(app).discover_index;
    if (key.code == KeyCode::Enter && sel < rows.size()) {
        const auto& d = work::entities::of(app).discovered[rows[sel]];
        if (d.installed) {
            app.push_toast(tr("Skill already installed.", "该 Skill 已安装。"), ToastLevel::Info);
            return Action{};
        }
        return make_action(ActionKind::InstallSkill, {d.key});
    }
    return Action{};
}

std::optional<Action> repos_keys(App& app, const data::UiData&, const KeyEvent& key) {
    const auto rows = work::entities::filtered_repos(app);
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        navigation::move_cursor(page_part<data::SkillsPageState>(app).repo_index, rows.size(), key);
        return Action{};
    }
    if (key.is_char('a')) {
        app.open_text_input(tr("Add Repository", "添加仓库"),
                            tr("Enter a GitHub repository (owner/name, optional @branch) or a full URL:",
                               "输入 GitHub 仓库（owner/name，可选 @branch）或完整 URL："),
                            navigation::kSkillRepo);
        return Action{};
    }
    const std::size_t sel = page_part<data::SkillsPageState>(app).repo_index;
    if (sel >= rows.size()) return Action{};
    const core::SkillRepo& r = work::entities::of(app).repos[rows[sel]];
    if (key.is_char(' ')) {
        Action a = make_action(ActionKind::ToggleSkillRepo, {r.owner, r.name});
        a.flag = !r.enabled;
        return a;
    }
    if (key.is_char('d')) {
        const std::string repo = frame::question_text(r.owner + "/" + r.name);
        app.open_confirm(ConfirmAction::RemoveSkillRepo, tr("Remove Repository", "移除仓库"),
                         tr("Remove repository '" + repo + "'?", "确认移除仓库 '" + repo + "'？"), {r.owner, r.name});
    }
    return Action{};
}

std::optional<Action> detail_keys(App& app, const data::UiData&, const KeyEvent& key) {
    const core::InstalledSkill* s = detail_skill(app);
    if (!s) return Action{};
    if (key.is_char(' ')) return toggle(app, *s);
    if (key.is_char('d')) confirm_uninstall(app, *s);
    else if (key.is_char('m')) open_apps_picker(app, *s);
    else if (key.is_char('s')) {
        Action a = make_action(ActionKind::SyncSkills);
        a.number = static_cast<int>(app.app_type);
        return a;
    } else if (key.is_char('S')) {
        Action a = make_action(ActionKind::SyncSkills);
        a.number = 6;
        return a;
    }
    return Action{};
}

// ---- views ----

std::string app_names(const core::SkillApps& a) {
    const bool f[] = {a.claude, a.codex, a.gemini, a.opencode, a.hermes};
    const char* names[] = {"Claude", "Codex", "Gemini", "OpenCode", "Hermes"};
    std::string out;
    for (int k = 0; k < 5; ++k)
        if (f[k]) out += (out.empty() ? "" : ", ") + std::string(names[k]);
    return out.empty() ? tr("None", "无") : out;
}

// `text` padded with blanks (or cut) to `width` cells, then one blank.
std::string cell(std::string_view text, int width) {
    if (width <= 0) return {};
    std::string out = frame::fit(text, std::max(width, 1));
    while (text_width(out) < width) out += ' ';
    return out + ' ';
}

std::string blank_or(const std::string& name, const std::string& fallback) {
    return text::trim(name).empty() ? fallback : std::string(text::trim(name));
}

struct PageFrame {
    Rect inner;
    frame::Theme theme;
};

// The page's block; its hint row only while the content has the focus.
PageFrame page_frame(Buffer& b, const App& app, Rect r, const std::string& title,
                     const std::vector<frame::Hint>& hints) {
    const auto t = frame::make_theme(app.app_type);
    Rect in = frame::block(b, r, title, app.content_focus ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h > 0 && app.content_focus && !hints.empty())
        frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(app.app_type), hints, true);
    return {in, t};
}

void table(Buffer& b, const frame::Theme& t, Rect r, const std::string& header, const std::vector<std::string>& rows,
           std::size_t selected, const std::string& empty) {
    if (r.h <= 0) return;
    if (rows.empty() && !empty.empty()) {
        // Wrapped at words, so a narrow page keeps the whole instruction.
        int y = r.y;
        for (const auto& line : frame::wrap_words(empty, r.w - 1)) {
            if (y >= r.bottom()) break;
            b.put(r.x + 1, y++, line, frame::fg(t.dim), r.right());
        }
        return;
    }
    // Over the rows' text, past the marker column when there is one.
    b.put(r.x + 1 + frame::row_mark_width(t), r.y, header, frame::fg(t.dim, true), r.right());
    if (!rows.empty())
        frame::draw_rows(b, t, {r.x + 1, r.y + 1, r.w - 1, r.h - 1}, rows, std::min(selected, rows.size() - 1));
}

void draw_skills(Buffer& b, const App& app, const data::UiData&, Rect r) {
    const auto& ent = work::entities::of(app);
    const auto [in, t] = page_frame(b, app, r, tr("🧩 Skills", "🧩 技能"),
                                    {{"Enter", tr("details", "详情")},
                                     {"Space", tr("toggle", "启用/禁用")},
                                     {"m", tr("apps", "应用")},
                                     {"f", tr("discover", "发现")},
                                     {"i", tr("Import Existing", "导入已有")},
                                     {"d", tr("uninstall", "卸载")}});
    if (in.h < 2) return;
    std::array<std::size_t, 5> n{};
    for (const auto& s : ent.skills) {
        const bool f[] = {s.apps.claude, s.apps.codex, s.apps.gemini, s.apps.opencode, s.apps.hermes};
        for (std::size_t k = 0; k < 5; ++k) n[k] += f[k] ? 1 : 0;
    }
    const std::string summary = frame::installed_counts_by_app(n);
    // The box grows by the rows its counts need on a narrow screen: every count stays readable.
    const int box =
        frame::draw_summary_box(b, {in.x, in.y + 1, in.w, in.h - 1}, frame::make_theme(app.app_type), summary);
    const int top = 1 + box;
    // The rows start past the list's indent and its two-cell marker.
    auto widths = frame::app_column_widths(in.w - 3);
    widths.push_back(widths[1] == 8 ? 8 : 6);
    std::vector<std::string> rows;
    for (std::size_t i : work::entities::filtered_skills(app)) {
        const auto& s = ent.skills[i];
        const bool f[] = {s.apps.claude, s.apps.codex, s.apps.gemini, s.apps.opencode, s.apps.hermes};
        std::string row = cell(blank_or(s.name, s.directory), widths[0] - 1);
        for (std::size_t k = 0; k < 5; ++k) row += cell(f[k] ? "✓" : " ", widths[k + 1]);
        rows.push_back(row);
    }
    std::string header = cell(tr("Name", "名称"), widths[0] - 1);
    const char* const ids[] = {"claude", "codex", "gemini", "opencode", "hermes"};
    for (std::size_t k = 0; k < 5; ++k) header += cell(ids[k], widths[k + 1]);
    // With nothing installed the table still shows its header.
    table(b, t, {in.x, in.y + top, in.w, in.h - top}, header, rows, page_part<data::SkillsPageState>(app).index, "");
}

void draw_discover(Buffer& b, const App& app, const data::UiData&, Rect r) {
    const auto& ent = work::entities::of(app);
    const std::string query = text::trim(page_part<data::SkillsPageState>(app).last_search).empty()
                                  ? tr("all", "全部")
                                  : std::string(text::trim(page_part<data::SkillsPageState>(app).last_search));
    const auto [in, t] =
        page_frame(b, app, r, tr("Discover Skills", "发现 Skills") + " — " + query,
                   {{"Enter", tr("install", "安装")}, {"f", tr("search", "搜索")}, {"r", tr("repos", "仓库")}});
    if (in.h < 3) return;
    const int name_w = std::max(4, (in.w - 4) * 7 / 10 - 1);
    std::vector<std::string> rows;
    for (std::size_t i : work::entities::filtered_discovered(app)) {
        const auto& d = ent.discovered[i];
        const std::string repo = d.repo_owner && d.repo_name ? *d.repo_owner + "/" + *d.repo_name : "-";
        rows.push_back(cell(d.installed ? "✓" : " ", 2) + cell(blank_or(d.name, d.directory), name_w) + repo);
    }
    table(b, t, {in.x, in.y + 2, in.w, in.h - 2}, cell("", 2) + cell(tr("Name", "名称"), name_w) + tr("Repo", "仓库"),
          rows, page_part<data::SkillsPageState>(app).discover_index,
          tr("Press f to search skills from enabled repositories, or r to manage repositories.",
             "按 f 搜索仓库里的技能，按 r 管理技能仓库。"));
}

void draw_repos(Buffer& b, const App& app, const data::UiData&, Rect r) {
    const auto& ent = work::entities::of(app);
    const auto [in, t] =
        page_frame(b, app, r, tr("Skill Repositories", "Skill 仓库"),
                   {{"a", tr("add", "新增")}, {"d", tr("delete", "删除")}, {"Space", tr("toggle", "启用/禁用")}});
    if (in.h < 4) return;
    // The note wraps on a narrow page; the table starts below it.
    const auto note = frame::wrap_words(tr("Skill discovery loads results from the repositories enabled here.",
                                           "技能发现会从这里已启用的仓库加载列表。"),
                                        in.w - 1);
    const int note_h = std::min(static_cast<int>(note.size()), in.h - 3);
    for (int i = 0; i < note_h; ++i)
        b.put(in.x + 1, in.y + 2 + i, note[static_cast<std::size_t>(i)], frame::fg(t.dim), in.right());
    const int repo_w = std::max(4, (in.w - 4) * 7 / 10 - 1);
    std::vector<std::string> rows;
    for (std::size_t i : work::entities::filtered_repos(app)) {
        const auto& rp = ent.repos[i];
        rows.push_back(cell(rp.enabled ? "✓" : " ", 2) + cell(rp.owner + "/" + rp.name, repo_w) + rp.branch);
    }
    table(b, t, {in.x, in.y + 2 + note_h, in.w, in.h - 2 - note_h},
          cell("", 2) + cell(tr("Repo", "仓库"), repo_w) + tr("Branch", "分支"), rows,
          page_part<data::SkillsPageState>(app).repo_index,
          tr("No skill repositories configured. Press a to add.", "未配置任何 Skill 仓库。按 a 添加。"));
}

void draw_detail(Buffer& b, const App& app, const data::UiData&, Rect r) {
    const core::InstalledSkill* s = detail_skill(const_cast<App&>(app));
    const auto [in, t] = page_frame(b, app, r, tr("Skill Detail", "Skill 详情"),
                                    s ? std::vector<frame::Hint>{{"Space", tr("toggle", "启用/禁用")},
                                                                 {"m", tr("apps", "应用")},
                                                                 {"d", tr("uninstall", "卸载")},
                                                                 {"s", tr("sync", "同步")}}
                                      : std::vector<frame::Hint>{});
    if (in.h <= 0) return;
    if (!s) {
        b.put(in.x + 1, in.y, tr("Skill not found.", "未找到该 Skill。"), frame::fg(t.dim), in.right());
        return;
    }
    int y = in.y + 1;
    const int width = std::max(1, in.w - 1);
    // Each line wraps at spaces within the pane; the label keeps its colour.
    auto line = [&](const std::string& label, const std::string& value) {
        bool first = true;
        for (const auto& row : frame::wrap_words(label + ": " + value, width)) {
            if (y >= in.bottom()) return;
            if (first && row.starts_with(label)) {
                const int x = b.put(in.x + 1, y, label, frame::fg(t.accent), in.right());
                b.put(x, y, row.substr(label.size()), Style{}, in.right());
            } else b.put(in.x + 1, y, row, Style{}, in.right());
            first = false;
            ++y;
        }
    };
    line(tr("Directory", "目录"), s->directory);
    line(tr("Name", "名称"), s->name);
    if (s->description && !text::trim(*s->description).empty()) {
        ++y;
        line(tr("Description", "描述"), "");
        for (const auto& l : frame::editor::split_lines(*s->description))
            for (const auto& row : frame::wrap_words(l, width))
                if (y < in.bottom()) b.put(in.x + 1, y++, row, Style{}, in.right());
    }
    ++y;
    line(tr("Enabled", "已启用"), app_names(s->apps));
    if (s->repo_owner && s->repo_name) line(tr("Repo", "仓库"), *s->repo_owner + "/" + *s->repo_name);
    if (s->readme_url && !text::trim(*s->readme_url).empty()) line("README", *s->readme_url);
}

// ---- import picker ----

std::optional<Action> import_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    auto& o = own;
    const std::size_t n = o.items.size();
    const std::size_t row = n == 0 ? 0 : std::min(o.row(), n - 1);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = n == 0 ? 0 : std::min(row + 1, n - 1);
    else if (key.is_char(' ') && row < n) {
        // args holds the chosen directories.
        auto it = std::find(o.args.begin(), o.args.end(), o.items[row]);
        if (it == o.args.end()) o.args.push_back(o.items[row]);
        else o.args.erase(it);
    } else if (key.is_char('r')) return make_action(ActionKind::OpenSkillImport);
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter || key.is_char('i')) {
        if (o.args.empty()) {
            app.push_toast(tr("Select at least one skill to import.", "请至少选择一个要导入的技能。"),
                           ToastLevel::Info);
            return Action{};
        }
        std::vector<std::string> chosen;
        for (const auto& item : o.items)
            if (std::find(o.args.begin(), o.args.end(), item) != o.args.end()) chosen.push_back(item);
        app.dismiss_overlay();
        return make_action(ActionKind::ImportSkills, chosen);
    }
    return Action{};
}

// The import box: keys, the intro wrapped under them, then the table of
// skills found (shown name, where it was found), ticked ones marked.
void draw_import(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    Rect in = frame::dialog_box(b, t, 70, 20, o.title);
    if (in.h <= 0) return;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(app.app_type),
                          {{"Space", tr("select", "选择")},
                           {"Enter", tr("import", "导入")},
                           {"r", tr("refresh", "刷新")},
                           {"Esc", tr("close", "关闭")}},
                          true);
    const auto intro = frame::wrap_words(
        tr("Select skills to import into Brindle unified management.", "选择要导入到 Brindle 统一管理的技能。"),
        std::max(in.w - 2, 1));
    for (int i = 0; i < 2 && i < static_cast<int>(intro.size()) && 1 + i < in.h; ++i)
        b.put(in.x + 1, in.y + 1 + i, intro[static_cast<std::size_t>(i)], frame::fg(t.dim), in.right());
    // The table starts one row below the intro's two rows.
    const Rect table{in.x, in.y + 4, in.w, std::max(0, in.h - 4)};
    if (table.h <= 0) return;
    if (o.items.empty()) {
        b.put(table.x + 1, table.y, tr("No skills to import found.", "未发现可导入的技能。"), frame::fg(t.dim),
              table.right());
        return;
    }
    const int mark_w = frame::row_mark_width(t) + 2;
    const int name_w = (table.w - mark_w) * 70 / 100;
    b.put(table.x + mark_w, table.y, tr("Name", "名称"), frame::fg(t.dim, true), table.x + mark_w + name_w);
    b.put(table.x + mark_w + name_w, table.y, tr("Found In", "发现于"), frame::fg(t.dim, true), table.right());
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < o.items.size(); ++i) {
        const bool on = std::find(o.args.begin(), o.args.end(), o.items[i]) != o.args.end();
        std::string row = std::string(on ? "✓ " : "  ") +
                          frame::fit(i < o.names.size() ? o.names[i] : o.items[i], std::max(name_w - 1, 1));
        if (i < o.lines.size()) {
            while (text_width(row) < name_w + 2) row += ' ';
            row += o.lines[i];
        }
        rows.push_back(row);
    }
    frame::draw_rows(b, t, {table.x, table.y + 1, table.w, table.h - 1}, rows, o.selected);
}

// ---- actions ----

error::Status toggle_skill(ActionContext& ctx, Action& a) {
    const core::AppType app = ctx.app.app_type;
    if (auto st = sk::set_skill_app_enabled(a.args.at(0), app, a.flag); !st) return st;
    ctx.app.push_toast((a.flag ? tr("Enabled ", "已启用 ") : tr("Disabled ", "已禁用 ")) + a.args.at(0),
                       ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status set_skill_apps(ActionContext& ctx, Action& a) {
    const auto& installed = work::entities::of(ctx.app).skills;
    const auto shown = std::find_if(installed.begin(), installed.end(),
                                    [&](const core::InstalledSkill& s) { return s.id == a.args.at(0); });
    if (shown == installed.end()) {
        ctx.app.push_toast(tr("Skill not found.", "未找到该 Skill。"), ToastLevel::Warning);
        return {};
    }
    core::SkillApps apps;
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        const bool wanted = a.apps[static_cast<std::size_t>(i)];
        changed = changed || sk::app_flag(shown->apps, sk::kSkillApps[i]) != wanted;
        sk::set_app_flag(apps, sk::kSkillApps[i], wanted);
    }
    if (!changed) return {};
    auto r = sk::set_skill_apps(a.args.at(0), apps);
    if (!r) return std::unexpected(r.error());
    work::entities::reload(ctx.app);
    ctx.app.push_toast(tr("Skill apps updated.", "Skill 应用已更新。"), ToastLevel::Success);
    return {};
}

error::Status uninstall(ActionContext& ctx, Action& a) {
    const std::string id = a.args.at(0);
    if (auto st = sk::uninstall_skill(id); !st) return st;
    ctx.app.push_toast(tr("Uninstalled: ", "已卸载: ") + id, ToastLevel::Success);
    work::entities::reload(ctx.app);
    if (ctx.app.route.kind == RouteKind::SkillDetail && ascii_lower(ctx.app.route.id) == ascii_lower(id)) {
        if (!ctx.app.back_stack.empty() && ctx.app.back_stack.back().kind == RouteKind::Skills)
            ctx.app.back_stack.pop_back();
        ctx.app.route = {RouteKind::Skills};
    }
    return {};
}

error::Status sync_skills(ActionContext& ctx, Action& a) {
    std::optional<core::AppType> app;
    if (a.number >= 0 && a.number < 6) app = static_cast<core::AppType>(a.number);
    if (auto st = sk::sync_skills(app); !st) return st;
    ctx.app.push_toast(tr("Skills synced.", "Skills 同步完成。"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

void open_loading(App& app, std::string title) {
    Overlay o;
    o.kind = Overlay::Kind::Loading;
    o.title = std::move(title);
    o.lines = {tr("Working…", "处理中…")};
    app.open_overlay(std::move(o));
}

// The skills worker's HTTP client: built once, on the worker's thread, for
// the worker's whole life (a client that could not be built answers every
// request with its error).
const auto& skills_client() {
    thread_local const auto client = sk::build_http_client();
    return client;
}

// Install and discover need the skills worker; without it, or once it has
// gone, the action fails (no box stays waiting for an absent worker).
error::Status send_to_skills(ActionContext& ctx, std::string title, std::function<work::JobResult()> work) {
    if (!ctx.app.jobs().present(work::Worker::Skills))
        return std::unexpected(error::message_error(tr("Skills worker unavailable.", "Skills 后台任务不可用。")));
    open_loading(ctx.app, std::move(title));
    if (ctx.app.jobs().send(work::Worker::Skills, std::move(work)) != work::Sent::Queued)
        return std::unexpected(error::message_error(work::kClosedChannel));
    return {};
}

error::Status install(ActionContext& ctx, Action& a) {
    const std::string spec = a.args.at(0);
    const core::AppType app = ctx.app.app_type;
    return send_to_skills(ctx, tr("Install Skill", "安装 Skill"), [spec, app]() -> work::JobResult {
        const auto& client = skills_client();
        error::Result<core::InstalledSkill> r =
            client ? sk::install_skill(*client, spec, app)
                   : error::Result<core::InstalledSkill>(std::unexpected(client.error()));
        return [r, spec](App& ui) {
            if (ui.overlay().kind == Overlay::Kind::Loading) ui.dismiss_overlay();
            if (!r) {
                ui.push_toast(tr("Install failed (" + spec + "): " + cli::base::i18n::error_for_ui(r.error()),
                                 "安装失败（" + spec + "）: " + cli::base::i18n::error_for_ui(r.error())),
                              ToastLevel::Error);
                return;
            }
            ui.push_toast(tr("Installed: ", "已安装: ") + r->directory, ToastLevel::Success);
            work::entities::reload(ui);
            for (auto& d : work::entities::of(ui).discovered)
                if (ascii_lower(d.directory) == ascii_lower(r->directory)) d.installed = true;
            ui.reload_requested = true;
        };
    });
}

error::Status discover(ActionContext& ctx, Action& a) {
    const std::string keyword = a.args.empty() ? std::string() : a.args[0];
    return send_to_skills(ctx, tr("Discover Skills", "发现 Skills"), [keyword]() -> work::JobResult {
        const auto& client = skills_client();
        error::Result<std::vector<sk::DiscoveredSkill>> r =
            client ? sk::discover_available_skills(*client)
                   : error::Result<std::vector<sk::DiscoveredSkill>>(std::unexpected(client.error()));
        return [r, keyword](App& ui) {
            if (ui.overlay().kind == Overlay::Kind::Loading) ui.dismiss_overlay();
            if (!r) {
                ui.push_toast(tr("Discover failed: ", "发现失败: ") + cli::base::i18n::error_for_ui(r.error()),
                              ToastLevel::Error);
                return;
            }
            auto& ent = work::entities::of(ui);
            ent.discovered.clear();
            const std::string k = ascii_lower(std::string(text::trim(keyword)));
            for (const auto& d : *r)
                if (k.empty() || ascii_lower(d.name).find(k) != std::string::npos ||
                    ascii_lower(d.directory).find(k) != std::string::npos ||
                    ascii_lower(d.description).find(k) != std::string::npos ||
                    ascii_lower(d.key).find(k) != std::string::npos)
                    ent.discovered.push_back(d);
            ent.discovered_loaded = true;
            page_part<data::SkillsPageState>(ui).discover_index = 0;
            const std::string n = std::to_string(ent.discovered.size());
            ui.push_toast(tr("Discover finished: " + n + " result(s).", "发现完成：" + n + " 个结果。"),
                          ToastLevel::Success);
            if (ui.route.kind != RouteKind::SkillsDiscover) ui.navigate({RouteKind::SkillsDiscover});
        };
    });
}

error::Status open_import(ActionContext& ctx, Action&) {
    auto found = sk::scan_unmanaged_skills();
    if (!found) return std::unexpected(found.error());
    if (found->empty()) {
        ctx.app.dismiss_overlay();
        ctx.app.push_toast(tr("No skills to import found. All skills are already managed by Brindle.",
                              "未发现可导入的技能。所有技能已在 Brindle 中统一管理。"),
                           ToastLevel::Info);
        return {};
    }
    Overlay o;
    o.kind = Overlay::Kind::SkillImportPicker;
    o.title = tr("Import Existing Skills", "导入已有技能");
    set_import_list(o, *found);
    // Every skill found starts ticked: Enter imports them all.
    o.args = o.items;
    ctx.app.open_overlay(std::move(o));
    return {};
}

error::Status import_skills(ActionContext& ctx, Action& a) {
    auto r = sk::import_unmanaged_skills_found(a.args);
    if (!r) return std::unexpected(r.error());
    ctx.app.dismiss_overlay();
    work::entities::reload(ctx.app);
    ctx.app.push_toast(
        tr("Imported " + std::to_string(r->size()) + " skill(s).", "已导入 " + std::to_string(r->size()) + " 个技能。"),
        ToastLevel::Info);
    // The folders are read again: one that can no longer be read says so now,
    // not at the next import.
    if (auto again = sk::scan_unmanaged_skills(); !again) return std::unexpected(again.error());
    return {};
}

error::Status toggle_repo(ActionContext& ctx, Action& a) {
    auto repos = sk::list_repos();
    if (!repos) return std::unexpected(repos.error());
    for (auto r : *repos)
        if (r.owner == a.args.at(0) && r.name == a.args.at(1)) {
            r.enabled = a.flag;
            if (auto st = sk::add_repo(r); !st) return st;
        }
    ctx.app.push_toast(a.flag ? tr("Repository enabled.", "仓库已启用。") : tr("Repository disabled.", "仓库已禁用。"),
                       ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status remove_repo(ActionContext& ctx, Action& a) {
    if (auto st = sk::remove_repo(a.args.at(0), a.args.at(1)); !st) return st;
    ctx.app.push_toast(tr("Repository removed.", "仓库已移除。"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status add_repo(ActionContext& ctx, Action& a) {
    const std::string text = a.args.empty() ? std::string() : a.args[0];
    // Trailing slashes are no part of the name: "/" alone is empty too.
    std::string_view bare = text::trim(text, " \t");
    while (bare.ends_with('/')) bare.remove_suffix(1);
    if (bare.empty())
        return std::unexpected(core::CoreError::invalid_input(tr("Repository cannot be empty.", "仓库不能为空。")));
    // What is not empty fails the parse only for want of "owner/name".
    auto repo = commands::skills::parse_repo_spec(text);
    if (!repo)
        return std::unexpected(
            core::CoreError::invalid_input(tr("Invalid repo format. Use owner/name or https://github.com/owner/name",
                                              "仓库格式无效。请使用 owner/name 或 https://github.com/owner/name")));
    if (auto st = sk::add_repo(*repo); !st) return st;
    ctx.app.push_toast(tr("Repository added.", "仓库已添加。"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

} // namespace

void set_import_list(Overlay& o, const std::vector<sk::UnmanagedSkill>& found) {
    o.items.clear();
    o.names.clear();
    o.lines.clear();
    o.args.clear();
    o.selected = 0;
    for (const auto& u : found) {
        o.items.push_back(u.directory);
        // The name is the one SKILL.md gives, as `skills scan-unmanaged` prints it.
        const std::string name(text::trim(u.name));
        o.names.push_back(name.empty() ? u.directory : name);
        std::string apps;
        for (const auto& a : u.found_in) apps += (apps.empty() ? "" : ", ") + a;
        o.lines.push_back(apps);
    }
}

void add_to(ModuleTable& t) {
    t.page(RouteKind::Skills, skills_keys, draw_skills);
    t.page(RouteKind::SkillsDiscover, discover_keys, draw_discover);
    t.page(RouteKind::SkillsRepos, repos_keys, draw_repos);
    t.page(RouteKind::SkillDetail, detail_keys, draw_detail);
    t.overlay(Overlay::Kind::SkillImportPicker, import_keys, draw_import);
    t.overlay(Overlay::Kind::SyncMethodPicker, sync_method_keys, draw_sync_method_picker);
    t.action(ActionKind::ToggleSkillApp, toggle_skill);
    t.action(ActionKind::SetSkillApps, set_skill_apps);
    t.action(ActionKind::UninstallSkill, uninstall);
    t.action(ActionKind::SyncSkills, sync_skills);
    t.action(ActionKind::InstallSkill, install);
    t.action(ActionKind::DiscoverSkills, discover);
    t.action(ActionKind::OpenSkillImport, open_import);
    t.action(ActionKind::ImportSkills, import_skills);
    t.action(ActionKind::ToggleSkillRepo, toggle_repo);
    t.action(ActionKind::RemoveSkillRepo, remove_repo);
    t.action(ActionKind::AddSkillRepo, add_repo);
    // Text questions of the skills pages.
    t.text_submit(navigation::kSkillInstall,
                  [](App& app, const data::UiData&, const Overlay&, const std::string& text) {
                      if (text.empty()) {
                          app.push_toast(tr("Skill spec is empty.", "Skill 不能为空。"), ToastLevel::Warning);
                          return Action{};
                      }
                      return make_action(ActionKind::InstallSkill, {text});
                  });
    t.text_submit(navigation::kSkillSearch, [](App& app, const data::UiData&, const Overlay&, const std::string& text) {
        page_part<data::SkillsPageState>(app).last_search = text;
        return make_action(ActionKind::DiscoverSkills, {text});
    });
    t.text_submit(navigation::kSkillRepo, [](App& app, const data::UiData&, const Overlay&, const std::string& text) {
        if (text.empty()) {
            app.push_toast(tr("Repository is empty.", "仓库不能为空。"), ToastLevel::Warning);
            return Action{};
        }
        return make_action(ActionKind::AddSkillRepo, {text});
    });
}

} // namespace brindle::cli::tui::pages::skills_pages
