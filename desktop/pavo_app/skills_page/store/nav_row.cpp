/*
 * Builds one row of fixed height: the frame is packed into the parent, its labels are gridded
 * inside it, and one click handler goes onto the frame and its labels alike. The active flag picks
 * fill, text colour and font weight as the row is made. The frame and the count label are handed
 * back, so the page can recolour the row or change the number without building it again.
 */
#include "pavo_app/skills_page/store/nav_row.h"

#include <vector>

#include "pavo_app/skills_page/store/palette.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::skills_page::store {

NavRow make_nav_row(ctk::Widget& parent, const NavRowLook& look, const std::string& icon, const std::string& name,
                    std::optional<long> count, bool active, const std::function<void()>& command, int top_pad) {
    const std::string& colour = active ? look.active_text : look.text;
    const char* weight = active ? "bold" : "normal";
    NavRow made;
    made.row = ctk::CTkFrame::create(
        parent,
        {{"fg_color", active ? look.active_fill : std::string("transparent")}, {"corner_radius", 12}, {"height", 40}});
    ctk::CTkFrame& row = *made.row;
    row.pack({{"fill", "x"}, {"padx", 12}, {"pady", ctk::Pad{top_pad, 3}}});
    // The labels are gridded: grid propagation is what would shrink the row
    // to their height, so both are off and the row keeps its 40; the one grid
    // row takes that height, so the labels stand centred in it.
    row.pack_propagate(false);
    row.grid_propagate(false);
    // Column 1 takes the spare width, which pushes the count to the right edge while icon and name
    // stay at the left.
    row.grid_columnconfigure(1, {{"weight", 1}});
    row.grid_rowconfigure(0, {{"weight", 1}});
    auto icon_label = ctk::CTkLabel::create(
        row,
        {{"text", icon}, {"width", 26}, {"anchor", "center"}, {"font", palette::font(13)}, {"text_color", colour}});
    icon_label->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", ctk::Pad{12, 8}}});
    auto name_label = ctk::CTkLabel::create(
        row, {{"text", name}, {"anchor", "w"}, {"font", palette::font(14, weight)}, {"text_color", colour}});
    name_label->grid({{"row", 0}, {"column", 1}, {"sticky", "w"}});
    std::vector<ctk::Widget*> targets{made.row.get(), icon_label.get(), name_label.get()};
    // Tests whether a count was given, not its value: 0 still draws a "0", while nullopt leaves
    // made.count null.
    if (count) {
        made.count = ctk::CTkLabel::create(row, {{"text", std::to_string(*count)},
                                                 {"width", look.count_width},
                                                 {"anchor", "e"},
                                                 {"font", palette::font(14, weight)},
                                                 {"text_color", colour}});
        made.count->grid({{"row", 0}, {"column", 2}, {"sticky", "e"}, {"padx", ctk::Pad{8, 14}}});
        targets.push_back(made.count.get());
    }
    // Tk gives a click on a label to the label, not to the frame behind it, so each one needs the
    // binding. The handler holds its own copy of the command, which outlives the reference passed
    // in.
    if (command)
        for (ctk::Widget* w : targets) w->bind("<Button-1>", [command](const tk::Event&) { command(); });
    return made;
}

} // namespace pavo_app::skills_page::store
