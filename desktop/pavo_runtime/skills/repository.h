// Read-only research copies of the catalog's source repositories: one shallow
// Git checkout per source under one root, in the folder named by the source's
// cache name. It only fetches and reads; the installer copies out of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pavo_runtime::skills {

inline constexpr double REPOSITORY_GIT_TIMEOUT_SECONDS = 180;

class RepositoryCache {
public:
    explicit RepositoryCache(std::filesystem::path cache_root) : root(std::move(cache_root)) {}

    const std::filesystem::path root;

    // Clones (depth 1) when nothing is cached yet, moves to `commit` when one
    // is given, and returns (folder, full hash of HEAD). A commit must be
    // hexadecimal (ArgumentError otherwise). Git failures throw
    // pavo_base::RuntimeError with Git's message; a time-out ProcessTimeout.
    std::pair<std::filesystem::path, std::string> checkout(const std::string& cache_name, const std::string& repository,
                                                           const std::optional<std::string>& commit = std::nullopt);

    // Kept so a caller can test for Git before a checkout; the indexer does not ask.
    // True when an executable "git" is on PATH; starts nothing.
    static bool available();

    // Runs git with `args` (no shell, the program's environment); its standard
    // output, or RuntimeError with its trimmed error output on a non-zero exit.
    static std::string git(const std::vector<std::string>& args);
};

// The first executable `name` in the folders of $PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// True for a non-empty text of hexadecimal digits only (a commit hash).
bool is_hex_commit(const std::string& text);

} // namespace pavo_runtime::skills
