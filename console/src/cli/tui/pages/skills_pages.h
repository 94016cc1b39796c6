// The skills pages (installed, discover, repositories, detail), the import
// picker and the skills actions.
#pragma once

#include <string>
#include <vector>

#include "cli/tui/navigation/modules.h"
#include "core/enums.h"
#include "services/skill/skill_service.h"

namespace brindle::cli::tui::pages::skills_pages {

// "Links only", "Copy only" or the automatic method, as the picker lists them.
std::string sync_method_label(core::SkillSyncMethod m);

// The import picker's list becomes the skills found (name, folders they were
// found in), with nothing ticked and the cursor on the first.
void set_import_list(navigation::Overlay& o, const std::vector<services::skill::UnmanagedSkill>& found);

void add_to(navigation::ModuleTable& t);

} // namespace brindle::cli::tui::pages::skills_pages
