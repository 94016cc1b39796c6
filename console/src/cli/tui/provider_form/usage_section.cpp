// The usage-query section of the provider form: its keys, template picker and views.
#include "cli/tui/provider_form/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/frame/widgets.h"
#include "codex_config/codex_config.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/common_config.h"
#include "services/provider/edit.h"
#include "services/provider/snippet_update.h"
#include "services/codex_oauth/manager.h"
#include "services/codex_oauth/models.h"
#include "services/model_fetch/model_fetch.h"
#include "services/provider/live_merge.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"
#include "cli/tui/pages/settings_actions.h"

namespace brindle::cli::tui::provider_form {

using navigation::ActionContext;
using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style, terminal::text_width;

namespace {

// Both numbers as they will be stored.
void normalise_numbers(UsageSection& u) {
    u.timeout.set_text(std::to_string(parse_usage_query_number(u.timeout.text, 10, false)));
    u.interval.set_text(std::to_string(parse_usage_query_number(u.interval.text, 0, true)));
}

void open_extractor_editor(App& app, ProviderForm& f) {
    if (!f.usage.has_script_panes()) return;
    frame::editor::EditorSubmit s;
    s.kind = frame::editor::SubmitKind::UsageScript;
    auto keep = app.form;
    frame::editor::open_editor(app, tr("Extractor Code", "提取器代码"), frame::editor::EditorKind::Text, f.usage.script,
                               s);
    app.form = keep;
}

std::optional<Action> template_picker_keys(App& app, navigation::Overlay& own, const data::UiData&,
                                           const KeyEvent& key) {
    auto& o = own;
    ProviderForm* f = form_of(app);
    if (!f) {
        app.dismiss_overlay();
        return Action{};
    }
    const auto kinds = usage_template_choices();
    const std::size_t row = std::min(o.row(), kinds.size() - 1);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, kinds.size() - 1);
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        apply_usage_template(f->usage, kinds[row], f->base_url_text());
        f->usage.touched = true;
        app.dismiss_overlay();
    }
    return Action{};
}

void draw_template_picker(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const ProviderForm* f = form_of(const_cast<App&>(app));
    // The templates are the open form's choices; with no form there are none.
    std::vector<std::string> rows;
    if (f)
        for (int k : usage_template_choices())
            rows.push_back(frame::dialogs::marked_row(f->usage.kind == k, usage_template_label(k)));
    const Rect body = frame::dialogs::picker_box(b, app, 42, 10, tr("Preset template", "预设模板"), picker_hints());
    if (rows.empty()) return;
    frame::draw_rows(b, t, {body.x + 2, body.y, std::max(0, body.w - 4), std::max(0, body.h - 1)}, rows,
                     std::min(app.overlay().row(), rows.size() - 1));
}

error::Status save_script(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    if (ProviderForm* f = form_of(ctx.app)) {
        f->usage.script = text;
        f->usage.touched = true;
    }
    return {};
}

error::Status acknowledge_notice(ActionContext& ctx, navigation::Action&) {
    page_part<data::ProviderFormState>(ctx.app).usage_confirmed = true;
    return device_settings::mark_usage_confirmed();
}

} // namespace

void open_usage_section(App& app, ProviderForm& f) {
    auto_select_usage_template(
        f.usage, f.stored_usage_script(),
        [&]() -> std::optional<std::string> {
            const Value* meta = f.kept.find("meta");
            const Value* type = meta ? meta->find("providerType") : nullptr;
            if (type && type->is_string()) return type->as_string();
            return std::nullopt;
        }(),
        f.base_url_text());
    f.usage.open = true;
    f.usage.editing = false;
    f.usage.pane = kUsagePaneFields;
    const auto n = usage_fields(f.usage).size();
    f.usage.cursor = std::min(f.usage.cursor, n - 1);
    if (!page_part<data::ProviderFormState>(app).usage_confirmed)
        app.open_confirm(navigation::ConfirmAction::UsageQueryNotice, tr("Configure Usage Query", "配置用量查询"),
                         tr("Usage query requires a custom script or API parameters. Please make sure you have "
                            "obtained the necessary information from your provider.\n\nIf unsure how to configure, "
                            "please consult your provider's documentation first.",
                            "用量查询需要配置专用的查询脚本或 API 参数，请确保您已从供应商处获取相关信息。\n\n"
                            "如不确定如何配置，请先查阅供应商文档。"));
}

