// The Codex agent's program file: the program's own copy under
// <program folder>/runtime/agents/codex (for a run from the build tree, the
// folder of the pavo built there), made once from the user's Codex.
//
// npm installs `codex` as a Node script that starts a vendored native binary;
// the copy takes that native binary and its helper folder (codex-path). A copy
// is adopted only after it answers `--version`. Only program files are copied,
// never anything of the user's Codex home.
#pragma once

#include <filesystem>
#include <vector>

namespace pavo_runtime::codex {

// <program folder>/runtime/agents/codex (see above).
std::filesystem::path runtime_codex_dir();
// The user's Codex programs found along PATH, links resolved, without repeats.
std::vector<std::filesystem::path> official_codex_candidates();
// The native binary behind a candidate: the candidate itself, or for npm's
// Node script the vendored binary of its platform package ("" when none).
std::filesystem::path native_codex_binary(const std::filesystem::path& candidate);
// The runtime copy ("" when none could be made); copies once when missing.
std::filesystem::path bootstrap_runtime_codex(const std::filesystem::path& runtime_dir = runtime_codex_dir());
// The Codex program to start ("" when Codex is not installed).
std::filesystem::path codex_exe(const std::filesystem::path& runtime_dir = runtime_codex_dir());

} // namespace pavo_runtime::codex
