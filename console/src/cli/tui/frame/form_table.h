// The pieces the add/edit forms share: the Field/Value table over its input
// box, and the template chips of a new entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/tui/terminal/buffer.h"
#include "cli/tui/frame/widgets.h"

namespace brindle::cli::tui::frame {

// One row of a form's table; a separator is a dotted row between groups.
struct FieldRow {
    std::string label, value;
    bool separator = false;
};

// A header ("Field", "Value") and the rows one cell in, the label column as
// wide as the widest label and one more (the value column keeps at least 10
// cells), the selected row kept in view.
void draw_field_table(terminal::Buffer& b, const Theme& t, terminal::Rect r, const std::vector<FieldRow>& rows,
                      std::optional<std::size_t> selected);
// The strip under a form's table, titled "Editing" while its row is edited,
// else "Input"; returns its inner area.
terminal::Rect draw_input_box(terminal::Buffer& b, const Theme& t, terminal::Rect r, bool editing);
// The template chips in their bordered block: " label " each, the chosen one
// highlighted. A row too narrow for all of them starts where the chosen chip
// still shows whole, "…" standing for the chips left out on either side.
void draw_template_row(terminal::Buffer& b, const Theme& t, terminal::Rect r, const std::vector<std::string>& labels,
                       std::size_t chosen, bool focused);

} // namespace brindle::cli::tui::frame