namespace {

void open_script_help(App& app) {
    frame::dialogs::open_text_view(app, navigation::Overlay::Kind::TextView,
                                   tr("Script writing instructions:", "脚本编写说明："), usage_script_help());
}

// Leaving a field being edited; the two numbers are written as they will be stored.
void leave_usage_edit(UsageSection& u, int field) {
    if (u.editing && (field == kUsageTimeout || field == kUsageInterval)) normalise_numbers(u);
    u.editing = false;
}

void back_to_main(UsageSection& u) {
    u.open = false;
    u.editing = false;
    u.pane = kUsagePaneFields;
}

} // namespace

std::optional<Action> usage_section_keys(App& app, ProviderForm& f, const KeyEvent& key) {
    auto& u = f.usage;
    const auto fields = usage_fields(u);
    u.cursor = std::min(u.cursor, fields.size() - 1);
    const int field = fields[u.cursor];
    if (key.code == KeyCode::Tab) {
        leave_usage_edit(u, field);
        if (!u.has_script_panes()) u.pane = kUsagePaneFields;
        else
            u.pane = u.pane == kUsagePaneFields   ? kUsagePaneScript
                     : u.pane == kUsagePaneScript ? kUsagePaneHelp
                                                  : kUsagePaneFields;
        return Action{};
    }
    if (u.pane != kUsagePaneFields) {
        if (!u.has_script_panes()) {
            u.pane = kUsagePaneFields;
            return Action{};
        }
        if (key.code == KeyCode::Enter) {
            if (u.pane == kUsagePaneScript) open_extractor_editor(app, f);
            else open_script_help(app);
        } else if (key.code == KeyCode::Esc || key.is_char('q')) back_to_main(u);
        return Action{};
    }
    if (u.editing) {
        if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) {
            leave_usage_edit(u, field);
            return Action{};
        }
        // Any text is taken; the two numbers are read when the edit ends.
        if (auto* in = u.input(field); in && in->handle_key(key, terminal::text_edit::EditOptions{}) == 1)
            u.touched = true;
        return Action{};
    }
    if (key.code == KeyCode::Up || key.is_char('k')) u.cursor = u.cursor > 0 ? u.cursor - 1 : 0;
    else if (key.code == KeyCode::Down || key.is_char('j')) u.cursor = std::min(u.cursor + 1, fields.size() - 1);
    else if (key.code == KeyCode::Esc || key.is_char('q')) back_to_main(u);
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        switch (field) {
            case kUsageEnabled:
                u.enabled = !u.enabled;
                u.touched = true;
                break;
            case kUsageTemplate:
                open_choice_picker(app, navigation::Overlay::Kind::TemplatePicker, tr("Preset template", "预设模板"),
                                   usage_template_choices(), u.kind);
                break;
            case kUsageCodingPlan: {
                const std::string cur = text::trimmed(u.coding_plan);
                u.coding_plan = cur == "kimi"      ? "zhipu"
                                : cur == "zhipu"   ? "minimax"
                                : cur == "minimax" ? "kimi"
                                                   : "zhipu";
                u.touched = true;
                break;
            }
            case kUsageScript: open_extractor_editor(app, f); break;
            default:
                if (auto* in = u.input(field)) {
                    u.editing = true;
                    in->cursor = in->char_count();
                }
                break;
        }
    }
    return Action{};
}

std::vector<frame::Hint> usage_hints(const UsageSection& u) {
    const auto fields = usage_fields(u);
    const int field = fields[std::min(u.cursor, fields.size() - 1)];
    std::vector<frame::Hint> hints;
    if (u.has_script_panes()) hints.emplace_back("Tab", tr("next pane", "切换窗口"));
    hints.emplace_back("Ctrl+S", tr("save", "保存"));
    hints.emplace_back("Esc", tr("back", "返回"));
    if (u.pane == kUsagePaneFields || !u.has_script_panes()) {
        hints.emplace_back("↑↓", tr("select", "选择"));
        if (u.editing) {
            hints.emplace_back("←→", tr("move", "移动"));
            hints.emplace_back("Enter", tr("exit edit", "退出编辑"));
        } else if (field == kUsageEnabled || field == kUsageTemplate || field == kUsageCodingPlan)
            hints.emplace_back("Enter", tr("toggle", "启用/禁用"));
        else if (field == kUsageScript) hints.emplace_back("Enter", tr("open", "打开"));
        else hints.emplace_back("Enter", tr("edit", "编辑"));
    } else if (u.pane == kUsagePaneScript) hints.emplace_back("Enter", tr("open", "打开"));
    else hints.emplace_back("Enter", tr("view", "查看"));
    return hints;
}

