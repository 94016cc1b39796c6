// Read-only screening of a skill repository or skill folder: the licence named
// by the top-level licence file, and a static scan of its script and program
// files for five kinds of risky code.
#pragma once

#include <cstddef>
#include <filesystem>

#include "pavo_base/value.h"

namespace pavo_runtime::skills {

// {"status": "detected"|"unknown", "spdx", "file"}. Reads the first of the
// top-level LICENSE*/COPYING* files (case-insensitive order).
pavo_base::Dict detect_license(const std::filesystem::path& repo_root);

// {"rating", "executable_file_count", "scanned_text_files", "risks",
// "findings", "truncated"}. Program files are those with a script or program
// suffix and, on Linux, any regular file with an execute bit; files under a
// ".git" folder are left out. At most `max_files` of them are read, each up to 2 MiB.
pavo_base::Dict static_security_scan(const std::filesystem::path& repo_root, std::size_t max_files = 500);

// True when `path` counts as a program file for the scan and the install gate.
bool is_program_file(const std::filesystem::path& path);

} // namespace pavo_runtime::skills
