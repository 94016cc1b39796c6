// The console's layering rule, checked over a source tree: a module is a folder
// of src/ (each sub-folder of services/ is one module of its own, and app/ beside
// src/ is the process entry); where the build's table names modules below a
// folder (cli/tui) or libraries that share one (cli/entry), those are the
// modules. Its files may include headers of modules in its own
// layer or in a lower one; the reads between modules form no cycle; and every
// module a module declares (its CMake DEPS, as the build's module table gives
// them) is read by one of its files. A folder of modules (services/) is one
// level of the diagram: no chain of reads leaves it and comes back into it.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/mutable_state.h"
#include "testing/source_lines.h"

namespace layer_check {

// Module name ("store", "services/provider") to its layer (0 is the lowest).
using Layers = std::map<std::string, int>;

struct Findings {
    std::vector<std::string> unplaced;      // modules the table does not name
    std::vector<std::string> upward;        // "file:line: a reads b, which is above it"
    std::vector<std::string> cycles;        // "a → b → a"
    std::vector<std::string> unused_links;  // "a declares b but includes nothing of it"
    std::vector<std::string> split_folders; // "services/a → proxy → services/b": a module between two of one folder
    int files = 0;
};

// Module name to the modules it declares.
using Declared = std::map<std::string, std::set<std::string>>;

// The build's table of the console's modules (module_table.json in the build
// folder `binary`); empty when there is none.
Declared declared_by_build(const std::filesystem::path& binary);

// What each module reads through a library that gathers modules
// (brindle_services), by the same table; empty when there is none.
Declared gathered_by_build(const std::filesystem::path& binary);

// What each module's headers show its users (EXPOSES, followed on), by the
// same table; empty when there is none.
Declared exposed_by_build(const std::filesystem::path& binary);

// Which module a file of src/ belongs to, as the build's table names them: a
// file of a folder of several libraries belongs to its library ("cli/entry"),
// any other to the longest module folder its path starts with ("cli/tui" for
// cli/tui/provider_form/form.h). A path the table places nowhere (or an empty
// table) falls back to its first folder (services/<x> for the services), so a
// folder the table lacks is still a module, reported as unplaced.
struct ModuleMap {
    std::set<std::string> folders;
    std::map<std::string, std::string> files; // "cli/entry.cpp" -> "cli/entry"
    std::string of(const std::string& relative) const;
};

// The map of the build's table (module_table.json in `binary`); empty when
// there is none.
ModuleMap module_map_by_build(const std::filesystem::path& binary);

// Each module's layer as its reads give it: 0 for a module that reads none,
// else one above the highest module it reads. A module in a cycle of reads
// gets no layer (the cycle is reported by check()).
Layers ranks_of(const Declared& reads);

// Each cycle of `reads` as "a → b → a", appended to `out`.
void find_cycles(const Declared& reads, std::vector<std::string>& out);

// The module of a file named relative to `console` ("src/services/provider/x.h"
// is services/provider, "app/main.cpp" is app), or "" for a file in none.
std::string module_of_source(const std::string& relative, const ModuleMap& map = {});

// `console` holds src/ (and optionally app/).
Findings check(const std::filesystem::path& console, const Layers& layers, const Declared& declared,
               const ModuleMap& map = {});

// What a module needs comes through its constructor, its options or the
// arguments of its functions, never through process-wide state a test swaps
// in. These read the product sources (src/ and app/ of `console`).

// A reviewed exception: where ("cli/tui/session.cpp", relative to src/ or
// "app/..."), the name it is about, and why it stays.
struct Reviewed {
    std::string file;
    std::string name;
    std::string reason;
};

// "file:line: set_x ..." for each `set_*` function a header declares at
// namespace scope (or as a static member) that no product line calls or names.
std::vector<std::string> setters_only_tests_call(const std::filesystem::path& console,
                                                 const std::vector<Reviewed>& allowed);

// "file:line: mutable state `name` outside an object: <its line>" for each
// variable the program's objects (those of `build`) keep in writable storage
// that its declaration does not make constant (testing/mutable_state.h) and
// that the list does not name; the file is named below src/ (app/ for the
// entry).
std::vector<std::string> mutable_state(const std::filesystem::path& build, const std::filesystem::path& console,
                                       const std::vector<Reviewed>& allowed);
// The same for variables already read (a probe's).
std::vector<std::string> unreviewed_state(const std::vector<testing_support::MutableDatum>& data,
                                          const std::vector<Reviewed>& allowed);

// The rules line by line (the test shows what they tell apart).
using testing_support::declaring_line;
using testing_support::setter_names;

} // namespace layer_check
