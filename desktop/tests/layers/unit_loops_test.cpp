// Inside every desktop folder the units read one way: a unit is each
// sub-folder, and each file at the folder's top with its header (x.h and
// x.cpp are one unit), and a unit that another reads reads nothing of it
// back. In a loop a change to any unit reaches every file of it, and none of
// them can be read, built or tested first. A loop that stays is named below
// with why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/code_tokens.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

using Units = std::set<std::string>;
using Reads = std::map<std::string, Units>;

// The unit of a file below a folder: its first sub-folder ("web_view/"), or
// its name without the extension.
std::string unit_of(const fs::path& relative) {
    if (std::next(relative.begin()) != relative.end()) return relative.begin()->string() + "/";
    return relative.stem().string();
}

bool is_source(const fs::path& path) {
    return path.extension() == ".h" || path.extension() == ".cpp";
}

// What each unit of `folder` reads of the others: the files of the folder
// its includes reach as the compiler finds them. A quoted include is looked
// for in the including file's own folder first ("x.h", "../x.h"); then
// quoted or in angle brackets, the module's include path `spelled` + "/"
// leads into the folder through the include folders.
Reads unit_reads(const fs::path& folder, const std::string& spelled) {
    Reads reads;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        const std::string unit = unit_of(fs::relative(entry.path(), folder));
        reads[unit];
        for (const auto& include : testing_support::includes_of_file(entry.path())) {
            const auto reached = testing_support::reached_below(folder, spelled, entry.path(), include.include);
            if (!reached) continue;
            if (const std::string read = unit_of(*reached); read != unit) reads[unit].insert(read);
        }
    }
    return reads;
}

// The loops among the units: each set of units that all reach one another
// (a strongly connected set of two or more).
std::vector<Units> loops_of(const Reads& reads) {
    std::map<std::string, int> index;
    std::map<std::string, int> low;
    std::vector<std::string> stack;
    Units on_stack;
    std::vector<Units> out;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& unit) {
        index[unit] = low[unit] = next++;
        stack.push_back(unit);
        on_stack.insert(unit);
        if (auto it = reads.find(unit); it != reads.end())
            for (const std::string& read : it->second) {
                if (!index.contains(read)) {
                    visit(read);
                    low[unit] = std::min(low[unit], low[read]);
                } else if (on_stack.contains(read)) {
                    low[unit] = std::min(low[unit], index[read]);
                }
            }
        if (low[unit] != index[unit]) return;
        Units loop;
        for (std::string top; top != unit;) {
            top = stack.back();
            stack.pop_back();
            on_stack.erase(top);
            loop.insert(top);
        }
        if (loop.size() > 1) out.push_back(loop);
    };
    for (const auto& [unit, read] : reads)
        if (!index.contains(unit)) visit(unit);
    std::sort(out.begin(), out.end());
    return out;
}

std::string listed(const Units& units) {
    std::string out;
    for (const std::string& u : units) out += (out.empty() ? "" : " ") + u;
    return out;
}

// The loops that stay, by folder (its path below desktop/), each with why.
struct NamedLoop {
    const char* folder;
    Units units;
    const char* why;
};

const std::vector<NamedLoop>& named_loops() {
    static const std::vector<NamedLoop> loops = {};
    return loops;
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

} // namespace

// Every folder of the program (each module and each folder inside one) is
// read: its loops are exactly the named ones, so a new loop fails, and so
// does a named one that is gone (its line goes with it).
TEST(UnitLoops, EveryDesktopFolderReadsOneWayButTheNamedLoops) {
    const fs::path desktop = desktop_dir();
    ASSERT_TRUE(fs::is_directory(desktop)) << desktop;
    std::map<std::string, std::vector<Units>> found;
    std::size_t folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(desktop)) {
        if (!entry.is_directory()) continue;
        const std::string folder = fs::relative(entry.path(), desktop).generic_string();
        if (folder == "tests" || folder.starts_with("tests/")) continue;
        const Reads reads = unit_reads(entry.path(), folder);
        if (reads.empty()) continue;
        ++folders;
        if (std::vector<Units> loops = loops_of(reads); !loops.empty()) found[folder] = loops;
    }
    EXPECT_GT(folders, 60u) << "the folders were read";
    std::map<std::string, std::vector<Units>> named;
    for (const NamedLoop& loop : named_loops()) named[loop.folder].push_back(loop.units);
    for (const auto& [folder, loops] : found)
        for (const Units& loop : loops)
            if (std::ranges::find(named[folder], loop) == named[folder].end())
                ADD_FAILURE() << folder << ": a loop: " << listed(loop);
    for (const NamedLoop& loop : named_loops())
        if (std::ranges::find(found[loop.folder], loop.units) == found[loop.folder].end())
            ADD_FAILURE() << loop.folder << ": the loop named for \"" << loop.why << "\" (" << listed(loop.units)
                          << ") is gone: take its line out";
}

