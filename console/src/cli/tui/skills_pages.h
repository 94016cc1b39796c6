// The skills pages (installed, discover, repositories, detail), the import
// picker and the skills actions.
#pragma once

namespace brindle::cli::tui::skills_pages {

void register_all();

} // namespace brindle::cli::tui::skills_pages
