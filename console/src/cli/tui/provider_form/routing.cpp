// The Codex local routing page of the provider form and its model catalogue.
#include "cli/tui/provider_form/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/i18n.h"
#include "cli/tui/dialogs.h"
#include "cli/tui/editor.h"
#include "cli/tui/entity_data.h"
#include "cli/tui/managed_accounts.h"
#include "cli/tui/provider_actions.h"
#include "cli/tui/jobs.h"
#include "cli/tui/modules.h"
#include "cli/tui/widgets.h"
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

namespace brindle::cli::tui::form {

std::vector<int> ProviderForm::routing_entries() const {
    if (app == core::AppType::Codex && !is_codex_official() && api_format == 1) return {0, 1, 2, 3};
    return {0};
}

std::size_t ProviderForm::select_or_add_model_entry(const std::string& id) {
    const std::string want = trim(id);
    if (want.empty()) return catalog_cursor;
    for (std::size_t i = 0; i < catalog.size(); ++i)
        if (lower(trim(catalog[i].id)) == lower(want)) return i;
    catalog.push_back({want, "", ""});
    return catalog.size() - 1;
}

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
    app.open_text_input(tr("Model Mapping", "模型映射"), tr(kCatalogColumns[column][0], kCatalogColumns[column][1]),
                        app::kModelMappingCell, initial);
    app.overlay.column = static_cast<std::uint8_t>(column);
    app.overlay.mode = new_entry ? 0 : 1;
    app.overlay.index = f.catalog_cursor;
}

app::Action mapping_submitted(App& app, const data::UiData&, const app::Overlay& closed, const std::string& text) {
    ProviderForm* f = form_of(app);
    if (!f) return {};
    const std::string value = trim(text);
    if (closed.mode & 1) {
        if (closed.index < f->catalog.size()) catalog_cell(f->catalog[closed.index], closed.column) = value;
    } else if (!value.empty()) {
        ProviderForm::CatalogEntry e;
        catalog_cell(e, closed.column) = value;
        f->catalog.push_back(e);
        f->catalog_cursor = f->catalog.size() - 1;
    }
    return {};
}

void switch_codex_format(App& app, const data::UiData& data, ProviderForm& f) {
    f.api_format = f.api_format == 1 ? 2 : 1;
    f.routing_cursor = std::min(f.routing_cursor, f.routing_entries().size() - 1);
    if (f.api_format == 1 && !data.proxy.routed)
        app.open_confirm(
            app::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
            tr("Switched to OpenAI Chat Completions.\nThis format requires local route mapping.\nKeep the "
               "local proxy enabled while using this provider.",
               "已切换为 OpenAI Chat Completions。\n该格式需要本地路由映射。\n使用该供应商时请保持本地代理开启。"));
}

std::string on_off(const std::optional<bool>& v) {
    return v.value_or(false) ? tr("[x] on", "[x] 开") : tr("[ ] off", "[ ] 关");
}

} // namespace

std::optional<app::Action> routing_keys(App& app, const data::UiData& data, ProviderForm& f, const KeyEvent& key) {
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
            const std::string base = trim(f.text(kCodexBaseUrl));
            if (base.empty()) {
                app.push_toast(tr("Please fill in API endpoint first", "请先填写 API 端点"), app::ToastLevel::Warning);
                return Action{};
            }
            Action a;
            a.kind = app::ActionKind::FetchModels;
            a.args = {base, trim(f.text(kCodexApiKey))};
            a.number = kCodexLocalRouting;
            a.app = core::AppType::Codex;
            return a;
        } else if (key.code == KeyCode::Esc) f.section = 1;
        return Action{};
    }
    const auto entries = f.routing_entries();
    f.routing_cursor = std::min(f.routing_cursor, entries.size() - 1);
    const int entry = entries[f.routing_cursor];
    if (key.code == KeyCode::Up || key.is_char('k')) f.routing_cursor = f.routing_cursor > 0 ? f.routing_cursor - 1 : 0;
    else if (key.code == KeyCode::Down || key.is_char('j'))
        f.routing_cursor = std::min(f.routing_cursor + 1, entries.size() - 1);
    else if (key.code == KeyCode::Esc) f.section = 0;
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

void draw_routing(Buffer& b, const ui::Theme& t, const ProviderForm& f, Rect list) {
    if (list.h <= 0) return;
    if (f.section == 2) {
        b.put(list.x + 1, list.y,
              tr("Model Catalog · ↑↓←→ select  Enter edit  a add  Del remove  f fetch  Esc back",
                 "模型目录 · ↑↓←→ 选择  Enter 编辑  a 新增  Del 删除  f 获取  Esc 返回"),
              ui::fg(t.accent, true), list.right());
        const int cw = std::max(6, (list.w - 2) / 3);
        for (int c = 0; c < 3 && list.h > 1; ++c)
            b.put(list.x + 1 + c * cw, list.y + 1, tr(kCatalogColumns[c][0], kCatalogColumns[c][1]),
                  ui::fg(t.dim, true), list.x + (c + 1) * cw);
        if (f.catalog.empty() && list.h > 2)
            b.put(list.x + 1, list.y + 2,
                  tr("No models. Press a to add or f to fetch.", "暂无模型。按 a 新增或 f 获取。"), ui::fg(t.dim),
                  list.right());
        for (std::size_t i = 0; i < f.catalog.size() && static_cast<int>(i) + 2 < list.h; ++i) {
            const int y = list.y + 2 + static_cast<int>(i);
            auto e = f.catalog[i];
            for (int c = 0; c < 3; ++c) {
                const bool on = i == f.catalog_cursor && c == f.catalog_column;
                const std::string& cell = catalog_cell(e, c);
                b.put(list.x + 1 + c * cw, y, cell.empty() ? "-" : cell, on ? t.selected() : Style{},
                      list.x + (c + 1) * cw);
            }
        }
        return;
    }
    b.put(list.x + 1, list.y, tr("Local Routing · Enter toggle/open  Esc back", "本地路由 · Enter 切换/打开  Esc 返回"),
          ui::fg(t.accent, true), list.right());
    const auto entries = f.routing_entries();
    const std::size_t sel = std::min(f.routing_cursor, entries.size() - 1);
    for (std::size_t i = 0; i < entries.size() && static_cast<int>(i) + 1 < list.h; ++i) {
        const int y = list.y + 1 + static_cast<int>(i);
        std::string label, value;
        switch (entries[i]) {
            case 0:
                label = tr("API Format", "API 格式");
                value = f.api_format == 1 ? "OpenAI Chat Completions" : "OpenAI Responses";
                break;
            case 1:
                label = "supportsThinking";
                value = on_off(f.supports_thinking);
                break;
            case 2:
                label = "supportsEffort";
                value = on_off(f.supports_effort);
                break;
            default:
                label = tr("Model Catalog", "模型目录");
                value = std::to_string(f.catalog.size()) + tr(" models", " 个模型");
                break;
        }
        const bool on = i == sel;
        Style s = on ? t.selected() : Style{};
        if (on) b.fill({list.x, y, list.w, 1}, s);
        b.put(list.x + 1, y, label, on ? s : ui::fg(t.dim), list.x + 20);
        b.put(list.x + 21, y, value, s, list.right());
    }
}

void add_routing_to(ModuleTable& t) {
    t.text_submit(app::kModelMappingCell, mapping_submitted);
}

} // namespace brindle::cli::tui::form