TEST(UnitLoops, AHeaderAndItsSourceAreOneUnitWhoseLoopsAreFound) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<Units> loops;
    };
    const std::vector<Case> cases = {
        {"a manager's part that reads the manager back through its source",
         {{"manager.h", "#include \"m/part.h\"\n"},
          {"part.h", ""},
          {"part.cpp", "#include \"m/part.h\"\n#include \"m/manager.h\"\n"}},
         {{"manager", "part"}}},
        {"the same part given a narrow host of its own",
         {{"manager.h", "#include \"m/part.h\"\n#include \"m/host.h\"\n"},
          {"host.h", ""},
          {"part.h", "#include \"m/host.h\"\n"},
          {"part.cpp", "#include \"m/part.h\"\n"}},
         {}},
        {"a private header that reads the public one its source includes",
         {{"client.h", ""},
          {"client.cpp", "#include \"m/client_impl.h\"\n"},
          {"client_impl.h", "#include \"m/client.h\"\n"}},
         {{"client", "client_impl"}}},
        {"a sub-folder read back by a file it reads",
         {{"view/row.h", "#include \"m/window.h\"\n"}, {"window.cpp", "#include \"m/view/row.h\"\n"}, {"window.h", ""}},
         {{"view/", "window"}}},
        {"an include in angle brackets reads as well as a quoted one",
         {{"a.h", "#include <m/b.h>\n"}, {"b.h", "#include \"m/a.h\"\n"}},
         {{"a", "b"}}},
        {"a loop of three is one loop, and a unit beside it stays out",
         {{"font.h", "#include \"m/theme.h\"\n"},
          {"theme.cpp", "#include \"m/widget.h\"\n"},
          {"widget.cpp", "#include \"m/font.h\"\n"},
          {"colour.h", "#include \"m/font.h\"\n"}},
         {{"font", "theme", "widget"}}},
        {"a sibling's header included by its own name, as the compiler finds it beside the file",
         {{"view.h", "#include \"row.h\"\n"}, {"row.h", ""}, {"row.cpp", "#include \"m/view.h\"\n"}},
         {{"row", "view"}}},
        {"a header of the folder above reached by a relative path",
         {{"part/cell.h", "#include \"../grid.h\"\n"}, {"grid.h", "#include \"m/part/cell.h\"\n"}},
         {{"grid", "part/"}}},
        {"an include through a macro the file defines",
         {{"atoms.h", "#include \"m/view.h\"\n"},
          {"view.cpp", "#define PROBE_ATOMS \"m/atoms.h\"\n#include PROBE_ATOMS\n"}},
         {{"atoms", "view"}}},
        {"an include through a chain of macros, in angle brackets",
         {{"atoms.h", "#include \"m/view.h\"\n"},
          {"view.cpp", "#define PROBE_PATH <m/atoms.h>\n#define PROBE_ATOMS PROBE_PATH\n#include PROBE_ATOMS\n"}},
         {{"atoms", "view"}}},
        {"an include split over two lines",
         {{"atoms.h", "#include \"m/view.h\"\n"}, {"view.cpp", "#include \\\n    \"m/atoms.h\"\n"}},
         {{"atoms", "view"}}},
        {"an include through a macro another header of the unit defines",
         {{"atoms.h", "#include \"m/view.h\"\n"},
          {"paths.h", "#define PROBE_ATOMS \"m/atoms.h\"\n"},
          {"view.cpp", "#include \"paths.h\"\n#include PROBE_ATOMS\n"}},
         {{"atoms", "view"}}},
        {"an include through a function-like macro another header of the unit defines",
         {{"atoms.h", "#include \"m/view.h\"\n"},
          {"paths.h", "#define PROBE_HEADER(x) #x\n"},
          {"view.cpp", "#include \"paths.h\"\n#include PROBE_HEADER(m/atoms.h)\n"}},
         {{"atoms", "view"}}},
        {"a macro that is no include's, and a function-like one",
         {{"atoms.h", "#include \"m/view.h\"\n"},
          {"view.cpp", "#define PROBE_ATOMS \"m/atoms.h\"\n#define PROBE_NAME(x) #x\nconst char* p = PROBE_ATOMS;\n"}},
         {}},
        {"includes of other modules are not the folder's reads",
         {{"a.h", "#include \"other/b.h\"\n"}, {"b.h", "#include \"mm/a.h\"\n"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        for (const auto& [name, text] : c.files) write(dir / name, text);
        EXPECT_EQ(loops_of(unit_reads(dir.path(), "m")), c.loops);
    }
}
