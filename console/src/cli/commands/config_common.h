// `brindle config common`: the per-app common configuration snippet, and the
// input helpers its subcommands share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands/commands.h"

namespace brindle::cli::commands::config_common {

error::Status execute(const Matches& m, core::AppType app);

// The inline text when given, else the file's whole text, else an invalid-input
// error with `missing_message`.
error::Result<std::string> resolve_snippet_input(const std::optional<std::string>& inline_text,
                                                 const std::optional<std::filesystem::path>& file,
                                                 const std::string& missing_message);
// Blank text has no normal form. Codex snippets are TOML documents, the others
// JSON objects (pretty-printed with two-space indentation).
error::Result<std::optional<std::string>> normalize_snippet(core::AppType app, const std::string& text);

} // namespace brindle::cli::commands::config_common
