/*
 * Checks the console's module structure from its sources and reports what breaks it as lines of
 * text. The build's module_table.json gives two inputs: a ModuleMap that turns a source path into
 * a module name, and the declared reads, from which ranks_of derives a layer number per module.
 * check then scans the quoted includes under src/ and app/, builds the graph of actual reads and
 * compares it with the layers and the declarations. The setter and mutable state checks stand
 * apart from that graph; each drops the findings a Reviewed list allows.
 */
#include "layer_check.h"

#include "testing/code_tokens.h"
#include "testing/compiled_units.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace layer_check {

namespace {

// "services/provider" for services/provider/..., else the first folder.
std::string first_folder(const std::string& relative) {
    const size_t slash = relative.find('/');
    if (slash == std::string::npos) return {};
    const std::string top = relative.substr(0, slash);
    // "cli/view.cpp" gives "cli", "services/provider/http.cpp" gives "services/provider", and a
    // file with no folder gives "", which check takes as belonging to no module.
    if (top != "services") return top;
    const size_t next = relative.find('/', slash + 1);
    if (next == std::string::npos) return {}; // a file directly in services/
    return relative.substr(0, next);
}

// The folder of modules `module` belongs to ("services" of "services/provider"),
// or "" for a module that is a folder of src/ itself.
std::string folder_of(const std::string& module) {
    // The last slash counts, so "cli/tui/navigation" belongs to "cli/tui" and not to "cli".
    const size_t slash = module.rfind('/');
    return slash == std::string::npos ? std::string() : module.substr(0, slash);
}

// Each chain from a module of a folder of modules through modules outside the
// folder back into it: the folder would hold modules above and below those.
// A module in a sub-folder of the folder is inside it (cli/tui/navigation is of
// cli/ as cli/tui is).
void find_split_folders(const std::map<std::string, std::set<std::string>>& reads, std::vector<std::string>& out) {
    for (const auto& [start, targets] : reads) {
        const std::string folder = folder_of(start);
        if (folder.empty()) continue;
        // Breadth-first search from `start`. came_from serves both as the visited set and as the
        // way back; the empty predecessor of `start` ends the walk back at the chain's first
        // module.
        std::map<std::string, std::string> came_from{{start, ""}};
        std::vector<std::string> queue{start};
        for (size_t next = 0; next < queue.size(); ++next) {
            // A copy, since the push_back below may reallocate the queue while `at` is still in
            // use.
            const std::string at = queue[next];
            auto it = reads.find(at);
            if (it == reads.end()) continue;
            for (const std::string& target : it->second) {
                if (target.starts_with(folder + "/")) {
                    // Modules inside the folder are never queued, so apart from `start` whatever
                    // is taken from the queue lies outside, and a read from there into the folder
                    // closes a chain.
                    if (at == start) continue; // a read inside the folder
                    std::vector<std::string> chain{target};
                    // The chain is collected backwards: with a/x reading b and b reading a/y it
                    // holds a/y, b, a/x, and the reverse loop prints "a/x → b → a/y".
                    for (std::string step = at; !step.empty(); step = came_from[step]) chain.push_back(step);
                    std::string text;
                    for (auto step = chain.rbegin(); step != chain.rend(); ++step)
                        text += (text.empty() ? "" : " → ") + *step;
                    out.push_back(text);
                    continue;
                }
                if (came_from.emplace(target, at).second) queue.push_back(target);
            }
        }
    }
}

} // namespace

// Depth-first search that reports a cycle whenever a read leads back to a module still on the
// current path. A finished module is not entered again, so the search ends on any graph, but two
// cycles sharing a finished module may yield one line: the result shows that cycles exist, not a
// full list of them.
void find_cycles(const std::map<std::string, std::set<std::string>>& reads, std::vector<std::string>& out) {
    std::map<std::string, int> state; // 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& m) {
        state[m] = 1;
        path.push_back(m);
        if (auto it = reads.find(m); it != reads.end())
            for (const std::string& next : it->second) {
                // operator[] gives 0 for a module not seen yet, which is the unvisited state.
                if (state[next] == 1) {
                    std::string text;
                    bool on = false;
                    // The path may begin before the cycle does, so text starts at `next`: with the
                    // path a, b, c and c reading b, the line is "b → c → b".
                    for (const std::string& p : path) {
                        if (p == next) on = true;
                        if (on) text += p + " → ";
                    }
                    out.push_back(text + next);
                } else if (state[next] == 0) {
                    visit(next);
                }
            }
        path.pop_back();
        state[m] = 2;
    };
    for (const auto& [m, targets] : reads)
        if (state[m] == 0) visit(m);
}

// A file named outright in the map wins over its folder, then the longest matching folder wins:
// with folders "cli" and "cli/tui", "cli/tui/list.h" belongs to "cli/tui". The added slash keeps
// "cli" from claiming "client/a.h". Without a match the first folder decides.
std::string ModuleMap::of(const std::string& relative) const {
    if (auto it = files.find(relative); it != files.end()) return it->second;
    std::string best;
    for (const std::string& folder : folders)
        if (relative.starts_with(folder + "/") && folder.size() > best.size()) best = folder;
    return best.empty() ? first_folder(relative) : best;
}

