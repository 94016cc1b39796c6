/*
 * Works out where the catalog's files live and makes the per-user folders on request. The catalog
 * files hang off the program folder, the other three locations off one "Pavo" folder in the user's
 * data.
 */
#include "pavo_runtime/skills/catalog_paths.h"

#include <cstdlib>

#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_version/pavo_version.h"

namespace fs = std::filesystem;

namespace pavo_runtime::skills {

fs::path local_appdata() {
    return pavo_data::local_appdata();
}

CatalogPaths CatalogPaths::defaults() {
    const fs::path root = local_appdata() / "Pavo";
    return CatalogPaths{
        .program_catalogs = pavo_version::app_root() / "runtime" / "catalogs",
        .repo_cache = root / "skill-repos",
        .installed_skills = root / "skills",
        .state_file = root / "skill-catalog-state.json",
    };
}

void CatalogPaths::ensure_user_roots() const {
    // Folders that already exist are no error, so this can be called repeatedly.
    fs::create_directories(repo_cache);
    fs::create_directories(installed_skills);
    fs::create_directories(state_file.parent_path());
}

std::filesystem::path older_install_folder() {
    const char* configured = std::getenv("OLD_PAVO_APP");
    // getenv gives null for an unset variable, which must not reach strip. A value of blanks
    // counts as unset, and " /srv/old " gives "/srv/old".
    const std::string_view dir = configured ? pavo_base::strip(configured) : std::string_view();
    return dir.empty() ? std::filesystem::path("/opt/pavo") : std::filesystem::path(std::string(dir));
}

} // namespace pavo_runtime::skills
