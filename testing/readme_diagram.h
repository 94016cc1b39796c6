// The layer diagram of a program's README (its first fenced block) against the
// build's module table: each module must stand in it by name, a module of a
// folder of modules also as "<folder>/*" ("services/*").
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The modules of `modules` the diagram of `readme` does not name.
std::vector<std::string> modules_missing_from_diagram(const std::filesystem::path& readme,
                                                      const std::set<std::string>& modules);

} // namespace testing_support
