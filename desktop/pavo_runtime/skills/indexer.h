// The repository indexer: turns the Git checkouts of the catalog sources in the
// repository cache into the program's two catalog files,
// "scientific_skill_index.json" (the scientific collection's skills) and
// "skill_source_audit.json" (one record per source and every catalog item).
// The skill catalog only reads them.
//
// It is a stand-alone generation step, run by the `pavo-skill-index` command
// (skills/index_command.h); it clones and fetches nothing itself. Links inside
// a checkout are neither followed nor read as documents, so a checkout cannot
// pull files from elsewhere on the machine into the catalog.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/catalog_paths.h"
#include "pavo_runtime/skills/catalog_sources.h"

namespace pavo_runtime::skills {

inline constexpr double INDEXER_GIT_TIMEOUT_SECONDS = 15;

class RepositoryIndexer {
public:
    explicit RepositoryIndexer(std::optional<CatalogPaths> paths = std::nullopt);

    CatalogPaths paths;
    // Skill documents the last build() passed over because they are larger
    // than MAX_SKILL_DOCUMENT_BYTES (the command reports them).
    mutable std::vector<std::filesystem::path> skipped_documents;

    // (scientific index, audit file) contents; reads the cache, runs git, writes nothing.
    // Git that cannot be started or outlives its time-out throws and stops the run.
    std::pair<pavo_base::Dict, pavo_base::Dict> build() const;
    // Builds, creates the catalog folder and replaces both files (each written
    // to a temporary sibling, synced and renamed); returns their paths.
    std::pair<std::filesystem::path, std::filesystem::path> write() const;

    // The catalog items of one checkout: one per SKILL.md in sorted order with
    // duplicate ids folded into `alternate_source_paths`, else one prompt-only
    // item from the top-level README, else none. A document past the size
    // limit gives no item and is added to `skipped_documents`.
    std::vector<pavo_base::Dict> index_repository(const CatalogSource& source, const std::filesystem::path& repo,
                                                  const std::string& commit, const pavo_base::Dict& license_info,
                                                  const pavo_base::Dict& security) const;

    // The skill documents of a checkout in catalog order (no links, nothing
    // under ".git", ".backup" or "node_modules").
    static std::vector<std::filesystem::path> skill_documents(const std::filesystem::path& repo);
};

// HEAD of the checkout as git prints it, or "" when git exits non-zero.
std::string git_commit(const std::filesystem::path& repo);

// Now in UTC: YYYY-MM-DDTHH:MM:SS.ffffff+00:00, the fraction left out when zero.
std::string utc_now_text();

} // namespace pavo_runtime::skills
