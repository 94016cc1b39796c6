// The `pavo-skill-index` command: the stand-alone step that (re)generates the
// program's two catalog files from the repository cache.
//
//   pavo-skill-index [--fetch] [--source-base URL] [--output FOLDER]
//
// --fetch first makes a shallow checkout of every source that is not cached
// yet (a failed clone is reported and that source indexed as "not cached");
// --source-base sets the clone base of the source addresses; --output writes
// the files into FOLDER (a package being staged) instead of runtime/catalogs
// beside the running program. Skill documents too large to index are named
// on `err` and left out. The cache is $LOCALAPPDATA/Pavo/skill-repos.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "pavo_runtime/skills/catalog_paths.h"

namespace pavo_runtime::skills {

// The exit status: 0 written, 1 the run failed, 2 a usage error. `args` are the
// arguments after the program name.
int run_skill_index_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                            std::optional<CatalogPaths> paths = std::nullopt);

} // namespace pavo_runtime::skills