// A module with its own file list under "files" is mapped file by file; the other modules of the
// console section are taken as folders. If the table can't be opened the map stays empty and
// ModuleMap::of falls back to the first folder, whereas malformed JSON or a table without
// "console" throws.
ModuleMap module_map_by_build(const fs::path& binary) {
    ModuleMap out;
    std::ifstream in(binary / "module_table.json");
    if (!in) return out;
    const nlohmann::json table = nlohmann::json::parse(in);
    std::set<std::string> parts;
    // Parts are gathered before the modules are walked, since the loop below uses them to tell a
    // part from a folder.
    if (const auto files = table.find("files"); files != table.end() && files->contains("console"))
        for (const auto& [part, listed] : files->at("console").items()) {
            parts.insert(part);
            for (const std::string& file : listed.get<std::vector<std::string>>()) out.files[file] = part;
        }
    for (const auto& [module, reads] : table.at("console").items())
        if (!parts.contains(module)) out.folders.insert(module);
    return out;
}

namespace {

// The console's part of the table's `key` section; empty when there is none.
Declared table_part(const fs::path& binary, const char* key) {
    Declared out;
    std::ifstream in(binary / "module_table.json");
    if (!in) return out;
    const nlohmann::json table = nlohmann::json::parse(in);
    const nlohmann::json* part = &table;
    // A null key means the top level of the table, where the declared reads stand beside the named
    // sections.
    if (key != nullptr) {
        const auto found = table.find(key);
        if (found == table.end()) return out;
        part = &*found;
    }
    if (!part->contains("console")) return out;
    for (const auto& [folder, reads] : part->at("console").items()) out[folder] = reads.get<std::set<std::string>>();
    return out;
}

} // namespace

Declared declared_by_build(const fs::path& binary) {
    return table_part(binary, nullptr);
}

Declared gathered_by_build(const fs::path& binary) {
    return table_part(binary, "gathered");
}

Declared exposed_by_build(const fs::path& binary) {
    return table_part(binary, "exposes");
}

// A module's rank is one more than the highest rank it reads, and 0 if it reads nothing: if a
// reads b and c, and b reads c, then c is 0, b is 1 and a is 2. A module on a cycle, or one that
// reaches a cycle through its reads, gets no entry, and check then lists it as unplaced if it has
// sources.
Layers ranks_of(const Declared& reads) {
    Layers out;
    std::set<std::string> visiting;
    std::function<bool(const std::string&)> rank = [&](const std::string& m) {
        if (out.contains(m)) return true;
        // `visiting` holds the modules on the present path, so a failed insert means the reads
        // have come back to one of them.
        if (!visiting.insert(m).second) return false; // a cycle
        int layer = 0;
        bool placed = true;
        if (auto it = reads.find(m); it != reads.end())
            for (const std::string& next : it->second) {
                // One unplaced read leaves `m` unplaced too, but the loop goes on so that the
                // other reads are still ranked.
                if (!rank(next)) {
                    placed = false;
                    continue;
                }
                layer = std::max(layer, out.at(next) + 1);
            }
        visiting.erase(m);
        if (placed) out[m] = layer;
        return placed;
    };
    for (const auto& [m, targets] : reads) rank(m);
    return out;
}

// Takes a path relative to the console folder, unlike ModuleMap::of, which wants it relative to
// src/; hence the four characters of "src/" are cut off. Any other top folder gives "".
std::string module_of_source(const std::string& relative, const ModuleMap& map) {
    if (relative.starts_with("app/")) return "app";
    if (relative.starts_with("src/")) return map.of(relative.substr(4));
    return {};
}

// Reads are gathered from all files first, because cycles, split folders and unused declarations
// can be judged only on the whole graph; upward reads are reported during the scan, where the line
// number is at hand. The src folder must exist, or the directory iterator throws, while app/ may
// be absent.
Findings check(const fs::path& console, const Layers& layers, const Declared& declared, const ModuleMap& map) {
    Findings found;
    const fs::path src = console / "src";
    std::set<std::string> modules;
    std::map<std::string, std::set<std::string>> reads;
    auto scan = [&](const fs::path& file, const std::string& module, const std::string& shown) {
        ++found.files;
        for (const auto& [number, line, include] : testing_support::includes_of_file(file)) {
            const std::string path = include.quoted ? include.path : std::string();
            if (path.empty() || !fs::exists(src / path)) continue; // a system or same-folder header
            const std::string target = map.of(path);
            if (target.empty() || target == module) continue;
            // Recorded before the layers are looked up, so that a read to or from an unplaced
            // module still counts for cycles and declarations.
            reads[module].insert(target);
            auto from = layers.find(module);
            auto to = layers.find(target);
            if (from == layers.end() || to == layers.end()) continue; // reported as unplaced
            // Only a strictly higher target is reported; a read between two modules of equal rank
            // passes here.
            if (to->second > from->second)
                found.upward.push_back(shown + ":" + std::to_string(number) + ": " + module + " reads " + target +
                                       ", which is above it");
        }
    };
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        const std::string module = map.of(relative);
        if (module.empty()) continue;
        modules.insert(module);
        scan(entry.path(), module, "src/" + relative);
    }
    if (fs::is_directory(console / "app")) {
        modules.insert("app");
        for (const auto& entry : fs::recursive_directory_iterator(console / "app")) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".h" || ext == ".cpp")
                scan(entry.path(), "app", "app/" + fs::relative(entry.path(), console / "app").generic_string());
        }
    }
    for (const std::string& m : modules)
        if (!layers.contains(m)) found.unplaced.push_back(m);
    find_cycles(reads, found.cycles);
    find_split_folders(reads, found.split_folders);

    // What each module declares against what its files read.
    for (const auto& [m, modules_declared] : declared)
        for (const std::string& target : modules_declared)
            if (!reads[m].contains(target))
                found.unused_links.push_back(m + " declares " + target + " but includes nothing of it");
    return found;
}

} // namespace layer_check

