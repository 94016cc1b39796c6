/*
 * Drives the git command line to keep one shallow clone per cache name under the root. A checkout
 * becomes a run of git calls: clone if the folder is absent, fetch and detach if a commit is
 * given, then read HEAD. Each call looks git up on PATH, runs it as a child process and turns a
 * non-zero exit into an exception, so a failing step ends the run. What carries over between calls
 * is the folder on disk.
 */
#include "pavo_runtime/skills/repository.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"

namespace fs = std::filesystem;

namespace pavo_runtime::skills {

bool is_hex_commit(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // An empty entry in PATH means the current folder, so "/usr/bin::/bin" tries /usr/bin,
        // then ".", then /bin.
        const fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool RepositoryCache::available() {
    return find_on_path("git").has_value();
}

std::string RepositoryCache::git(const std::vector<std::string>& args) {
    const auto program = find_on_path("git");
    if (!program) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "git");
    std::vector<std::string> argv{program->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = pavo_documents::run_child(argv, std::nullopt, REPOSITORY_GIT_TIMEOUT_SECONDS);
    if (result.exit_code != 0) {
        std::string_view message = pavo_base::strip(result.stderr_text);
        if (message.empty()) message = pavo_base::strip(result.stdout_text);
        throw pavo_base::RuntimeError(std::string(message));
    }
    return result.stdout_text;
}

std::pair<fs::path, std::string> RepositoryCache::checkout(const std::string& cache_name, const std::string& repository,
                                                           const std::optional<std::string>& commit) {
    const bool move = commit && !commit->empty();
    // A commit goes to git as an argument of its own: only a hash may pass, so
    // it can never be read as an option.
    if (move && !is_hex_commit(*commit)) throw pavo_base::ArgumentError("commit is not a hexadecimal hash: " + *commit);
    const fs::path destination = root / cache_name;
    fs::create_directories(root);
    // The link itself is tested, not its target: a dangling link counts as present, so no clone
    // starts and the .git test below throws.
    if (!fs::exists(fs::symlink_status(destination)))
        git({"clone", "--depth", "1", "--", repository, destination.string()});
    if (!fs::is_directory(fs::symlink_status(destination / ".git")))
        throw pavo_base::RuntimeError("repository cache is not a Git checkout: " + destination.string());
    // A depth-1 clone holds just the branch tip, so another commit has to be fetched by hash
    // before it can be checked out. Without a commit an existing clone is left where it stands and
    // nothing is fetched.
    if (move) {
        git({"-C", destination.string(), "fetch", "--depth", "1", "origin", *commit});
        git({"-C", destination.string(), "checkout", "--detach", *commit});
    }
    // rev-parse ends its output with a newline, which must not become part of the hash.
    const std::string head = std::string(pavo_base::strip(git({"-C", destination.string(), "rev-parse", "HEAD"})));
    return {destination, head};
}

} // namespace pavo_runtime::skills
