// The Codex local routing page of the provider form and its model catalogue.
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

namespace brindle::cli::tui::provider_form {

using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style, terminal::text_width;

namespace {

const char* const kCatalogColumns[][2] = {
    {"Model ID", "模型 ID"}, {"Display Name", "显示名称"}, {"Context Window", "上下文窗口"}};

std::string& catalog_cell(ProviderForm::CatalogEntry& e, int column) {
    return column == 0 ? e.id : column == 1 ? e.name : e.context;
}

void open_mapping_dialog(App& app, const ProviderForm& f, bool new_entry) {
    const int column = new_entry ? 0 : f.catalog_column;
    std::string initial;
    if (!new_entry && f.catalog_cursor < f.catalog.size()) {
        auto e = f.catalog[f.catalog_cursor];
        initial = catalog_cell(e, column);
    }
    auto& asked =
        app.open_text_input(tr("Model Mapping", "模型映射"), tr(kCatalogColumns[column][0], kCatalogColumns[column][1]),
                            navigation::kModelMappingCell, initial);
    asked.column = static_cast<std::uint8_t>(column);
    asked.mode = new_entry ? 0 : 1;
    asked.index = f.catalog_cursor;
}

navigation::Action mapping_submitted(App& app, const data::UiData&, const navigation::Overlay& closed,
                                     const std::string& text) {
    const std::string value = text::trimmed(text);
    const bool editing_row = (closed.mode & 1) != 0;
    if (closed.column == 0 && value.empty()) {
        // A row needs its model id: the question comes back as it was.
        app.push_toast(tr("Please fill in name. id will be generated automatically.", "请填写 name，id 会自动生成。"),
                       navigation::ToastLevel::Warning);
        auto& again = app.open_text_input(tr("Model Mapping", "模型映射"), tr("Model ID", "模型 ID"),
                                          navigation::kModelMappingCell, "");
        again.column = closed.column;
        again.mode = closed.mode;
        again.index = closed.index;
        return {};
    }
    ProviderForm* f = form_of(app);
    if (!f) return {};
    f->catalog_column = closed.column;
    const std::size_t n = f->catalog.size();
    if (!editing_row || n == 0) {
        if (closed.column == 0) f->catalog_cursor = f->select_or_add_model_entry(value);
        return {};
    }
    if (closed.column != 0) {
        if (closed.index < n) {
            catalog_cell(f->catalog[closed.index], closed.column) = value;
            f->catalog_cursor = closed.index;
        }
        return {};
    }
    const std::size_t row = std::min(closed.index, n - 1);
    f->catalog_cursor = row;
    // An id another row has already (whatever its letter case) merges the two.
    for (std::size_t i = 0; i < n; ++i)
        if (i != row && lower(text::trimmed(f->catalog[i].id)) == lower(value)) {
            f->catalog.erase(f->catalog.begin() + static_cast<std::ptrdiff_t>(row));
            f->catalog_cursor = std::min(i > row ? i - 1 : i, f->catalog.size() - 1);
            return {};
        }
    f->catalog[row].id = value;
    return {};
}

void switch_codex_format(App& app, const data::UiData& data, ProviderForm& f) {
    f.api_format = f.api_format == 1 ? 2 : 1;
    f.routing_cursor = std::min(f.routing_cursor, f.routing_entries().size() - 1);
    if (f.api_format == 1 && data.proxy.app_route_state(f.app) != data::RouteState::Routed)
        app.open_confirm(navigation::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
                         base::i18n::texts::switched_codex_format_needs_routing(
                             commands::provider_input::codex_api_format_label("openai_chat")));
}

} // namespace

std::optional<navigation::Action> routing_keys(App& app, const data::UiData& data, ProviderForm& f,
                                               const KeyEvent& key) {
    if (f.section == 2) {
        const std::size_t n = f.catalog.size();
        f.catalog_cursor = n == 0 ? 0 : std::min(f.catalog_cursor, n - 1);
        if (key.code == KeyCode::Up || key.is_char('k'))
            f.catalog_cursor = f.catalog_cursor > 0 ? f.catalog_cursor - 1 : 0;
        else if (key.code == KeyCode::Down || key.is_char('j')) {
            if (n > 0) f.catalog_cursor = std::min(f.catalog_cursor + 1, n - 1);
        } else if (key.code == KeyCode::Left) f.catalog_column = std::max(0, f.catalog_column - 1);
        else if (key.code == KeyCode::Right) f.catalog_column = std::min(2, f.catalog_column + 1);
        else if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete) {
            if (n > 0) {
                f.catalog.erase(f.catalog.begin() + static_cast<std::ptrdiff_t>(f.catalog_cursor));
                f.catalog_cursor = f.catalog.empty() ? 0 : std::min(f.catalog_cursor, f.catalog.size() - 1);
            }
        } else if (key.code == KeyCode::Enter) {
            if (n > 0) open_mapping_dialog(app, f, false);
        } else if (key.is_char('+') || key.is_char('a')) open_mapping_dialog(app, f, true);
        else if (key.is_char('f')) {
            const std::string base = text::trimmed(f.text(kCodexBaseUrl));
            if (base.empty()) {
                app.push_toast(tr("Please fill in API endpoint first", "请先填写 API 端点"),
                               navigation::ToastLevel::Warning);
                return Action{};
            }
            Action a;
            a.kind = navigation::ActionKind::FetchModels;
            a.args = {base, text::trimmed(f.text(kCodexApiKey))};
            a.number = kCodexLocalRouting;
            a.app = core::AppType::Codex;
            return a;
        } else if (frame::dialogs::is_form_close_key(key)) f.section = 1;
        return Action{};
    }
    const auto entries = f.routing_entries();
    f.routing_cursor = std::min(f.routing_cursor, entries.size() - 1);
    const int entry = entries[f.routing_cursor];
    if (key.code == KeyCode::Up || key.is_char('k')) f.routing_cursor = f.routing_cursor > 0 ? f.routing_cursor - 1 : 0;
    else if (key.code == KeyCode::Down || key.is_char('j'))
        f.routing_cursor = std::min(f.routing_cursor + 1, entries.size() - 1);
    else if (frame::dialogs::is_form_close_key(key)) f.section = 0;
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        switch (entry) {
            case 0: switch_codex_format(app, data, f); break;
            case 1:
                if (!f.supports_thinking.value_or(false) && !f.supports_effort.value_or(false))
                    f.supports_thinking = true;
                else {
                    f.supports_thinking = false;
                    f.supports_effort = false;
                }
                break;
            case 2:
                if (f.supports_effort.value_or(false)) {
                    f.supports_effort = false;
                    f.effort_param = "none";
                } else {
                    f.supports_effort = true;
                    f.supports_thinking = true;
                    if (!f.effort_param || *f.effort_param == "none") f.effort_param = "reasoning_effort";
                }
                break;
            case 3:
                f.section = 2;
                f.catalog_cursor = f.catalog.empty() ? 0 : std::min(f.catalog_cursor, f.catalog.size() - 1);
                break;
        }
    }
    return Action{};
}

