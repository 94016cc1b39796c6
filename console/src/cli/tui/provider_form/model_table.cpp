// The Hermes model table of the provider form: the overlay, its keys, and the model rows as cells.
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

// A cell number packs row and column: cell / 3 is the model, cell % 3 the index into this array.
// Cell 4 is therefore the "name" of the second model. The order must match label_of in
// draw_model_table and the column 2 case in set_model_row_cell.
const char* const kModelCellKeys[] = {"id", "name", "context_length"};

// A decimal number without sign (a leading "+" allowed) that fits in 64 bits.
std::optional<std::uint64_t> unsigned_number(const std::string& t) {
    // One plus is dropped, so "++5" still has a sign left and fails the digit test below.
    std::string digits = t.starts_with('+') ? t.substr(1) : t;
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With n at
        // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
        // refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Works in two modes held in the overlay's sub: 0 moves around the table, anything else types into
// the selected cell. Changes go straight into the form's hermes_models, so closing the table has
// nothing left to save.
std::optional<Action> model_table_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    auto& o = own;
    ProviderForm* f = form_of(app);
    if (!f) {
        if (key.code == KeyCode::Esc) app.dismiss_overlay();
        return Action{};
    }
    const std::size_t cells = f->model_cell_count();
    // Edit mode has to be handled first, otherwise letters such as d, a or f typed into a cell
    // would delete, add or fetch models.
    if (o.sub != 0) {
        // Esc and Enter both just leave edit mode. Neither undoes anything, because the cell is
        // written back during typing, each time handle_key returns 1.
        if (key.code == KeyCode::Esc || key.code == KeyCode::Enter) o.sub = 0;
        else if (f->model_cell < cells && f->model_cell_input.handle_key(key) == 1)
            f->set_model_cell(static_cast<int>(f->model_cell % 3), f->model_cell / 3, f->model_cell_input.text);
        return Action{};
    }
    if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete || key.is_char('d') || key.is_char('D')) {
        // A nonzero count also proves that hermes_models is an array, which as_array below relies
        // on.
        if (cells > 0) {
            auto& rows = f->hermes_models.as_array();
            // The whole model goes, whichever of its three cells is selected. The iterator is
            // valid only while model_cell is below the cell count, which open_model_table and the
            // branches here maintain.
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(f->model_cell / 3));
            const std::size_t left = f->model_cell_count();
            // The cell number stays, so the next model moves up under the same column. If the last
            // model went, the number is clamped: with two models and cell 5 selected, three cells
            // remain and cell 2 is selected.
            f->model_cell = left == 0 ? 0 : std::min(f->model_cell, left - 1);
            f->load_selected_model_cell();
        }
    } else if (key.code == KeyCode::Up || key.is_char('k')) {
        if (f->model_cell > 0) --f->model_cell;
        f->load_selected_model_cell();
    } else if (key.code == KeyCode::Down || key.is_char('j')) {
        // Written as an addition because cells - 1 would wrap to a huge number when the table is
        // empty.
        if (f->model_cell + 1 < cells) ++f->model_cell;
        f->load_selected_model_cell();
    } else if (key.is_char('a') || key.is_char('A')) f->add_empty_model_row();
    else if (key.is_char('f') || key.is_char('F')) return request_models(app, *f, kHermesModels);
    else if (key.is_char(' ') || key.code == KeyCode::Enter) {
        if (f->model_cell < cells) {
            // Reloads the stored text so that typing starts from the cell's real content, not the
            // "N/A" the table may show for it.
            f->load_selected_model_cell();
            o.sub = 1;
        }
    } else if (key.code == KeyCode::Esc) {
        f->model_cell_input.set_text("");
        app.dismiss_overlay();
    }
    return Action{};
}

