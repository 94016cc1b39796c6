// The looks of a skill card's action buttons, applied in place to an existing
// button (its command stays): select (selected or not), update and updated.
#pragma once

#include <memory>

#include "ctk/ctk.h"

namespace pavo_app::skills_page::store {

void style_select_button(const std::shared_ptr<ctk::CTkButton>& button, bool selected);
// Update one skill action button without rebuilding the whole page.
void style_update_button(const std::shared_ptr<ctk::CTkButton>& button);
// Show that a user-triggered update completed in this app session.
void style_updated_button(const std::shared_ptr<ctk::CTkButton>& button);

} // namespace pavo_app::skills_page::store
