// Parses argv against a command definition: the matched command path and the
// values of every given argument, or the outcome that ends the run early (help,
// version, a command-line error) with the text to print.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar/definition.h"

namespace brindle::cli::grammar {

struct Matches {
    std::vector<std::string> path;                          // matched command words below the top (canonical names)
    std::map<std::string, std::vector<std::string>> values; // flags hold "true"
    std::vector<std::string> explicit_ids;                  // given on the command line (not defaults)

    bool has(std::string_view id) const;
    bool flag(std::string_view id) const { return has(id); }
    std::optional<std::string> get(std::string_view id) const;
    std::string get_or(std::string_view id, std::string fallback) const;
    std::vector<std::string> all(std::string_view id) const;
    // The subcommand word at `depth` (0 = the group word), empty when none.
    std::string word(std::size_t depth) const { return depth < path.size() ? path[depth] : std::string{}; }
};

struct ParseOutcome {
    enum class Kind { Matched, Help, Version, Error };
    Kind kind = Kind::Matched;
    Matches matches;
    std::string text; // help page, version line or error message (ends with a line break)
    int exit_code() const { return kind == Kind::Error ? 2 : 0; }
    bool to_stderr() const { return kind == Kind::Error; }
};

ParseOutcome parse(const Command& root, const std::vector<std::string>& args);

// Help page of the command at `path` below `root` (long = --help).
std::string render_help(const Command& root, const std::vector<std::string>& path, bool long_form);
std::string render_usage(const Command& root, const std::vector<std::string>& path);

} // namespace brindle::cli::grammar
