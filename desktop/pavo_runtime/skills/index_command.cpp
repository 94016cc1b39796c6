/*
 * Runs the skill indexer from the command line: reads the options, optionally clones absent
 * repositories, writes the index and audit files and prints a summary. The options settle the
 * paths first, because fetching and indexing both work from the indexer's own copy of them.
 * Progress goes to one stream and problems to the other. The result is 0 for success, 1 for an
 * exception during the work and 2 for a bad argument.
 */
#include "pavo_runtime/skills/index_command.h"

#include <exception>
#include <ostream>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/catalog_sources.h"
#include "pavo_runtime/skills/indexer.h"
#include "pavo_runtime/skills/repository.h"
#include "pavo_runtime/skills/skill_document.h"

namespace fs = std::filesystem;

namespace pavo_runtime::skills {
namespace {

constexpr const char* USAGE = "usage: pavo-skill-index [--fetch] [--source-base URL] [--output FOLDER]\n";

// Clones what is missing; an existing checkout is left as it is.
void fetch_missing(const CatalogPaths& paths, std::ostream& out, std::ostream& err) {
    RepositoryCache cache(paths.repo_cache);
    for (const CatalogSource& source : catalog_sources()) {
        std::error_code ec;
        // Any existing path of this name counts as present, whatever it holds. If the test itself
        // fails it yields false, and the checkout is tried.
        if (fs::exists(paths.repo_cache / source.cache_name, ec)) continue;
        out << "fetching " << source.id << " from " << source.repository << "\n" << std::flush;
        try {
            cache.checkout(source.cache_name, source.repository);
        } catch (const std::exception& e) {
            // Caught per source, so one repository that cannot be cloned is named on the error
            // stream without failing the command by itself.
            pavo_base::report_error(
                e, [&](const std::exception& error) { err << source.id << ": " << error.what() << "\n"; });
        }
    }
}

fs::path running_program_folder() {
    // On Linux this link leads to the running executable. canonical follows it to the real file,
    // so a start through a link elsewhere still finds the program's own folder.
    return fs::canonical("/proc/self/exe").parent_path();
}

// One line per source, read back from the audit file just written.
void print_summary(const fs::path& audit_path, std::ostream& out) {
    auto bytes = pavo_base::read_file_bytes(audit_path);
    // An audit that cannot be read back only costs the summary; the command still reports the
    // written files and returns 0.
    if (!bytes) return;
    auto audit = pavo_base::parse_json(*bytes);
    if (!audit || !audit->is_dict()) return;
    for (const pavo_base::Value& record : audit->get("repositories").as_list()) {
        out << pavo_base::to_str(record.get("id")) << ": ";
        // An available source shows its count and commit, as in "3 skills, commit unknown" when
        // the commit is empty; another shows its error.
        if (pavo_base::truthy(record.get("available")))
            out << pavo_base::to_str(record.get("skill_count"))
                << (record.get("skill_count") == pavo_base::Value(1) ? " skill" : " skills") << ", commit "
                << (record.get("commit").as_string().empty() ? "unknown" : record.get("commit").as_string()) << "\n";
        else out << pavo_base::to_str(record.get("error")) << "\n";
    }
}

} // namespace

int run_skill_index_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                            std::optional<CatalogPaths> paths) {
    bool fetch = false;
    std::optional<fs::path> output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option that takes a value also consumes the next argument. As the last argument it
        // has none, matches no branch and ends as unknown with 2. When an option is repeated, the
        // last value holds.
        if (args[i] == "--fetch") fetch = true;
        else if (args[i] == "--source-base" && i + 1 < args.size()) set_catalog_source_base(args[++i]);
        else if (args[i] == "--output" && i + 1 < args.size()) output = fs::path(args[++i]);
        else if (args[i] == "--help" || args[i] == "-h") {
            out << USAGE;
            return 0;
        } else {
            err << "pavo-skill-index: unknown argument " << args[i] << "\n" << USAGE;
            return 2;
        }
    }
    try {
        // The catalog folder comes from --output if given, else from the caller's paths, else from
        // beside the program. The repository cache is not affected by this choice.
        const bool given_paths = paths.has_value();
        RepositoryIndexer indexer(paths);
        if (output) indexer.paths.program_catalogs = *output;
        // Beside this program, wherever it was installed or copied to.
        else if (!given_paths) indexer.paths.program_catalogs = running_program_folder() / "runtime" / "catalogs";
        // Fetching comes before write, so repositories cloned now are part of this index.
        if (fetch) fetch_missing(indexer.paths, out, err);
        out << "indexing " << indexer.paths.repo_cache.string() << "\n" << std::flush;
        // skipped_documents is read only after this call, once the indexing has run.
        const auto [index_path, audit_path] = indexer.write();
        for (const fs::path& skipped : indexer.skipped_documents)
            err << "skipped " << skipped.string() << ": larger than " << MAX_SKILL_DOCUMENT_BYTES << " bytes\n";
        print_summary(audit_path, out);
        out << "wrote " << index_path.string() << "\n"
            << "wrote " << audit_path.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        pavo_base::report_error(
            e, [&](const std::exception& error) { err << "pavo-skill-index: " << error.what() << "\n"; });
        return 1;
    }
}

} // namespace pavo_runtime::skills
