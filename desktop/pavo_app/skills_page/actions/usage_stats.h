// The usage statistics section of the action skills page: the number of
// categories, of the skills in them and of the skills selected for chat,
// counted when it is drawn.
#pragma once

#include "ctk/ctk.h"
#include "pavo_base/value.h"

namespace pavo_app::skills_page::actions {

// Fills `main` with the section; `selected` is the number of skills selected for chat.
void render_usage_stats(ctk::CTkScrollableFrame& main, const pavo_base::List& cats, long selected);

} // namespace pavo_app::skills_page::actions
