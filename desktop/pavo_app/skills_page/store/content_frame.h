// The skills page's content frame: a scrollable frame of the widget layer that
// only the pager moves. Its view is pinned to the top (a wheel or trackpad
// turn over it jumps back at once and goes to no other area), its scroll bar
// is off the screen, and every other scrollable area keeps scrolling.
#pragma once

#include <memory>

#include "ctk/ctk.h"

namespace pavo_app::skills_page::store {

std::shared_ptr<ctk::CTkScrollableFrame> fixed_skill_content_frame(ctk::Widget& parent, const ctk::Options& options);

} // namespace pavo_app::skills_page::store
