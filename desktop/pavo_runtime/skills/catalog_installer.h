// Installs one chosen catalog skill into the user's data folder: finds its
// folder in the repository cache, stops at the licence and executable-code
// gates unless approved, copies the folder below the installed-skills root
// with a provenance file ".pavo-install.json", and records it as installed
// and disabled. It runs and fetches nothing.
//
// Two operations on one skill must not run at once.
//
// Kept as the catalog package's install API; no window installs through it yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavo_runtime/skills/catalog.h"

namespace pavo_runtime::skills {

struct InstallApprovals {
    bool approve_unknown_license = false;
    bool approve_executable_code = false;
};

class IsolatedSkillInstaller {
public:
    explicit IsolatedSkillInstaller(SkillCatalog& catalog, std::optional<CatalogPaths> paths = std::nullopt);

    SkillCatalog& catalog;
    CatalogPaths paths;

    // The installed folder, absolute and resolved. Throws NotFoundError,
    // MissingFileError, PermissionError, ArgumentError or filesystem_error.
    // An earlier copy is replaced only once the new one is complete.
    std::filesystem::path install(const std::string& skill_id, InstallApprovals approvals = {});
    void uninstall(const std::string& skill_id);
    void enable(const std::string& skill_id);
    void disable(const std::string& skill_id);

    static std::string cache_name(const std::string& source_id);
    // The skill's folder name: every ":" as "__".
    static std::string folder_name(const std::string& skill_id);

private:
    std::filesystem::path destination(const std::string& skill_id) const;
};

} // namespace pavo_runtime::skills
