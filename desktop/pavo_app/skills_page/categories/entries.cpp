// One skill as the earlier versions draw it: a low row with a line above it
// (compact), a taller row with an indented line under it (tall), or a rounded
// card in its own grid row (round). Each holds a round icon box, the name over
// a one-line description, the plug-in text and the select button.
#include <algorithm>

#include "pavo_app/skills_page/categories/drawing.h"
#include "pavo_app/skills_page/categories/page_methods.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict;

namespace pavo_app::skills_page::categories {
namespace {

// The frame that holds the entry's grid, inside the entry's outer frame.
std::shared_ptr<ctk::CTkFrame> entry_frames(const PageVersion& v, ctk::Widget& parent, int idx,
                                            std::shared_ptr<ctk::CTkFrame>& outer) {
    const Palette& p = v.palette;
    // The card is its own holder: `outer` and the returned frame are the same, and the entry's
    // parts are gridded straight into it.
    if (v.kind == EntryKind::round_card) {
        outer = ctk::CTkFrame::create(parent, {{"fg_color", p.card},
                                               {"corner_radius", 18},
                                               {"border_width", 1},
                                               {"border_color", p.border},
                                               {"height", v.entry.height}});
        outer->grid({{"row", idx}, {"column", 0}, {"sticky", "ew"}, {"pady", 7}});
        // Without this the frame would shrink or grow to fit its gridded children and the height
        // set above would have no effect.
        outer->grid_propagate(false);
        return outer;
    }
    const bool compact = v.kind == EntryKind::compact_row;
    outer = ctk::CTkFrame::create(
        parent, {{"fg_color", p.card}, {"corner_radius", 0}, {"border_width", 0}, {"height", v.entry.height}});
    if (compact) outer->pack({{"fill", "x"}});
    else outer->pack({{"fill", "x"}, {"padx", 0}, {"pady", 0}});
    // Here the children of `outer` are packed, so it is the pack propagation that must be off to
    // keep the row height.
    outer->pack_propagate(false);
    // Packed before the holder so that it gets the top edge; the holder then fills what is left.
    // Row 0 has no line, so three rows show two lines, each between neighbours.
    if (compact && idx > 0)
        ctk::CTkFrame::create(*outer, {{"height", 1}, {"fg_color", p.border}})->pack({{"fill", "x"}, {"side", "top"}});
    auto holder = ctk::CTkFrame::create(*outer, {{"fg_color", "transparent"}});
    holder->pack({{"fill", "both"}, {"expand", true}, {"padx", compact ? 12 : 18}, {"pady", compact ? 5 : 12}});
    return holder;
}

} // namespace

// Serves all three kinds: entry_frames makes the frames that differ, and the parts are then placed
// by the grid options of the version. `is_last` matters for tall rows only.
void draw_entry(TableWindow app, const PageVersion& v, ctk::Widget& parent, const Dict& skill, int idx, bool is_last) {
    const Palette& p = v.palette;
    const EntryLook& e = v.entry;
    const std::string key = skill_key(skill);
    // The selection is read from the state at each drawing, which is why a redraw after a toggle
    // is enough to change the button.
    const std::vector<std::string> chosen = selected_skills(app.conversation());
    const bool selected = std::find(chosen.begin(), chosen.end(), key) != chosen.end();

    std::shared_ptr<ctk::CTkFrame> outer;
    auto holder = entry_frames(v, parent, idx, outer);
    // Column 1 takes the spare width, so the other columns keep the width their contents need.
    holder->grid_columnconfigure(1, {{"weight", 1}});

    auto icon = ctk::CTkFrame::create(*holder, {{"width", e.icon_size},
                                                {"height", e.icon_size},
                                                {"corner_radius", e.icon_radius},
                                                {"fg_color", p.card2},
                                                {"border_width", 1},
                                                {"border_color", p.border}});
    icon->grid(e.icon_grid);
    // The glyph is packed: the box keeps its round size only with both off.
    icon->grid_propagate(false);
    icon->pack_propagate(false);
    ctk::CTkLabel::create(*icon, {{"text", "◇"}, {"font", palette::font(e.glyph_size)}, {"text_color", p.dim}})
        ->pack({{"expand", true}});

    ctk::CTkLabel::create(*holder, {{"text", skill_name(skill)},
                                    {"font", palette::font(e.name_size, "bold")},
                                    {"text_color", p.text2},
                                    {"anchor", "w"}})
        ->grid(e.name_grid);

    const bool compact = v.kind == EntryKind::compact_row;
    // The compact row keeps blanks and line feeds as they are: with a limit of 4, "abcdef" becomes
    // "abcd...", longer than the limit by the dots. The other kinds bring the text onto one
    // trimmed line first.
    const std::string desc =
        compact ? cut_text(skill_desc(skill), e.desc_limit) : short_text(skill_desc(skill), e.desc_limit);
    ctk::CTkLabel::create(
        *holder, {{"text", desc}, {"font", palette::font(e.desc_size)}, {"text_color", p.muted}, {"anchor", "w"}})
        ->grid(e.desc_grid);

    const std::string plugin =
        compact ? cut_text(skill_plugin(skill), e.plugin_limit) : short_text(skill_plugin(skill), e.plugin_limit);
    ctk::CTkLabel::create(*holder,
                          {{"text", plugin}, {"font", palette::font(e.plugin_size, "bold")}, {"text_color", p.muted}})
        ->grid(e.plugin_grid);

    // The button shows the state and reverses it on a press. Its command holds a copy of the key
    // and looks up toggle_skill only when pressed, so a toggle set in the table after the drawing
    // is the one that runs.
    ctk::CTkButton::create(*holder,
                           {{"text", selected ? "已选" : "选择"},
                            {"width", e.button_width},
                            {"height", e.button_height},
                            {"corner_radius", e.button_radius},
                            {"fg_color", selected ? p.card3 : p.accent},
                            {"hover_color", selected ? p.card4 : p.accent_hover},
                            {"text_color", p.text},
                            {"font", palette::font(e.button_font, "bold")},
                            {"command", ctk::Command([app, key] { skill_page_methods(app).toggle_skill(key); })}})
        ->grid(e.button_grid);

    // The line is a child of `outer`, whose children are packed; the holder's are gridded and
    // could not take a packed one. Of three rows, 0 and 1 get a line.
    if (v.kind == EntryKind::tall_row && !is_last)
        ctk::CTkFrame::create(*outer, {{"height", 1}, {"fg_color", p.border_soft}})
            ->pack({{"fill", "x"}, {"side", "bottom"}, {"padx", 74}});
}

} // namespace pavo_app::skills_page::categories