namespace {

std::string check_mark(bool on) {
    return on ? "[✓]" : "[ ]";
}

// A row of the local-routing page: its label and value.
std::pair<std::string, std::string> routing_label_value(const ProviderForm& f, int kind) {
    const bool thinking = f.supports_thinking.value_or(false) || f.supports_effort.value_or(false);
    switch (kind) {
        case 0: return {tr("Enable Local Routing", "启用本地路由"), check_mark(f.api_format == 1)};
        case 1: return {tr("Supports Thinking", "支持思考模式"), check_mark(thinking)};
        case 2: return {tr("Supports Reasoning Effort", "支持思考等级"), check_mark(f.supports_effort.value_or(false))};
        default: {
            const std::size_t n = f.catalog.size();
            return {tr("Model Mapping", "模型映射"), std::to_string(n) + tr(n == 1 ? " model" : " models", " 个模型")};
        }
    }
}

// The page's title, with the provider's name when it has one.
std::string page_title(const ProviderForm& f) {
    const std::string& name = f.text(kName);
    return f.section == 2 ? base::i18n::texts::model_mapping_title(name) : base::i18n::texts::local_routing_title(name);
}

void draw_catalog_table(Buffer& b, const frame::Theme& t, const ProviderForm& f, Rect r) {
    Rect in = frame::block(b, r, tr("Model Mapping", "模型映射"), frame::fg(t.accent, true));
    if (in.h <= 0) return;
    if (f.catalog.empty()) {
        b.put(in.x + 1, in.y, tr("No model mappings", "暂无模型映射"), frame::fg(t.dim), in.right());
        return;
    }
    const int widths[3] = {in.w * 45 / 100, in.w * 35 / 100, in.w - in.w * 45 / 100 - in.w * 35 / 100};
    const char* const header[][2] = {{"Model", "模型"}, {"Display", "显示名"}, {"Context", "上下文"}};
    const std::size_t row = std::min(f.catalog_cursor, f.catalog.size() - 1);
    int x = in.x;
    for (int c = 0; c < 3; ++c) {
        b.put(x + 1, in.y, tr(header[c][0], header[c][1]), frame::fg(t.dim, true), x + widths[c]);
        x += widths[c];
    }
    // The table always starts at its first entry; the selected cell carries the selection.
    for (std::size_t i = 0; i < f.catalog.size() && static_cast<int>(i) + 1 < in.h; ++i) {
        const auto& e = f.catalog[i];
        const std::string cells[3] = {e.id, e.name, compact_token_count(e.context)};
        const int y = in.y + 1 + static_cast<int>(i);
        x = in.x;
        for (int c = 0; c < 3; ++c) {
            Style s;
            if (i == row && c == f.catalog_column) s = t.selected();
            else if (i == row) s = t.no_color ? Style{{}, {}, true, false} : frame::fg(t.accent);
            if (i == row && c == f.catalog_column) b.fill({x, y, widths[c], 1}, s);
            b.put(x + 1, y, cells[c], s, x + widths[c]);
            x += widths[c];
        }
    }
}

void draw_routing_rows(Buffer& b, const frame::Theme& t, const ProviderForm& f, Rect r) {
    Rect in = frame::block(b, r, tr("Fields", "字段"), f.pane == 1 ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return;
    const auto entries = f.routing_entries();
    std::vector<std::pair<std::string, std::string>> rows;
    int label_w = text_width(tr("Field", "字段"));
    for (int kind : entries) {
        rows.push_back(routing_label_value(f, kind));
        label_w = std::max(label_w, text_width(rows.back().first));
    }
    label_w = std::min(label_w + 1, std::max(in.w - 11, 1));
    b.put(in.x + 1, in.y, tr("Field", "字段"), frame::fg(t.dim, true), in.x + 1 + label_w);
    b.put(in.x + 2 + label_w, in.y, tr("Value", "值"), frame::fg(t.dim, true), in.right());
    const std::size_t sel = std::min(f.routing_cursor, rows.size() - 1);
    const int shown = in.h - 1;
    const int first = std::max(0, static_cast<int>(sel) - shown + 1);
    for (int i = 0; i < shown && first + i < static_cast<int>(rows.size()); ++i) {
        const auto idx = static_cast<std::size_t>(first + i);
        const int y = in.y + 1 + i;
        const Style s = idx == sel ? t.selected() : Style{};
        if (idx == sel) b.fill({in.x, y, in.w, 1}, s);
        b.put(in.x + 1, y, rows[idx].first, s, in.x + 1 + label_w);
        b.put(in.x + 2 + label_w, y, rows[idx].second, s, in.right());
    }
}

} // namespace

std::vector<std::string> catalog_summary_lines(const ProviderForm& f) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < f.catalog.size(); ++i) {
        const auto& e = f.catalog[i];
        std::string line =
            std::to_string(i + 1) + ". " + (text::trimmed(e.id).empty() ? std::string("-") : text::trimmed(e.id));
        if (!text::trimmed(e.name).empty()) line += " [" + text::trimmed(e.name) + "]";
        if (!text::trimmed(e.context).empty())
            line += " · " + tr("context ", "上下文 ") + compact_token_count(e.context);
        out.push_back(std::move(line));
    }
    return out;
}

