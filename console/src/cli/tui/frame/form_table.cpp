/*
 * Draws the shared parts of the add and edit forms straight into the caller's buffer, keeping no
 * state between calls. The table works out its column width and first visible row afresh on each
 * draw from the rows and the selection. The input box and the chip row take their border from
 * `block` and lay out inside the area it returns.
 */
#include "cli/tui/frame/form_table.h"

#include <algorithm>

#include "cli/base/i18n.h"
#include "cli/tui/frame/pages_shared.h"

namespace brindle::cli::tui::frame {

using terminal::Buffer, terminal::Rect, terminal::Style, terminal::text_width;

using base::i18n::tr;

namespace {

std::string dotted(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "┄";
    return out;
}

} // namespace

void draw_field_table(Buffer& b, const Theme& t, Rect r, const std::vector<FieldRow>& rows,
                      std::optional<std::size_t> selected) {
    if (r.w <= 0 || r.h <= 0) return;
    // Without colour the selected row also carries a "➤ " mark, so two cells are set aside on each
    // row to keep the labels aligned.
    const int mark = t.no_color ? 2 : 0;
    const int x0 = r.x + 1 + mark;
    int label_w = text_width(tr("Field", "字段"));
    for (const auto& row : rows)
        if (!row.separator) label_w = std::max(label_w, text_width(row.label));
    // The 11 is the gap between the columns plus 10 value cells. With r.x 0 and r.w 40 in colour,
    // x0 is 1 and the label column stops at 28, so values start at 30.
    label_w = std::max(1, std::min(label_w + 1, r.right() - x0 - 11));
    const int value_x = x0 + label_w + 1;
    b.put(x0, r.y, tr("Field", "字段"), fg(t.dim, true), x0 + label_w);
    b.put(value_x, r.y, tr("Value", "值"), fg(t.dim, true), r.right());
    const int room = r.h - 1;
    if (room <= 0 || rows.empty()) return;
    // With nothing selected `sel` is rows.size(), which matches no row index. A selection past the
    // end falls back to the last row.
    const std::size_t sel = selected ? std::min(*selected, rows.size() - 1) : rows.size();
    // Scrolls just far enough to put the selected row last: with room for 5 and row 7 selected,
    // rows 3 to 7 show.
    const std::size_t first =
        selected && sel >= static_cast<std::size_t>(room) ? sel - static_cast<std::size_t>(room) + 1 : 0;
    for (int i = 0; i < room && first + static_cast<std::size_t>(i) < rows.size(); ++i) {
        const std::size_t idx = first + static_cast<std::size_t>(i);
        const auto& row = rows[idx];
        const int y = r.y + 1 + i;
        if (row.separator) {
            b.put(x0, y, dotted(40), fg(t.dim), x0 + label_w);
            b.put(value_x, y, dotted(200), fg(t.dim), r.right());
            continue;
        }
        const bool on = idx == sel;
        const Style s = on ? t.selected() : Style{};
        if (on) {
            b.fill({r.x, y, r.w, 1}, s);
            if (t.no_color) b.put(r.x, y, "➤ ", s, r.right());
        }
        // A label wider than its column ends in "…"; a value runs to the
        // pane's edge, which cuts it (the input box shows it whole).
        b.put(x0, y, frame::fit(row.label, label_w), s, x0 + label_w);
        b.put(value_x, y, row.value, s, r.right());
    }
}

Rect draw_input_box(Buffer& b, const Theme& t, Rect r, bool editing) {
    return block(b, r, editing ? tr("Editing", "编辑中") : tr("Input", "输入"),
                 editing ? fg(t.accent, true) : fg(t.dim));
}

void draw_template_row(Buffer& b, const Theme& t, Rect r, const std::vector<std::string>& labels, std::size_t chosen,
                       bool focused) {
    Rect in = block(b, r, tr("Templates", "模板"), focused ? fg(t.accent, true) : fg(t.dim));
    if (in.h <= 0 || labels.empty()) return;
    chosen = std::min(chosen, labels.size() - 1);
    // Two padding spaces and the gap after the chip make the 3.
    auto chip_w = [&](std::size_t i) { return text_width(labels[i]) + 3; };
    auto fits_from = [&](std::size_t first) {
        // Counts the leading "… " once chips are skipped, and the extra cell below leaves space
        // for a closing "…".
        int w = first > 0 ? 2 : 0;
        for (std::size_t i = first; i <= chosen && i < labels.size(); ++i) w += chip_w(i);
        return w + 1 <= in.w;
    };
    std::size_t first = 0;
    while (first < chosen && !fits_from(first)) ++first;
    int x = in.x;
    if (first > 0) x = b.put(x, in.y, "… ", fg(t.dim), in.right());
    const Style other = t.no_color ? Style{} : Style{t.white, t.surface, false, false};
    for (std::size_t i = first; i < labels.size(); ++i) {
        // The gap after a chip may fall off the edge, hence the -1, but a cell is held back for
        // "…" while more chips follow.
        if (x + chip_w(i) - 1 > in.right() - (i + 1 < labels.size() ? 1 : 0)) {
            b.put(x, in.y, "…", fg(t.dim), in.right());
            break;
        }
        x = b.put(x, in.y, " " + labels[i] + " ", i == chosen ? t.selected() : other, in.right());
        x = b.put(x, in.y, " ", Style{}, in.right());
    }
}

} // namespace brindle::cli::tui::frame
