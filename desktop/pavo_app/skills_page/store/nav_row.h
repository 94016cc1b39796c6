// A row of the skills page's category navigation, as the page and its action
// version draw it: icon, name and count in three fixed columns, so that names
// line up whatever the icon glyph's width.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ctk/ctk.h"

namespace pavo_app::skills_page::store {

// The colours of a row (the active one's fill, its texts, the others' texts)
// and the count column's width.
struct NavRowLook {
    std::string active_fill;
    std::string active_text;
    std::string text;
    int count_width = 34;
};

struct NavRow {
    std::shared_ptr<ctk::CTkFrame> row;
    std::shared_ptr<ctk::CTkLabel> count; // none for a row without a count
};

// Packs a 40 pixel row into `parent`, `top_pad` below the one above; a click
// anywhere on it runs `command` (when given).
NavRow make_nav_row(ctk::Widget& parent, const NavRowLook& look, const std::string& icon, const std::string& name,
                    std::optional<long> count, bool active, const std::function<void()>& command, int top_pad);

} // namespace pavo_app::skills_page::store