void draw_routing_page(Buffer& b, const frame::Theme& t, bool focused, const ProviderForm& f, Rect area) {
    Rect in = frame::block(b, area, page_title(f), focused ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return;
    std::vector<frame::Hint> hints{{"Ctrl+S", tr("save", "保存")}, {"Esc", tr("back", "返回")}};
    if (f.section == 2) {
        hints.push_back({"f", tr("fetch model", "获取模型")});
        hints.push_back({"+", tr("add", "新增")});
        if (!f.catalog.empty()) {
            hints.push_back({"↑↓", tr("select", "选择")});
            hints.push_back({"←→", tr("select", "选择")});
            hints.push_back({"Enter", tr("edit", "编辑")});
            hints.push_back({"Del", tr("delete", "删除")});
        }
    } else {
        const auto entries = f.routing_entries();
        hints.push_back({"↑↓", tr("select", "选择")});
        hints.push_back({"Enter", entries[std::min(f.routing_cursor, entries.size() - 1)] == 3
                                      ? tr("open", "打开")
                                      : tr("toggle", "启用/禁用")});
    }
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints);
    const Rect body{in.x, in.y + 1, in.w, in.h - 1};
    if (f.section == 2) {
        draw_catalog_table(b, t, f, body);
        return;
    }
    const int strip_h = std::min(3, std::max(0, body.h - 1));
    const Rect panes{body.x, body.y, body.w, body.h - strip_h};
    const int left_w = panes.w * 55 / 100;
    draw_routing_rows(b, t, f, {panes.x, panes.y, left_w, panes.h});
    Rect side = frame::block(b, {panes.x + left_w, panes.y, panes.w - left_w, panes.h}, tr("Model Mapping", "模型映射"),
                             frame::fg(t.dim));
    if (side.h > 0) {
        const auto lines = catalog_summary_lines(f);
        if (lines.empty())
            b.put(side.x + 1, side.y, tr("No model mappings", "暂无模型映射"), frame::fg(t.dim), side.right());
        for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < side.h; ++i)
            b.put(side.x + 1, side.y + static_cast<int>(i), lines[i], Style{}, side.right());
    }
    if (strip_h == 3) draw_input_strip(b, t, f, {body.x, panes.bottom(), body.w, 3});
}

void add_routing_to(ModuleTable& t) {
    t.text_submit(navigation::kModelMappingCell, mapping_submitted);
}

} // namespace brindle::cli::tui::provider_form
