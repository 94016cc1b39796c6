// The skills pages (installed, discover, repositories, detail), the import
// picker and the skills actions.
#pragma once

#include "cli/tui/modules.h"

namespace brindle::cli::tui::skills_pages {

void add_to(ModuleTable& t);

} // namespace brindle::cli::tui::skills_pages
