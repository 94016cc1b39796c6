// The skill catalog: the shapes of "skill_catalog.json" accepted, and the four
// text fields every skill record has after normalisation.
#pragma once

#include <filesystem>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_app {

// Records {"id", "name", "desc", "plugin"} in source order; entries without a
// name and identity are dropped. Accepts a list, an object with "skills",
// "items" or "categories", or an object mapping ids to entries.
pavo_base::List normalize_skill_catalog(const pavo_base::Value& data);

// The skill store's flat list when the program folder (`folders[0]`) holds a
// catalog in its categories form (the user's skills folder is `folders[1]`),
// each row with the page's four fields over the store's record; else the
// first non-empty catalog among "skill_catalog.json" in `folders`, else the
// built-in skills.
pavo_base::List load_skill_catalog(const std::vector<std::filesystem::path>& folders);

} // namespace pavo_app