// The cast is there because form_of takes a mutable App; drawing only reads the form.
void draw_model_table(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const ProviderForm* f = form_of(const_cast<App&>(app));
    if (!f) return;
    Rect in = frame::dialog_box(b, t, 86, 24, base::i18n::texts::hermes_models_title(f->text(kName)));
    // The table block gets in.h - 6 rows, so below 8 it would have fewer than two.
    if (in.h < 8) return;
    const bool editing = app.overlay().sub != 0;
    b.put(in.x + 1, in.y,
          editing ? tr("←→/Home/End move  Enter/Esc exit edit", "←→/Home/End 移动  Enter/Esc 退出编辑")
                  : tr("↑↓ select  Enter edit  f fetch model  a add  d delete  Esc close",
                       "↑↓ 选择  Enter 编辑  f 获取模型  a 新增  d 删除  Esc 关闭"),
          frame::fg(t.dim), in.right());
    // The six rows held back are the key hints above, then a blank row, the note and the three-row
    // input box below. With in.h at 20, the block takes rows 1 to 14, the note row 16 and the box
    // rows 17 to 19.
    Rect table = frame::block(b, {in.x, in.y + 1, in.w, in.h - 6}, tr("Models", "模型列表"), frame::fg(t.dim));
    const std::size_t cells = f->model_cell_count();
    if (cells == 0) {
        b.put(table.x + 1, table.y + 1,
              tr("No models configured. Switching to this provider won't change the default model.",
                 "暂无模型配置。切换到此供应商时将不会更新默认模型。"),
              frame::fg(t.dim), table.right());
    } else {
        // Three rows a model (id, name, context length) under a header, a
        // dotted row before every model after the first.
        auto label_of = [](std::size_t cell) {
            const std::string n = std::to_string(cell / 3 + 1);
            switch (cell % 3) {
                case 0:
                    return cell == 0 ? tr("Model " + n + " ID (Default)", "模型 " + n + " ID（默认模型）")
                                     : tr("Model " + n + " ID (Alternate)", "模型 " + n + " ID（备选模型）");
                case 1: return tr("Model " + n + " Display Name", "模型 " + n + " 显示名称");
                default: return tr("Model " + n + " Context Length", "模型 " + n + " 上下文长度");
            }
        };
        int label_w = text_width(tr("Field", "字段"));
        for (std::size_t c = 0; c < cells; ++c) label_w = std::max(label_w, text_width(label_of(c)));
        // One column of space follows the widest label. The cap of table.w - 12 keeps 10 columns
        // for values, and the outer max keeps the width positive in a very narrow table.
        label_w = std::max(1, std::min(label_w + 1, table.w - 12));
        const int value_x = table.x + 2 + label_w;
        b.put(table.x + 1, table.y, tr("Field", "字段"), frame::fg(t.dim, true), table.x + 1 + label_w);
        b.put(value_x, table.y, tr("Value", "值"), frame::fg(t.dim, true), table.right());
        const std::size_t sel = std::min(f->model_cell, cells - 1);
        // Two models make 6 cells and 1 dotted row between them, 7 rows in all.
        const std::size_t rows = cells + (cells / 3 - 1);
        // Adds the dotted rows above the selection: cell 4 sits on row 5, because row 3 is dotted.
        const std::size_t sel_row = sel + sel / 3;
        const int room = table.h - 1;
        // No scroll position is stored; it is worked out from the selection on each draw. With
        // room for 5 rows and the selection on row 7, drawing starts at row 3 and the selection is
        // the last row shown.
        const std::size_t first = room > 0 && sel_row >= static_cast<std::size_t>(room) ? sel_row - room + 1 : 0;
        std::string rule;
        for (int k = 0; k < 200; ++k) rule += "┄";
        for (int i = 0; i < room && first + static_cast<std::size_t>(i) < rows; ++i) {
            const std::size_t r = first + static_cast<std::size_t>(i);
            const int y = table.y + 1 + i;
            if (r % 4 == 3) {
                // The cut is in bytes, so it is a multiple of the character's byte length and
                // never splits one.
                b.put(table.x + 1, y, rule.substr(0, 40 * std::string_view("┄").size()), frame::fg(t.dim),
                      table.x + 1 + label_w);
                b.put(value_x, y, rule, frame::fg(t.dim), table.right());
                continue;
            }
            // Undoes the sel_row step: row 5 has one dotted row above it and maps back to cell 4.
            const std::size_t cell = r - r / 4;
            const bool on = cell == sel;
            const Style s = on ? t.selected() : Style{};
            // Filled before the text is put, so the highlight also covers the gaps around label
            // and value.
            if (on) b.fill({table.x, y, table.w, 1}, s);
            b.put(table.x + 1, y, frame::fit(label_of(cell), label_w), s, table.x + 1 + label_w);
            b.put(value_x, y, frame::fit(model_cell_shown(f->hermes_models, cell), table.right() - value_x), s,
                  table.right());
        }
    }
    b.put(in.x + 1, in.bottom() - 4,
          cells > 0 ? tr("On switch, the first model is written to top-level model.default.",
                         "切换到此供应商时，第一个模型会写入顶层 model.default。")
                    : tr("Fetch models, then select a model for the current model ID row",
                         "获取模型列表后，可在当前模型 ID 行选择模型"),
          frame::fg(t.dim), in.right());
    Rect box =
        frame::block(b, {in.x, in.bottom() - 3, in.w, 3}, editing ? tr("Editing", "编辑中") : tr("Input", "输入"),
                     editing ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (box.h <= 0) return;
    if (cells == 0)
        b.put(box.x, box.y, tr("Add an empty model row", "添加一个空模型行"), frame::fg(t.dim), box.right());
    else frame::draw_input(b, box.x, box.y, box.right(), f->model_cell_input, editing);
}

} // namespace

