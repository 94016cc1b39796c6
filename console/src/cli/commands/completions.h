// The managed completion files of bash and zsh and the activation block that
// brindle keeps in the shell's rc file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/errors.h"

namespace brindle::cli::commands::completions {

namespace fs = std::filesystem;

enum class ManagedShell { Bash, Zsh };

struct CompletionPaths {
    fs::path completion_dir;
    fs::path completion_file;
    fs::path rc_file;
};

struct ResolvedShell {
    ManagedShell shell;
    std::string message;
};

// "auto" reads SHELL; "bash" and "zsh" are taken as they are.
error::Result<ResolvedShell> resolve_shell(std::string_view choice);
CompletionPaths managed_paths(ManagedShell shell, const fs::path& home);
// The byte range [first, second) of the first managed block, with the line break after it.
std::optional<std::pair<std::size_t, std::size_t>> find_managed_block(std::string_view text);
std::pair<std::string, bool> remove_managed_block(std::string_view text);
// The rc text with the block put in place (at the end, or for zsh before the
// first active compinit line).
std::string with_managed_block(std::string_view rest, ManagedShell shell);
error::Result<std::string> read_text_or_empty(const fs::path& path);
std::string source_command(const fs::path& rc);

}  // namespace brindle::cli::commands::completions
