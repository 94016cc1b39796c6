// The skills pages (installed, discover, repositories, detail), the import
// picker and the skills actions.
#pragma once

#include <string>

#include "cli/tui/navigation/modules.h"
#include "core/enums.h"

namespace brindle::cli::tui::skills_pages {

// "Links only", "Copy only" or the automatic method, as the picker lists them.
std::string sync_method_label(core::SkillSyncMethod m);

void add_to(ModuleTable& t);

} // namespace brindle::cli::tui::skills_pages