std::size_t model_row_count(const Value& models) {
    return models.is_array() ? models.as_array().size() : 0;
}

std::string model_cell_text(const Value& models, std::size_t cell) {
    // A value that is not an array counts as zero rows, so this test also protects the as_array
    // call below.
    if (cell >= model_row_count(models) * 3) return {};
    const Value& row = models.as_array()[cell / 3];
    const Value* v = row.is_object() ? row.find(kModelCellKeys[cell % 3]) : nullptr;
    if (!v) return {};
    if (v->is_string()) return v->as_string();
    // A whole number is shown as its digits. Other types, such as a fraction or a boolean, read as
    // empty and appear as "N/A".
    if (v->is_integer()) return json::to_string(*v);
    return {};
}

std::string model_cell_shown(const Value& models, std::size_t cell) {
    const std::string text = model_cell_text(models, cell);
    return text::trimmed(text).empty() ? std::string("N/A") : text;
}

void set_model_row_cell(Value& models, int column, std::size_t row, const std::string& text) {
    if (row >= model_row_count(models)) return;
    Value& r = models.as_array()[row];
    // A row that is not an object is replaced by an empty one, and its old value is lost.
    if (!r.is_object()) r = Value(json::Object{});
    if (column == 2) {
        // For the context length, "128000" is stored as a number, blank text removes the key, and
        // text that is no plain number, such as "128k", is kept as a string. Half-typed input thus
        // survives from one key press to the next.
        const std::string t = text::trimmed(text);
        if (t.empty()) erase(r, "context_length");
        else if (auto n = unsigned_number(t)) r["context_length"] = Value(*n);
        else r["context_length"] = Value(t);
        return;
    }
    // Only columns 0 and 1 reach this line; their text is stored as typed, spaces and emptiness
    // included.
    r[kModelCellKeys[column]] = Value(text);
}

void append_empty_model_row(Value& models) {
    // Anything that is not an array, null included, is replaced by an empty array, so the append
    // cannot fail on the type.
    if (!models.is_array()) models = Value(json::Array{});
    json::Object row;
    row.insert_or_assign("id", Value(""));
    row.insert_or_assign("name", Value(""));
    models.as_array().push_back(Value(std::move(row)));
}

void open_model_table(App& app, ProviderForm& f) {
    if (f.app != core::AppType::Hermes) return;
    f.editing = false;
    const std::size_t cells = f.model_cell_count();
    // Models may have been removed since the table was last open, so the remembered cell is
    // brought back into range before its text is loaded.
    f.model_cell = cells == 0 ? 0 : std::min(f.model_cell, cells - 1);
    f.load_selected_model_cell();
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::ModelTable;
    o.title = base::i18n::texts::hermes_models_title(f.text(kName));
    app.open_overlay(std::move(o));
}

void add_model_table_to(ModuleTable& t) {
    t.overlay(navigation::Overlay::Kind::ModelTable, model_table_keys, draw_model_table);
}

} // namespace brindle::cli::tui::provider_form
