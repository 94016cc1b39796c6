// The product's own source files under a folder, for the checks the layers
// tests make over the whole tree (catch handlers, file sizes).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The C++ sources and headers below `root`, relative to it and sorted; the
// folders in `skipped` (relative to `root`) are not entered.
std::vector<std::filesystem::path> source_files_under(const std::filesystem::path& root,
                                                      const std::vector<std::filesystem::path>& skipped);

// "file: N lines" for each of those sources, and each web page's own template,
// style sheet or script (.html, .css, .js, .mjs), longer than `max_lines`: a
// file that long holds more than one concern and is split by them.
std::vector<std::string> files_longer_than(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& skipped, std::size_t max_lines);

// "file:N: #include ..." for each include of those sources spelled by a path
// relative to the file ("../x.h", "./x.h", "a/../b.h"): the compiler finds
// such a file beside the source whatever the module's include folders say,
// so a relative path would pass every wall between modules.
std::vector<std::string> relative_includes(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& skipped);

} // namespace testing_support
