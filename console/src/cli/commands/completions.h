// The managed completion files of bash and zsh and the activation block that
// brindle keeps in the shell's rc file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/errors.h"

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

// The user's home folder (HOME, else the account's home), or the
// configuration error "无法获取用户主目录".
error::Result<fs::path> home_dir();

// The state of one shell's managed completion and the next step to take.
struct CompletionStatus {
    ManagedShell shell = ManagedShell::Bash;
    std::string detected; // how the shell was chosen
    fs::path completion_file;
    fs::path completion_dir;
    fs::path rc_file;
    std::string next_step;
    bool completion_file_exists = false;
    bool rc_file_exists = false;
    bool managed_block_present = false;
    bool active = false; // completion file and managed block both present
};

error::Result<CompletionStatus> compute_status(std::string_view choice);
std::string source_line(const CompletionStatus& status);

} // namespace brindle::cli::commands::completions
