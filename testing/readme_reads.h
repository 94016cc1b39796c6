// Each module's README says what its build reads: its "**Reads**" paragraph
// names (in backticks, by folder or by target) every module of the program its
// CMakeLists.txt declares (DEPS, HEADERS and EXPOSES) and no other, and its
// "Its headers show … to whoever reads it" sentence names those of EXPOSES
// (which the reads before it may leave out).
// The paragraph's reads end where it says what the build holds it to
// ("which the build holds it to", "the build holds it to them"). Names of no
// module of the program (a third-party target, `DEPS`, a file) are not counted.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// What one module's build declares, by module folder ("services/sign_in").
struct DeclaredReads {
    std::filesystem::path folder; // the module's source folder, holding README.md and CMakeLists.txt
    std::set<std::string> reads;  // DEPS, HEADERS and EXPOSES among the program's modules
    std::set<std::string> shown;  // EXPOSES
    // Read through a library that gathers modules: the README may name them.
    std::set<std::string> gathered;
};

// The modules a README names, by folder.
struct ReadmeReads {
    bool has_reads = false; // the README holds a "**Reads**" paragraph
    bool bounded = false;   // the paragraph says what the build holds it to
    std::set<std::string> reads;
    std::set<std::string> shown;
};

// What the Markdown `text` names in its "**Reads**" paragraph; `names` maps each
// spelling of a module (its folder, its target) to its folder.
ReadmeReads readme_reads(const std::string& text, const std::map<std::string, std::string>& names);

// The spellings of the modules of `modules`: each folder, and the target its
// CMakeLists.txt makes (the first name of its brindle_module, pavo_module or
// module_view call).
std::map<std::string, std::string> module_spellings(const std::map<std::string, DeclaredReads>& modules);

// Every module of `modules` whose README.md differs from its build, as
// "<folder>/README.md: …" naming what the README lacks and what it names beyond
// the build.
std::vector<std::string> readme_reads_faults(const std::map<std::string, DeclaredReads>& modules);

} // namespace testing_support
