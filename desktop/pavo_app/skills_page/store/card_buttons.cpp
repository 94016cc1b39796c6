/*
 * Restyles a button in place: each public function fills a Look, and apply() writes it in one
 * configure call. Since every look sets the same options, state included, the looks can follow one
 * another in any order and nothing of the one before remains.
 */
#include "pavo_app/skills_page/store/card_buttons.h"

#include "pavo_app/skills_page/store/palette.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::skills_page::store {
namespace {

struct Look {
    const char* text;
    int width;
    std::string_view fg, hover, border, text_color;
    const char* state;
};

void apply(const std::shared_ptr<ctk::CTkButton>& button, const Look& l) {
    try {
        if (!button || !button->exists()) return;
        // These fixed values replace the ones the button was made with: a card button created 28
        // high with radius 14 is 30 and 15 from its first look on.
        button->configure({{"text", std::string(l.text)},
                           {"width", l.width},
                           {"height", 30},
                           {"corner_radius", 15},
                           {"fg_color", std::string(l.fg)},
                           {"hover_color", std::string(l.hover)},
                           {"border_width", 1},
                           {"border_color", std::string(l.border)},
                           {"text_color", std::string(l.text_color)},
                           {"font", palette::font(10, "bold")},
                           {"state", std::string(l.state)}});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

} // namespace

void style_select_button(const std::shared_ptr<ctk::CTkButton>& button, bool selected) {
    if (selected) apply(button, {"✓ 已选择", 88, SELECTED, SELECTED_HOVER, SELECTED_BORDER, SELECTED_TEXT, "normal"});
    else apply(button, {"选择", 88, "transparent", CARD4, BORDER, TEXT2, "normal"});
}

void style_update_button(const std::shared_ptr<ctk::CTkButton>& button) {
    apply(button, {"更新", 58, "transparent", CARD4, BORDER, AMBER, "normal"});
}

void style_updated_button(const std::shared_ptr<ctk::CTkButton>& button) {
    // As wide as the update look, so the row does not shift; disabled, it takes no click until
    // another look enables it.
    apply(button, {"已更新", 58, "transparent", CARD4, BORDER, DIM, "disabled"});
}

} // namespace pavo_app::skills_page::store
