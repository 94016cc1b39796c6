// The three earlier versions of the skills page, as values: each has its own
// palette and the sizes, pads and fonts of its entries, category page, usage
// view and page frame. The drawing code (entries.cpp, category_page.cpp,
// usage_view.cpp, page_frame.cpp) takes one of these and never another
// version's colours.
//
//   compact rows  `pavo_skill_categories_patch`: low rows stacked edge to edge
//   tall rows     `pavo_skill_layout_patch`: taller rows in one rounded container
//   round cards   `pavo_skill_round_font_patch`: rounded cards, larger fonts,
//                 and the program-wide widget scaling of 1.04
#pragma once

#include <optional>
#include <string>

#include "ctk/options.h"
#include "pavo_app/skills_page/categories/catalog.h"
#include "pavo_ui/palette.h"

namespace pavo_app::skills_page::categories {

enum class EntryKind { compact_row, tall_row, round_card };

struct Palette {
    std::string sidebar, card, card2, card3, card4, border, border_soft, text, text2, muted, dim, accent, accent_hover;
};

// One skill's entry: the grid of its icon box, name, description, plug-in
// label and select button.
struct EntryLook {
    int height;
    int icon_size, icon_radius;
    ctk::Options icon_grid;
    int glyph_size, name_size;
    ctk::Options name_grid;
    std::size_t desc_limit;
    int desc_size;
    ctk::Options desc_grid;
    std::size_t plugin_limit;
    int plugin_size;
    ctk::Options plugin_grid;
    int button_width, button_height, button_radius, button_font;
    ctk::Options button_grid;
    // The list's message when nothing matches.
    int empty_size, empty_pad;
};

// One category: title, explanation, search box, count and list container.
struct CategoryLook {
    int title_size;
    int glyph_size; // 0: no header row and no action glyphs
    ctk::Pad glyph_padx;
    std::string explanation;
    int explanation_size;
    ctk::Pad explanation_pady;
    int search_height, search_radius;
    std::string search_fill; // empty: the palette's card2
    int search_size;
    ctk::Options search_pads;
    int count_size;
    ctk::Options count_pads;
    int note_size; // 0: the count stands alone
    ctk::Pad note_padx;
    int list_radius; // 0: a transparent container without border
    ctk::Options list_pads;
};

struct UsageLook {
    int title_size, subtitle_size;
    ctk::Pad subtitle_pady;
    int card_radius, card_pady;
    std::optional<ctk::Pad> card_padx;
    int name_size, count_size, label_padx, label_pady;
};

struct FrameLook {
    int side_width, side_radius;
    ctk::Pad side_padx;
    int side_pady;
    int back_height, back_radius, back_font; // back_font 0: the widget layer's default font
    int back_padx;
    ctk::Pad back_pady;
    int entry_height, entry_radius, entry_font, entry_padx;
    ctk::Pad entry_pady, usage_pady;
    std::string scrollbar, scrollbar_hover;
    ctk::Pad main_padx, main_pady;
};

struct PageVersion {
    std::string name; // the extension's name
    std::string mark; // its install mark
    EntryKind kind;
    CatalogForms forms;
    Palette palette;
    EntryLook entry;
    CategoryLook category;
    UsageLook usage;
    FrameLook frame;
};

const PageVersion& compact_rows_version();
const PageVersion& tall_rows_version();
const PageVersion& round_cards_version();

} // namespace pavo_app::skills_page::categories
