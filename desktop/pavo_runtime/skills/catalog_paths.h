// The four locations of the skill catalog: the catalog files shipped in the
// program folder, and the repository cache, the installed-skills root and the
// catalog state file in the per-user data folder.
#pragma once

#include <filesystem>

namespace pavo_runtime::skills {

// The local application-data folder: $LOCALAPPDATA trimmed when that leaves
// something, else the platform's per-user data folder.
std::filesystem::path local_appdata();

// The folder of an older installation, whose skill_catalog.json the skills
// pages read after the program folder's: the setting OLD_PAVO_APP when it is
// not blank, else /opt/pavo, where older releases installed. Need not exist.
std::filesystem::path older_install_folder();

struct CatalogPaths {
    std::filesystem::path program_catalogs; // <program>/runtime/catalogs
    std::filesystem::path repo_cache;       // <data root>/skill-repos
    std::filesystem::path installed_skills; // <data root>/skills
    std::filesystem::path state_file;       // <data root>/skill-catalog-state.json

    // Reads the program folder and the environment on every call; touches nothing on disk.
    static CatalogPaths defaults();

    // Kept for callers that make the roots before a first install; the installer makes its own.
    // Creates repo_cache, installed_skills and the state file's folder (with
    // missing parents). Throws std::filesystem::filesystem_error at the first
    // folder that cannot be made.
    void ensure_user_roots() const;

    bool operator==(const CatalogPaths&) const = default;
};

} // namespace pavo_runtime::skills
