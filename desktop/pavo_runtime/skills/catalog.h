// The skill catalog object: the skills assembled from the program's catalog
// files (the source audit, else the scientific index; OfficeCLI left out),
// the user's installed and enabled status from "skill-catalog-state.json"
// laid over them, and a search index kept in step. The state file is the
// only file it writes.
//
// One catalog is used by one thread at a time; two status updates must not
// run on the same state file at once.
//
// Kept as the catalog package's reading and status API for the installer and
// a skill page to come; nothing in the desktop builds a catalog yet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/catalog_paths.h"
#include "pavo_runtime/skills/search.h"

namespace pavo_runtime::skills {

class SkillCatalog {
public:
    // Loads at once; throws what the first refresh throws.
    explicit SkillCatalog(std::optional<CatalogPaths> paths = std::nullopt);

    CatalogPaths paths;
    pavo_base::Dict items;                     // skill id -> catalog item, in source order
    std::vector<pavo_base::Dict> repositories; // the audit's repositories less OfficeCLI
    SkillSearchIndex search_index;

    void refresh();
    // Deep copies.
    std::vector<pavo_base::Dict> all() const;
    // NotFoundError "catalog skill not found: <id>".
    pavo_base::Dict get(const std::string& skill_id) const;
    std::vector<pavo_base::Dict> search(const std::string& query, const SearchFilters& filters = {}) const;
    // The capability labels joined by blanks, searched without filters.
    std::vector<pavo_base::Dict> capability_search(const std::vector<pavo_base::Value>& capabilities,
                                                   std::int64_t limit = 5) const;
    // Changes the skill's status entry, writes the state file and refreshes.
    // A state file that could not be used is first moved aside to
    // "skill-catalog-state.json.unreadable" (or "….unreadable-<n>").
    // ArgumentError "a skill must be installed before it can be enabled".
    void update_status(const std::string& skill_id, std::optional<bool> installed = std::nullopt,
                       std::optional<bool> enabled = std::nullopt);

    // The state file, or {"schema_version": 1, "items": {}} when it cannot be
    // read, is broken JSON or holds another schema version or no items object.
    // CatalogFileError for bytes that are not UTF-8 or a top level that is no
    // object; TypeError for a schema version that is no integer.
    pavo_base::Dict load_state() const;
    // Written to a temporary sibling of its own, renamed over the file.
    void write_state(const pavo_base::Dict& state) const;
};

} // namespace pavo_runtime::skills
