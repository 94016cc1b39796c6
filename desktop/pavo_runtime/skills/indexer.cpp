/*
 * Walks the cached checkout of each catalog source and assembles the contents of two JSON files.
 * write() calls build(), which for a cached source gathers licence, security scan and commit, then
 * has index_repository() turn the sorted paths from skill_documents() into items. The items land
 * whole in the audit, and those of one source are copied into the index as well. Both build() and
 * index_repository() are const yet change the mutable `skipped_documents`, so one indexer is not
 * for concurrent use.
 */
#include "pavo_runtime/skills/indexer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"
#include "pavo_runtime/skills/repository.h"
#include "pavo_runtime/skills/security.h"
#include "pavo_runtime/skills/skill_document.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;

namespace pavo_runtime::skills {
namespace {

// build() picks the index's items by this `source_id` and its commit by this record `id`, so it
// has to match the id in the source list.
constexpr std::string_view SCIENTIFIC_SOURCE = "scientific-agent-skills";

// The match is exact and case-sensitive. It is applied to the components of the checkout path as
// well as to folders met during the walk.
bool is_skipped_folder(const fs::path& name) {
    return name == ".git" || name == ".backup" || name == "node_modules";
}

// A plain file, not reached through a link.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a file is not regular. A missing path
    // or a failed lookup also gives false, not an exception.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The identity part of a source's record, the same for cached and uncached sources; build() adds
// the rest.
Dict source_fields(const CatalogSource& source) {
    return Dict{{"id", source.id},
                {"name", source.name},
                {"repository", source.repository},
                {"category", source.category},
                {"kind", source.kind},
                {"cache_name", source.cache_name}};
}

List to_list(std::vector<Dict> items) {
    List out;
    out.reserve(items.size());
    for (Dict& d : items) out.push_back(std::move(d));
    return out;
}

void write_catalog_file(const fs::path& path, const Dict& content) {
    pavo_base::AtomicWriteOptions options;
    options.sync = true;
    // Shipped with the program and read by every user of it.
    options.mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    pavo_base::atomic_write_file(path, pavo_base::to_json(content, pavo_base::kJsonIndent2Crlf), options);
}

} // namespace

RepositoryIndexer::RepositoryIndexer(std::optional<CatalogPaths> given)
    : paths(given ? *given : CatalogPaths::defaults()) {}

std::vector<fs::path> RepositoryIndexer::skill_documents(const fs::path& repo) {
    std::vector<fs::path> found;
    // Every component of the checkout's own path is tested, not just its last one: a checkout at
    // /x/node_modules/repo yields no documents at all.
    if (std::any_of(repo.begin(), repo.end(), is_skipped_folder)) return found;
    std::error_code ec;
    // A folder that cannot be read stops the run, as any read error does.
    fs::recursive_directory_iterator it(repo, ec);
    if (ec) throw fs::filesystem_error("cannot walk the checkout", repo, ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) throw fs::filesystem_error("cannot walk the checkout", repo, ec);
        const fs::path& path = it->path();
        const fs::file_status st = it->symlink_status(ec);
        if (ec) throw fs::filesystem_error("cannot walk the checkout", path, ec);
        if (fs::is_directory(st) && is_skipped_folder(path.filename())) {
            // This has to happen before the loop's increment, which would otherwise step into the
            // folder; `continue` still runs that increment.
            it.disable_recursion_pending();
            continue;
        }
        // `st` describes the entry itself, so a linked SKILL.md fails the first test. The name is
        // matched by exact case.
        if (fs::is_regular_file(st) && path.filename() == "SKILL.md") found.push_back(path);
    }
    // Component by component, each lower-cased and compared by code point
    // (byte order of UTF-8); a path whose components run out first sorts first.
    std::vector<std::pair<std::vector<std::string>, fs::path>> keyed;
    keyed.reserve(found.size());
    for (fs::path& path : found) {
        std::vector<std::string> key;
        // Keys are lists of components because a plain string compare orders differently: '-'
        // sorts before '/', so "a-b/SKILL.md" would precede "a/SKILL.md", whereas here "a" comes
        // before "a-b". The path is taken relative to the checkout, so the cache location plays no
        // part.
        for (const fs::path& part : path.lexically_relative(repo)) key.push_back(pavo_base::lower(part.string()));
        keyed.emplace_back(std::move(key), std::move(path));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(keyed.size());
    for (auto& [key, path] : keyed) out.push_back(std::move(path));
    return out;
}

std::vector<Dict> RepositoryIndexer::index_repository(const CatalogSource& source, const fs::path& repo,
                                                      const std::string& commit, const Dict& license_info,
                                                      const Dict& security) const {
    const std::vector<fs::path> documents = skill_documents(repo);
    if (documents.empty()) {
        // The first of the two names that is a plain file decides the result; both outcomes of the
        // try block return.
        for (const char* name : {"README.md", "README.MD"}) {
            if (!is_plain_file(repo / name)) continue;
            try {
                return {build_catalog_item(source, repo, repo / name, commit, license_info, security, true)};
            } catch (const SkillDocumentTooLarge&) {
                skipped_documents.push_back(repo / name);
                return {};
            }
        }
        return {};
    }
    std::vector<Dict> kept;
    // Positions are stored rather than pointers, because `kept` may reallocate as it grows.
    std::map<std::string, std::size_t> by_id; // the place in `kept` of each id
    for (const fs::path& document : documents) {
        Dict item;
        try {
            item = build_catalog_item(source, repo, document, commit, license_info, security, false);
        } catch (const SkillDocumentTooLarge&) {
            skipped_documents.push_back(document);
            continue;
        }
        const std::string id = item.get("id").as_string();
        if (auto it = by_id.find(id); it != by_id.end()) {
            // The first document in sorted order keeps the id, and a later one adds just its path.
            // If three documents share an id, one item remains with two alternate paths.
            kept[it->second].at("alternate_source_paths").as_list().push_back(item.get("source_path"));
            continue;
        }
        // Set on every kept item, even if it stays empty, because the append above looks the list
        // up by name.
        item.set("alternate_source_paths", List());
        by_id.emplace(id, kept.size());
        kept.push_back(std::move(item));
    }
    return kept;
}

std::pair<Dict, Dict> RepositoryIndexer::build() const {
    // Without this a second build() on the same indexer would report the earlier run's documents
    // again.
    skipped_documents.clear();
    std::vector<Dict> repositories;
    std::vector<Dict> catalog_items;
    for (const CatalogSource& source : catalog_sources()) {
        const fs::path repo = paths.repo_cache / source.cache_name;
        Dict record = source_fields(source);
        std::error_code ec;
        // The error_code overload turns a missing or unreadable path into false, so the source is
        // recorded as not cached instead of ending the run.
        if (!fs::is_directory(repo, ec)) {
            record.set("available", false);
            record.set("commit", "");
            record.set("skill_count", 0);
            record.set("error", "not cached");
            repositories.push_back(std::move(record));
            continue;
        }
        const Dict license_info = detect_license(repo);
        const Dict security = static_security_scan(repo);
        const std::string commit = git_commit(repo);
        std::vector<Dict> items = index_repository(source, repo, commit, license_info, security);
        record.set("available", true);
        record.set("commit", commit);
        // Counts items after folding: three documents of which two share an id give 2.
        record.set("skill_count", static_cast<std::int64_t>(items.size()));
        record.set("license", license_info);
        record.set("security", security);
        record.set("install_by_default", false);
        // Fixed text naming the default cache location, whatever folder was indexed.
        record.set("cached_at", "%LOCALAPPDATA%\\Pavo\\skill-repos\\" + source.cache_name);
        repositories.push_back(std::move(record));
        for (Dict& item : items) catalog_items.push_back(std::move(item));
    }
    std::vector<Dict> scientific;
    for (const Dict& item : catalog_items)
        if (pavo_base::to_str(item.get("source_id")) == SCIENTIFIC_SOURCE) scientific.push_back(item);
    // Stays empty when the source is not cached, since its record then carries an empty commit.
    std::string scientific_commit;
    for (const Dict& record : repositories)
        if (record.get("id").as_string() == SCIENTIFIC_SOURCE) {
            scientific_commit = record.get("commit").as_string();
            break;
        }
    // Taken before `scientific` is moved into the index below.
    const auto scientific_count = static_cast<std::int64_t>(scientific.size());
    Dict index{
        {"schema_version", 1},         {"generated_at", utc_now_text()},  {"source_id", std::string(SCIENTIFIC_SOURCE)},
        {"commit", scientific_commit}, {"skill_count", scientific_count}, {"skills", to_list(std::move(scientific))}};
    // Reads the clock again, so the two files' `generated_at` values need not be equal.
    Dict audit{{"schema_version", 1},
               {"generated_at", utc_now_text()},
               {"repositories", to_list(std::move(repositories))},
               {"catalog_items", to_list(std::move(catalog_items))}};
    return {index, audit};
}

std::pair<fs::path, fs::path> RepositoryIndexer::write() const {
    // Building comes first, so an exception there leaves the existing catalog files untouched.
    const auto [index, audit] = build();
    fs::create_directories(paths.program_catalogs);
    const fs::path index_path = paths.program_catalogs / "scientific_skill_index.json";
    const fs::path audit_path = paths.program_catalogs / "skill_source_audit.json";
    write_catalog_file(index_path, index);
    write_catalog_file(audit_path, audit);
    return {index_path, audit_path};
}

// A git that cannot be found throws, while one that runs and fails, as in a folder that is no
// repository, gives "". Passing -C spares changing this process's working folder, and the strip
// removes the newline git prints.
std::string git_commit(const fs::path& repo) {
    const auto git = find_on_path("git");
    if (!git) throw std::system_error(ENOENT, std::generic_category(), "cannot start git");
    const pavo_documents::ChildResult result = pavo_documents::run_child(
        {git->string(), "-C", repo.string(), "rev-parse", "HEAD"}, std::nullopt, INDEXER_GIT_TIMEOUT_SECONDS);
    if (result.exit_code != 0) return {};
    return std::string(pavo_base::strip(result.stdout_text));
}

std::string utc_now_text() {
    const auto now = std::chrono::system_clock::now();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 01.
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                   tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Padding to six digits keeps the value right: 1500 microseconds must read ".001500", not
    // ".1500".
    if (micros > 0) text += fmt::format(".{:06}", micros);
    return text + "+00:00";
}

} // namespace pavo_runtime::skills
