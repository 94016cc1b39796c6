// The API format picker and the Claude model fields of the provider form.
#include "cli/tui/provider_form/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/pages/switch_followups.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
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

namespace brindle::cli::tui::provider_form {

using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style, terminal::text_width;

namespace {

// The formats offered for a form's app, in the picker's order.
std::vector<int> api_format_rows(core::AppType app) {
    if (app == core::AppType::Codex) return {2, 1};
    return {0, 1, 2, 3};
}

std::string codex_format_label(int f) {
    return commands::provider_input::codex_api_format_label(format_id(f));
}

bool format_needs_proxy(core::AppType app, int format) {
    return app == core::AppType::Codex ? format == 1 : format != 0;
}

const char* const kClaudeRowLabels[][2] = {{"Main Model", "主模型"},
                                           {"Reasoning Model (Thinking)", "推理模型 (Thinking)"},
                                           {"Default Haiku Model", "默认 Haiku 模型"},
                                           {"Default Sonnet Model", "默认 Sonnet 模型"},
                                           {"Default Opus Model", "默认 Opus 模型"}};

std::string claude_row_label(std::size_t row) {
    row = std::min<std::size_t>(row, 4);
    return tr(kClaudeRowLabels[row][0], kClaudeRowLabels[row][1]);
}

std::optional<Action> api_format_keys(App& app, navigation::Overlay& own, const data::UiData& data,
                                      const KeyEvent& key) {
    auto& o = own;
    ProviderForm* f = form_of(app);
    const auto rows = api_format_rows(f ? f->app : app.app_type);
    const std::size_t row = std::min(o.row(), rows.size() - 1);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, rows.size() - 1);
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter) {
        app.dismiss_overlay();
        if (!f) return Action{};
        const int before = f->api_format;
        f->api_format = rows[row];
        if (f->api_format == before || data.proxy.app_route_state(f->app) == data::RouteState::Routed ||
            !format_needs_proxy(f->app, f->api_format))
            return Action{};
        if (f->app == core::AppType::Codex)
            app.open_confirm(navigation::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
                             base::i18n::texts::switched_codex_format_needs_routing(codex_format_label(f->api_format)));
        else
            app.open_confirm(navigation::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
                             pages::switch_followups::claude_format_needs_proxy(format_label(f->api_format)));
    }
    return Action{};
}

} // namespace

std::vector<frame::Hint> picker_hints() {
    return {{"↑↓", tr("select", "选择")}, {"Enter", tr("apply", "应用")}, {"Esc", tr("close", "关闭")}};
}

namespace {

void draw_api_format(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const ProviderForm* f = form_of(const_cast<App&>(app));
    const core::AppType form_app = f ? f->app : app.app_type;
    const auto rows = api_format_rows(form_app);
    std::vector<std::string> labels;
    for (int r : rows) {
        const std::string label = form_app == core::AppType::Codex ? codex_format_label(r) : format_label(r);
        labels.push_back(frame::dialogs::marked_row(f && f->api_format == r, label));
    }
    const Rect body = frame::dialogs::picker_box(b, app, 58, 10, tr("API Format", "API 格式"), picker_hints());
    // The list sits two columns in from the sides, one row clear of the bottom.
    frame::draw_rows(b, t, {body.x + 2, body.y, std::max(0, body.w - 4), std::max(0, body.h - 1)}, labels,
                     std::min(app.overlay().row(), rows.size() - 1));
}

std::optional<Action> claude_fields_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    auto& o = own;
    ProviderForm* f = form_of(app);
    if (!f || f->app != core::AppType::Claude) {
        app.dismiss_overlay();
        return Action{};
    }
    const std::size_t row = std::min<std::size_t>(o.row(), 4);
    o.selected = row;
    const int field = kClaudeModel + static_cast<int>(row);
    if (o.sub != 0) {
        if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) o.sub = 0;
        else if (f->input(field).handle_key(key) == 1) f->models_touched = true;
        return Action{};
    }
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min<std::size_t>(row + 1, 4);
    else if (key.is_char(' ')) {
        o.sub = 1;
        f->input(field).cursor = f->input(field).char_count();
    } else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.is_char('a')) {
        if (text::trimmed(f->text(field)).empty()) {
            app.push_toast(tr("Selected field is empty, nothing to fill", "当前字段为空，无法填充"),
                           navigation::ToastLevel::Warning);
            return Action{};
        }
        const std::string label = claude_row_label(row);
        app.open_confirm(
            navigation::ConfirmAction::FillAllModelFields, tr("Fill All Models", "填充全部模型"),
            tr("Fill all Claude model fields from \"" + label + "\"?\nExisting values will be overwritten.",
               "将「" + label + "」的值填充到所有 Claude 模型字段？\n现有值将被覆盖。"),
            {std::to_string(row)});
    } else if (key.code == KeyCode::Enter) {
        return request_models(app, *f, field);
    }
    return Action{};
}

