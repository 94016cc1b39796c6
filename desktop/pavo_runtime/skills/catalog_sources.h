// The fixed table of outside skill repositories that the catalog is built
// from, and the academic-integrity notice of the writing tools.
//
// Each repository address is the clone base (a setting, "https://github.com"
// by default), the owning account and the repository's name. Tests point the
// base at a loopback git daemon.
#pragma once

#include <string>
#include <vector>

namespace pavo_runtime::skills {

struct CatalogSource {
    std::string id;
    std::string name;
    std::string repository;
    std::string category;
    std::string kind;
    std::string cache_name;
};

// The twelve sources in their fixed order, with the addresses of the current base.
std::vector<CatalogSource> catalog_sources();

// The clone base of the source addresses, without a trailing "/".
std::string catalog_source_base();
void set_catalog_source_base(std::string base);

extern const char* const ACADEMIC_INTEGRITY_NOTICE;

} // namespace pavo_runtime::skills
