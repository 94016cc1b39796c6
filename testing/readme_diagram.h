// The reader's path of a program against the build's module table: the layer
// diagram of the program's README (its first fenced block) names each module
// (a module of a folder of modules also as "<folder>/*", "services/*"); each
// module's folder has a README.md whose heading names the module and its role;
// and the relative links of the READMEs and of docs/design.md lead somewhere.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The modules of `modules` the diagram of `readme` does not name.
std::vector<std::string> modules_missing_from_diagram(const std::filesystem::path& readme,
                                                      const std::set<std::string>& modules);

// The modules of `modules` (folders under `root`) whose README.md is missing or
// does not open with "# <folder> — <its role>", each with what is wrong.
std::vector<std::string> modules_without_readme(const std::filesystem::path& root,
                                                const std::set<std::string>& modules);

// The relative links of the Markdown file `markdown` ("[text](target)", an
// anchor after '#' aside) that name no file or folder, as "<file>: <target>".
std::vector<std::string> broken_links(const std::filesystem::path& markdown);

// The modules of `modules` (folders under `root`) whose README.md the Markdown
// file `map` does not link to.
std::vector<std::string> modules_not_linked_from(const std::filesystem::path& map, const std::filesystem::path& root,
                                                 const std::set<std::string>& modules);

// The libraries of `parts` ("<folder>/<part>": one concern of a folder that
// holds several, under `root`) that the folder's README.md does not name
// (as `<folder>/<part>`), each with the README's path.
std::vector<std::string> libraries_unnamed_in_readmes(const std::filesystem::path& root,
                                                      const std::set<std::string>& parts);

// Everything above for one program: its modules' READMEs, the map's links to
// them, and the broken links of the map and of every README.md under `program`
// (the modules' folders are under `module_root`).
std::vector<std::string> reader_path_faults(const std::filesystem::path& map, const std::filesystem::path& program,
                                            const std::filesystem::path& module_root,
                                            const std::set<std::string>& modules);

} // namespace testing_support