void draw_usage_section(Buffer& b, const frame::Theme& t, const ProviderForm& f, Rect list) {
    const auto& u = f.usage;
    const auto fields = usage_fields(u);
    if (list.h <= 0) return;
    int label_w = 0;
    for (int field : fields) label_w = std::max(label_w, text_width(usage_field_label(u, field)));
    label_w = std::min(label_w + 1, list.w / 2);
    b.put(list.x + 1, list.y, tr("Field", "字段"), frame::fg(t.dim, true), list.x + 1 + label_w);
    b.put(list.x + 2 + label_w, list.y, tr("Value", "值"), frame::fg(t.dim, true), list.right());
    // The selected row stays marked while the code or the instructions have
    // the focus, so the user sees which field Tab comes back to.
    const std::size_t sel = std::min(u.cursor, fields.size() - 1);
    for (std::size_t i = 0; i < fields.size() && static_cast<int>(i) + 1 < list.h; ++i) {
        const int field = fields[i];
        const int y = list.y + 1 + static_cast<int>(i);
        const bool on = i == sel;
        Style s = on ? t.selected() : Style{};
        if (on) b.fill({list.x, y, list.w, 1}, s);
        b.put(list.x + 1, y, frame::fit(usage_field_label(u, field), label_w), s, list.x + 1 + label_w);
        b.put(list.x + 2 + label_w, y, frame::fit(u.value_text(field), list.right() - list.x - 2 - label_w), s,
              list.right());
    }
}

// Beside the fields: the extractor code over the script writing instructions,
// or a note for the templates without a script.
void draw_usage_side(Buffer& b, const frame::Theme& t, const ProviderForm& f, Rect r) {
    const auto& u = f.usage;
    auto border = [&](int pane) { return u.pane == pane ? frame::fg(t.accent, true) : frame::fg(t.dim); };
    const Style comment = frame::fg(t.comment);
    if (!u.has_script_panes()) {
        Rect in = frame::block(b, r, tr("Info", "说明"), frame::fg(t.dim));
        // The two templates without a script say where their figures come from.
        std::string note;
        if (u.kind == 3)
            note =
                tr("Auto OAuth authentication, no manual credentials needed", "自动使用 OAuth 认证，无需手动配置凭证");
        else if (u.kind == 4)
            note = tr("Automatically uses the provider's API Key and Base URL to query Token Plan quota",
                      "自动使用供应商的 API Key 和 Base URL 查询 Token Plan 额度");
        if (note.empty() || in.w <= 1) return;
        int y = in.y;
        for (const auto& row : frame::wrap_words(note, in.w - 1))
            if (y < in.bottom()) b.put(in.x + 1, y++, row, comment, in.right());
        return;
    }
    // Long lines wrap as in the previews; a title wider than its box is cut by it.
    const int top_h = r.h * 58 / 100;
    Rect code = frame::block(b, {r.x, r.y, r.w, top_h},
                             tr("Extractor code | Return object should include remaining quota fields",
                                "提取器代码 | 返回对象需包含剩余额度等字段"),
                             border(kUsagePaneScript));
    std::vector<std::string> lines;
    if (u.kind == 5) {
        lines.push_back(tr("Automatically uses the provider's API Key to query account balance",
                           "自动使用供应商的 API Key 查询账户余额"));
        if (!text::trimmed(u.script).empty()) lines.emplace_back();
    }
    for (auto& l : frame::editor::split_lines(u.script)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
    }
    frame::draw_code_preview(b, code, frame::editor::join_lines(lines), 0, comment);
    Rect help = frame::block(b, {r.x, r.y + top_h, r.w, r.h - top_h},
                             tr("Script writing instructions:", "脚本编写说明："), border(kUsagePaneHelp));
    // The instructions' headings stand out from the example and the lists.
    static const std::set<std::size_t> kHeadingLines{0, 19, 30};
    frame::draw_code_preview(b, help, frame::editor::join_lines(usage_script_help()), 0, {}, &kHeadingLines, comment);
}

void add_usage_section_to(ModuleTable& t) {
    t.overlay(navigation::Overlay::Kind::TemplatePicker, template_picker_keys, draw_template_picker);
    t.save(frame::editor::SubmitKind::UsageScript, save_script);
    t.action(navigation::ActionKind::AcknowledgeUsageNotice, acknowledge_notice);
}

} // namespace brindle::cli::tui::provider_form