namespace layer_check {

namespace {

using testing_support::identifier_char;
using testing_support::trimmed;

// Each product source with its name relative to src/ ("app/..." for the entry).
std::vector<std::pair<fs::path, std::string>> product_sources(const fs::path& console) {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const char* top : {"src", "app"}) {
        const fs::path root = console / top;
        if (!fs::is_directory(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp") continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            files.emplace_back(entry.path(), std::string(top) == "app" ? "app/" + relative : relative);
        }
    }
    // Directory iteration has no fixed order; sorting keeps the findings, and which of two equal
    // setter names is kept first, the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// File and name must both match, so an entry for one file does not cover the same name in another.
bool reviewed(const std::vector<Reviewed>& allowed, const std::string& file, const std::string& name) {
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const Reviewed& r) { return r.file == file && r.name == name; });
}

} // namespace

// Works on the text in one pass, collecting setters declared in headers and counting mentions in
// all product sources, then reports names with a count of zero. Counts go by name alone, so
// setters of the same name in different classes share one, and the first declaration found gives
// the reported place.
std::vector<std::string> setters_only_tests_call(const fs::path& console, const std::vector<Reviewed>& allowed) {
    std::map<std::string, std::pair<std::string, std::string>> declared; // name -> (file, "file:line")
    std::map<std::string, int> uses;
    for (const auto& [path, relative] : product_sources(console)) {
        std::ifstream in(path);
        std::string line;
        const bool header = path.extension() == ".h";
        for (int number = 1; std::getline(in, line); ++number) {
            if (trimmed(line).starts_with("//")) continue;
            const std::vector<std::string> names = setter_names(line);
            if (!names.empty() && declaring_line(line)) {
                if (header)
                    for (const std::string& name : names)
                        declared.emplace(name, std::pair{relative, relative + ":" + std::to_string(number)});
                // A declaring line is not counted as a use, in a .cpp file either; otherwise a
                // setter's own definition would pass for a call.
                continue;
            }
            // A call, or the setter handed on by name (a table of handlers).
            for (size_t at = line.find("set_"); at != std::string::npos; at = line.find("set_", at + 1)) {
                // Skips a match inside a longer identifier, such as the "set_" in "reset_view".
                if (at > 0 && identifier_char(line[at - 1])) continue;
                size_t end = at;
                while (end < line.size() && identifier_char(line[end])) ++end;
                ++uses[line.substr(at, end - at)];
            }
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, where] : declared) {
        if (uses[name] > 0 || reviewed(allowed, where.first, name)) continue;
        out.push_back(where.second + ": " + name +
                      " is called by nothing in the program: hand the value over through a constructor, an options "
                      "value or an argument instead");
    }
    return out;
}

// Kept apart from the reading of the build, so it works on any list of data handed to it.
std::vector<std::string> unreviewed_state(const std::vector<testing_support::MutableDatum>& data,
                                          const std::vector<Reviewed>& allowed) {
    std::vector<std::string> out;
    for (const testing_support::MutableDatum& d : data) {
        // Named as the sources are: below src/, or app/ for the entry.
        const std::string file = d.file.starts_with("src/") ? d.file.substr(4) : d.file;
        if (reviewed(allowed, file, d.name)) continue;
        out.push_back(file + ":" + std::to_string(d.line) + ": mutable state `" + d.name +
                      "` outside an object: " + d.text);
    }
    return out;
}

std::vector<std::string> mutable_state(const fs::path& build, const fs::path& console,
                                       const std::vector<Reviewed>& allowed) {
    const auto units = testing_support::compiled_units(build, console, {"tests"});
    std::vector<std::string> out;
    // Too few units becomes a finding of its own, since with nothing to read the check would
    // otherwise pass without having looked at the program.
    if (units.size() < 200) out.push_back("the build's compile commands were not found");
    const auto data = testing_support::mutable_data_of(units, console, testing_support::opened_files(build), out);
    for (std::string& f : unreviewed_state(data, allowed)) out.push_back(std::move(f));
    return out;
}

} // namespace layer_check
