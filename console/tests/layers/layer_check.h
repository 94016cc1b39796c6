// The console's layering rule, checked over a source tree: a module is a folder
// of src/ (each sub-folder of services/ is one module of its own, and app/ beside
// src/ is the process entry). Its files may include headers of modules in its own
// layer or in a lower one; the reads between modules form no cycle; and every
// module a module declares (its CMake DEPS, as the build's module table gives
// them) is read by one of its files.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layer_check {

// Module name ("store", "services/provider") to its layer (0 is the lowest).
using Layers = std::map<std::string, int>;

struct Findings {
    std::vector<std::string> unplaced;     // modules the table does not name
    std::vector<std::string> upward;       // "file:line: a reads b, which is above it"
    std::vector<std::string> cycles;       // "a → b → a"
    std::vector<std::string> unused_links; // "a declares b but includes nothing of it"
    int files = 0;
};

// Module name to the modules it declares.
using Declared = std::map<std::string, std::set<std::string>>;

// The build's table of the console's modules (module_table.json in the build
// folder `binary`); empty when there is none.
Declared declared_by_build(const std::filesystem::path& binary);

// `console` holds src/ (and optionally app/).
Findings check(const std::filesystem::path& console, const Layers& layers, const Declared& declared);

} // namespace layer_check
