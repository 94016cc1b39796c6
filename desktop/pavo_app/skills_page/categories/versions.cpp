#include "pavo_app/skills_page/categories/versions.h"

#include "pavo_ui/palette.h"

namespace pavo_app::skills_page::categories {

namespace ui = pavo_ui::palette;
using ctk::Pad;

namespace {

// One value for each version, always in the order compact rows, tall rows,
// round cards: each field of a version reads as a row of the three, and a
// value two of them share shows as itself again.
struct Pick {
    EntryKind kind;
    template <class T>
    T operator()(T compact, T tall, T round) const {
        if (kind == EntryKind::compact_row) return compact;
        return kind == EntryKind::tall_row ? tall : round;
    }
};

// A part's place in an entry's grid, then how it clings ("" not at all) and
// its pads (an empty one is not given).
ctk::Options cell(int row, int column, int rowspan, const char* sticky, ctk::Opt padx, ctk::Opt pady = {}) {
    ctk::Options grid{{"row", row}, {"column", column}};
    if (rowspan > 1) grid.emplace_back("rowspan", rowspan);
    if (*sticky) grid.emplace_back("sticky", sticky);
    if (padx.index() != 0) grid.emplace_back("padx", std::move(padx));
    if (pady.index() != 0) grid.emplace_back("pady", std::move(pady));
    return grid;
}

// The space under a part of the category page, and its right margin when it
// keeps off the scrollbar.
ctk::Options below(int gap, int inset) {
    ctk::Options pads{{"pady", Pad{0, gap}}};
    if (inset) pads.emplace_back("padx", Pad{0, inset});
    return pads;
}

// The colours of a version: the page's own where the version draws on a
// raised or dialog surface.
Palette palette_of(const Pick& pick) {
    return {.sidebar = ui::SIDEBAR,
            .card = pick(ui::CARD, ui::DIALOG_CARD, ui::DIALOG_CARD),
            .card2 = pick(ui::CARD2, ui::BORDER_SOFT, ui::BORDER_SOFT),
            .card3 = pick(ui::CARD3, ui::RAISED_CARD3, ui::RAISED_CARD3),
            .card4 = pick(ui::CARD4, ui::RAISED_CARD4, ui::RAISED_CARD4),
            .border = pick(ui::BORDER, ui::RAISED_BORDER, ui::RAISED_BORDER),
            .border_soft = pick("", ui::RAISED_BORDER_SOFT, ""),
            .text = pick(ui::TEXT, ui::RAISED_TEXT, ui::DIALOG_TEXT),
            .text2 = pick(ui::TEXT2, ui::RAISED_TEXT2, ui::DIALOG_TEXT2),
            .muted = pick(ui::MUTED, ui::RAISED_MUTED, ui::DIALOG_MUTED),
            .dim = pick(ui::DIM, ui::RAISED_DIM, ui::DIALOG_DIM),
            .accent = pick(ui::ACCENT, ui::DIALOG_ACCENT, ui::DIALOG_ACCENT),
            .accent_hover = pick(ui::ACCENT_HOVER, ui::DIALOG_ACCENT_HOVER, ui::DIALOG_ACCENT_HOVER)};
}

// The compact rows' own scrollbar, lighter under the pointer.
constexpr const char* kCompactScrollbar = "#696A72";
constexpr const char* kCompactScrollbarHover = "#8C8D96";

// The frame around the list: the sidebar, its back button and entries, and the
// main area's margins; `margin` and `gap` are the sidebar's (see below).
FrameLook frame_of(const Pick& pick, int margin, int gap) {
    return {.side_width = pick(230, 236, 252),
            .side_radius = pick(18, 18, 20),
            .side_padx = {margin, 0},
            .side_pady = margin,
            .back_height = pick(34, 34, 38),
            .back_radius = pick(8, 8, 11),
            .back_font = pick(0, 11, 13),
            .back_padx = margin,
            .back_pady = {pick(12, 12, 14), pick(14, 14, 16)},
            .entry_height = pick(34, 36, 42),
            .entry_radius = pick(8, 9, 12),
            .entry_font = pick(11, 11, 14),
            .entry_padx = margin,
            .entry_pady = {gap, gap},
            .usage_pady = {pick(14, 14, 16), gap},
            .scrollbar = pick(kCompactScrollbar, ui::DIALOG_SCROLL, ui::DIALOG_SCROLL),
            .scrollbar_hover = pick(kCompactScrollbarHover, ui::DIALOG_SCROLL_HOVER, ui::DIALOG_SCROLL_HOVER),
            .main_padx = {pick(32, 30, 34), 2},
            .main_pady = {pick(34, 28, 28), 8}};
}

// The three versions, field by field; where a value follows from another one
// of the version, it is given once, named, above.
PageVersion page_version(EntryKind kind) {
    const Pick pick{kind};
    // The sizes that recur: the page's title (over a category and over the
    // usage view) and its body text (the explanation, the search box, the
    // usage view's subtitle and the empty list's message).
    const int title = pick(23, 25, 28);
    const int body = pick(11, 12, 13);
    // The icon box is a circle and the select button a pill: their radii are
    // half their heights.
    const int icon = pick(30, 42, 44);
    const int button = pick(28, 32, 36);
    // The list and the usage cards keep this far off the scrollbar; in the
    // round cards the search box and the count do too.
    const int inset = pick(0, 10, 12);
    const int field_inset = pick(0, 0, inset);
    // The sidebar's margin, around it and beside its buttons, and the space
    // between its entries.
    const int margin = pick(10, 10, 12);
    const int gap = pick(2, 2, 3);
    const ctk::Opt none; // a pad not given
    // The explanation of the tall rows and the round cards.
    const char* managed = "管理项目级与用户级技能。启用后可在聊天里通过 Skill 使用。";
    return {
        .name = pick("pavo_skill_categories_patch", "pavo_skill_layout_patch", "pavo_skill_round_font_patch"),
        .mark = pick("skill_categories_patch", "skill_layout_patch", "skill_round_font_patch"),
        .kind = kind,
        .forms = pick(CatalogForms::single_category_too, CatalogForms::categories_only, CatalogForms::categories_only),
        .palette = palette_of(pick),
        .entry = {.height = pick(58, 86, 102),
                  .icon_size = icon,
                  .icon_radius = icon / 2,
                  .icon_grid = cell(0, 0, 2, pick("", "w", "w"), Pad{pick(0, 0, 22), pick(12, 18, 18)}, pick(6, 8, 28)),
                  .glyph_size = pick(10, 13, 14),
                  .name_size = pick(12, 14, 16),
                  .name_grid = cell(0, 1, 1, pick("w", "w", "sw"), none, Pad{pick(3, 4, 24), pick(0, 2, 2)}),
                  .desc_limit = pick(68uz, 78uz, 90uz),
                  .desc_size = pick(9, 11, 13),
                  .desc_grid = cell(1, 1, 1, pick("w", "w", "nw"), none, Pad{0, pick(4, 4, 20)}),
                  .plugin_limit = pick(22uz, 26uz, 28uz),
                  .plugin_size = pick(10, 12, 13),
                  .plugin_grid = cell(0, 2, 2, pick("", "e", "e"), Pad{pick(12, 20, 24), pick(10, 16, 18)}),
                  .button_width = pick(58, 66, 74),
                  .button_height = button,
                  .button_radius = button / 2,
                  .button_font = pick(10, 11, 13),
                  .button_grid =
                      cell(0, 3, 2, pick("", "e", "e"), pick(ctk::Opt(Pad{0, 4}), none, ctk::Opt(Pad{0, 24}))),
                  .empty_size = body,
                  .empty_pad = pick(18, 24, 24)},
        .category = {.title_size = title,
                     .glyph_size = pick(0, 16, 17),
                     .glyph_padx = pick(Pad{}, Pad{12, 14}, Pad{12, 16}),
                     .explanation =
                         pick("按旧版 skill_catalog.json 的分类展示技能，保留所参照设计的视觉风格。", managed, managed),
                     .explanation_size = body,
                     .explanation_pady = {pick(10, 14, 16), pick(18, 20, 22)},
                     .search_height = pick(38, 42, 46),
                     .search_radius = pick(10, 14, 16),
                     .search_fill = pick("", "", ui::DIALOG_FIELD),
                     .search_size = body,
                     .search_pads = below(pick(16, 22, 24), field_inset),
                     .count_size = pick(11, 13, 14),
                     .count_pads = below(pick(8, 10, 12), field_inset),
                     .note_size = pick(0, 11, 12),
                     .note_padx = pick(Pad{}, Pad{12, 12}, Pad{12, 0}),
                     .list_radius = pick(13, 18, 0),
                     .list_pads = below(pick(20, 24, 26), inset)},
        .usage = {.title_size = title,
                  .subtitle_size = body,
                  .subtitle_pady = {pick(10, 12, 14), pick(20, 22, 24)},
                  .card_radius = pick(12, 16, 18),
                  .card_pady = pick(6, 7, 8),
                  .card_padx = inset ? std::optional(Pad{0, inset}) : std::nullopt,
                  .name_size = pick(12, 13, 14),
                  .count_size = pick(18, 20, 22),
                  .label_padx = pick(18, 20, 22),
                  .label_pady = pick(14, 16, 18)},
        .frame = frame_of(pick, margin, gap),
    };
}

} // namespace

const PageVersion& compact_rows_version() {
    static const PageVersion v = page_version(EntryKind::compact_row);
    return v;
}

const PageVersion& tall_rows_version() {
    static const PageVersion v = page_version(EntryKind::tall_row);
    return v;
}

const PageVersion& round_cards_version() {
    static const PageVersion v = page_version(EntryKind::round_card);
    return v;
}

} // namespace pavo_app::skills_page::categories
