// The product's own source files under a folder, for the checks the layers
// tests make over the whole tree (catch handlers, file sizes).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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

// "file:N: #include ... reaches <file> of <module>" for each quoted include of
// those sources that the compiler finds beside the including file (it looks in
// the file's own folder before any include folder) and that lands in another
// module than the file's own: such an include would pass every wall the
// module's include folders draw. `module_of` names the module of a path
// relative to `root`.
std::vector<std::string> same_folder_includes(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& skipped,
                                              const std::function<std::string(const std::string&)>& module_of);

} // namespace testing_support