void draw_claude_fields(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect area = b.overlay_area();
    Rect in = frame::dialog_box(b, t, std::max(40, area.w * 78 / 100), std::max(12, area.h * 62 / 100),
                                tr("Claude Model Configuration", "Claude 模型配置"));
    if (in.h < 6) return;
    const bool editing = o.sub != 0;
    b.put(in.x + 1, in.y,
          editing ? tr("←→/Home/End move  Esc/Enter exit edit", "←→/Home/End 移动  Esc/Enter 退出编辑")
                  : tr("↑↓ select  Space edit  a fill all  Enter fetch model  Esc close",
                       "↑↓ 选择  Space 编辑  a 填充全部  Enter 获取模型  Esc 关闭"),
          frame::fg(t.dim), in.right());
    const ProviderForm* f = form_of(const_cast<App&>(app));
    Rect table{in.x, in.y + 2, in.w, in.h - 5};
    if (!f) {
        b.put(table.x + 1, table.y, tr("Provider not found.", "未找到该供应商。"), frame::fg(t.dim), table.right());
        return;
    }
    Rect rows_area = frame::block(b, table, tr("Fields", "字段"), frame::fg(t.dim));
    int label_w = 0;
    for (std::size_t i = 0; i < 5; ++i) label_w = std::max(label_w, text_width(claude_row_label(i)));
    label_w += 2;
    if (rows_area.h > 0) {
        b.put(rows_area.x, rows_area.y, tr(" Field", " 字段"), frame::fg(t.dim, true), rows_area.x + label_w);
        b.put(rows_area.x + label_w + 1, rows_area.y, tr("Value", "值"), frame::fg(t.dim, true), rows_area.right());
    }
    const std::size_t sel = std::min<std::size_t>(o.row(), 4);
    for (std::size_t i = 0; i < 5 && static_cast<int>(i) + 1 < rows_area.h; ++i) {
        const int y = rows_area.y + 1 + static_cast<int>(i);
        const bool on = i == sel;
        Style s = on ? t.selected() : Style{};
        if (on) b.fill({rows_area.x, y, rows_area.w, 1}, s);
        b.put(rows_area.x, y, " " + claude_row_label(i), s, rows_area.x + label_w);
        b.put(rows_area.x + label_w + 1, y, text::trimmed(f->text(kClaudeModel + static_cast<int>(i))), s,
              rows_area.right());
    }
    Rect box{in.x, in.bottom() - 3, in.w, 3};
    Rect edit = frame::block(b, box, editing ? tr("Editing", "编辑中") : tr("Input", "输入"),
                             editing ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (edit.h <= 0) return;
    if (editing) {
        frame::draw_input(b, edit.x, edit.y, edit.right(), f->inputs.at(kClaudeModel + static_cast<int>(sel)), true);
    } else {
        const std::string a = tr("Press ", "按 "), c = tr(" to auto-fetch models from API.", " 从 API 自动获取模型。");
        const int w = text_width(a) + 5 + text_width(c);
        int x = edit.x + std::max(0, (edit.w - w) / 2);
        x = b.put(x, edit.y, a, frame::fg(t.dim), edit.right());
        x = b.put(x, edit.y, "Enter", frame::fg(t.accent, true), edit.right());
        b.put(x, edit.y, c, frame::fg(t.dim), edit.right());
    }
}

std::optional<Action> fill_all_answered(App& app, const data::UiData&, const navigation::Overlay& closed, char answer) {
    std::size_t row = 0;
    if (!closed.args.empty()) row = static_cast<std::size_t>(std::atoi(closed.args[0].c_str()));
    if (answer == 'y') {
        if (ProviderForm* f = form_of(app)) {
            const std::string value = row <= 4 ? f->text(kClaudeModel + static_cast<int>(row)) : std::string();
            for (int i = kClaudeModel; i <= kClaudeOpusModel; ++i)
                if (i != kClaudeModel + static_cast<int>(row)) f->input(i).set_text(value);
            f->models_touched = true;
        }
    }
    open_claude_model_fields(app, row);
    return Action{};
}

} // namespace

void open_choice_picker(App& app, navigation::Overlay::Kind kind, std::string title, const std::vector<int>& choices,
                        int current) {
    std::size_t row = 0;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == current) row = i;
    navigation::Overlay o;
    o.kind = kind;
    o.title = std::move(title);
    o.selected = row;
    app.open_overlay(std::move(o));
}

void open_api_format_picker(App& app, const ProviderForm& f) {
    open_choice_picker(app, navigation::Overlay::Kind::ApiFormatPicker, tr("API Format", "API 格式"),
                       api_format_rows(f.app), f.api_format);
}

void open_claude_model_fields(App& app, std::size_t row) {
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::ClaudeModelFields;
    o.title = tr("Claude Model Configuration", "Claude 模型配置");
    o.selected = std::min<std::size_t>(row, 4);
    app.open_overlay(std::move(o));
}

void add_form_overlays_to(ModuleTable& t) {
    t.overlay(navigation::Overlay::Kind::ApiFormatPicker, api_format_keys, draw_api_format);
    t.overlay(navigation::Overlay::Kind::ClaudeModelFields, claude_fields_keys, draw_claude_fields);
    t.confirm(navigation::ConfirmAction::FillAllModelFields, fill_all_answered);
}

} // namespace brindle::cli::tui::provider_form
