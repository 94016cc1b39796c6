// Inside a large module the units read one way too: a unit is each sub-folder,
// and each top-level file with its header (x.h and x.cpp), and a unit that
// another reads reads nothing of it back. A cycle there means a change to
// either reaches every file of the loop, and neither can be read first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layer_check.h"
#include "testing/code_tokens.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

namespace {

using Reads = layer_check::Declared;

std::vector<std::string> cycles_of(const Reads& reads) {
    std::vector<std::string> out;
    layer_check::find_cycles(reads, out);
    return out;
}

// The unit a file of `folder` belongs to: its sub-folder, or its name without
// the extension.
std::string unit_of(const fs::path& relative) {
    auto first = relative.begin();
    if (std::next(first) != relative.end()) return first->string() + "/";
    return relative.stem().string();
}

// What each unit of `folder` reads of the others: the files of the folder its
// includes reach as the compiler finds them (beside the including file, or
// through the include folders by `module` + "/").
Reads unit_reads(const fs::path& folder, const std::string& module) {
    Reads reads;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
        const std::string unit = unit_of(fs::relative(path, folder));
        reads[unit];
        for (const auto& include : testing_support::includes_of_file(path)) {
            const auto reached = testing_support::reached_below(folder, module, path, include.include);
            if (!reached) continue;
            if (const std::string read = unit_of(*reached); read != unit) reads[unit].insert(read);
        }
    }
    return reads;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

} // namespace

TEST(UnitCycles, TheProxysUnitsReadOneWay) {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    const fs::path proxy = fs::path(source ? source : ".") / "console" / "src" / "proxy";
    ASSERT_TRUE(fs::is_directory(proxy)) << proxy;
    // Its libraries, a folder each, read one way, and so do the files inside each.
    const Reads libraries = unit_reads(proxy, "proxy");
    EXPECT_TRUE(cycles_of(libraries).empty()) << joined(cycles_of(libraries));
    std::size_t files = 0;
    for (const auto& [library, read] : libraries) {
        EXPECT_TRUE(library.ends_with("/")) << library << " stands above the libraries";
        const std::string name = library.substr(0, library.size() - 1);
        const Reads reads = unit_reads(proxy / name, "proxy/" + name);
        files += reads.size();
        EXPECT_TRUE(cycles_of(reads).empty()) << library << ": " << joined(cycles_of(reads));
    }
    EXPECT_GE(libraries.size(), 7u);
    EXPECT_GT(files, 40u); // the folders were read
}

// The terminal UI's rooms read one way: the loop's room over the forms and
// pages, over the frame and the workers, over the App's state and the terminal.
TEST(UnitCycles, TheTerminalUisUnitsReadOneWay) {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    const fs::path tui = fs::path(source ? source : ".") / "console" / "src" / "cli" / "tui";
    ASSERT_TRUE(fs::is_directory(tui)) << tui;
    const Reads reads = unit_reads(tui, "cli/tui");
    ASSERT_TRUE(reads.contains("navigation/") && reads.contains("provider_form/")) << "the folder was read";
    EXPECT_TRUE(cycles_of(reads).empty()) << joined(cycles_of(reads));
    // The App's state reads no room above it: the table's types are there, its builder up in the loop's room.
    // It reads the snapshot and the pages' state inside, and the snapshot reads only the terminal of the rooms.
    EXPECT_EQ(reads.at("navigation/"), (std::set<std::string>{"data/", "terminal/"}));
    EXPECT_EQ(reads.at("data/"), (std::set<std::string>{"terminal/"}));
    // The loop has a room of its own: no source stands at the top, in the folder that holds the rooms.
    EXPECT_TRUE(reads.contains("loop/"));
    for (const auto& [unit, read] : reads) EXPECT_TRUE(unit.ends_with("/")) << unit << " stands above the rooms";
}

// The App's room shows its users the records and the terminal alone, and
// reads no service: the snapshot's room is the one below the pages that
// reads the services for what the screens show, and shows its users the
// records alone, as the commands' shared headers do.
TEST(UnitCycles, TheTerminalUisStateShowsTheRecordsAndTheTerminalOnly) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const Reads exposed = layer_check::exposed_by_build(binary ? binary : ".");
    const Reads declared = layer_check::declared_by_build(binary ? binary : ".");
    ASSERT_TRUE(exposed.contains("cli/tui/navigation") && declared.contains("cli/tui/navigation"))
        << "the build wrote no table";
    EXPECT_EQ(exposed.at("cli/tui/navigation"), (std::set<std::string>{"cli/tui/terminal", "core"}));
    for (const char* room : {"cli/tui/navigation", "cli/tui/terminal"})
        for (const std::string& read : declared.at(room)) {
            // The web-request helpers lend the App its Unicode lower-casing of the filter, and read nothing.
            const bool service = (read.starts_with("services/") && read != "services/web_request") ||
                                 read == "database" || read == "app_state";
            EXPECT_FALSE(service) << room << " reads " << read;
        }
    EXPECT_TRUE(declared.at("cli/tui/data").contains("services/provider"));
    // The snapshot's headers show its records: the database and the services it reads them from stay
    // inside. The quota answers are the subscription's own records (`services/subscription/records.h`).
    for (const char* room : {"cli/tui/data", "cli/commands"})
        for (const std::string& shown : exposed.at(room)) {
            const bool service = shown.starts_with("services/") && shown != "services/subscription";
            EXPECT_TRUE(!service && shown != "database" && shown != "app_state") << room << " shows " << shown;
        }
}

// Every folder of the console holds the same rule over its own units. A loop
// that stays is named here with why; one named that no longer stands is an
// entry to take out.
struct KeptLoop {
    const char* folder;
    std::set<std::string> units;
    const char* why;
};

const std::vector<KeptLoop>& kept_loops() {
    static const std::vector<KeptLoop> kept = {};
    return kept;
}

// The units of a cycle as `find_cycles` writes it: "a → b → a".
std::set<std::string> units_of(const std::string& cycle) {
    std::set<std::string> units;
    const std::string arrow = " → ";
    for (std::size_t start = 0;;) {
        const std::size_t end = cycle.find(arrow, start);
        units.insert(cycle.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return units;
        start = end + arrow.size();
    }
}

// The loops of `reads` that no loop kept in `folder` holds whole; each kept
// loop that holds one goes into `met`.
std::vector<std::string> unnamed_cycles(const std::string& folder, const Reads& reads, std::set<const KeptLoop*>& met) {
    std::vector<std::string> out;
    for (const std::string& cycle : cycles_of(reads)) {
        const std::set<std::string> units = units_of(cycle);
        const KeptLoop* named = nullptr;
        for (const KeptLoop& kept : kept_loops())
            if (folder == kept.folder && std::ranges::includes(kept.units, units)) named = &kept;
        if (named != nullptr) met.insert(named);
        else out.push_back(cycle);
    }
    return out;
}

TEST(UnitCycles, EveryFolderOfTheConsoleReadsOneWay) {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    const fs::path root = fs::path(source ? source : ".") / "console" / "src";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    std::set<const KeptLoop*> met;
    std::size_t folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        const std::string folder = fs::relative(entry.path(), root).generic_string();
        ++folders;
        const std::vector<std::string> found = unnamed_cycles(folder, unit_reads(entry.path(), folder), met);
        EXPECT_TRUE(found.empty()) << folder << ": " << joined(found);
    }
    EXPECT_GT(folders, 60u); // the tree was read
    for (const KeptLoop& kept : kept_loops())
        EXPECT_TRUE(met.contains(&kept)) << kept.folder << ": a loop named as kept no longer stands";
}

// The command line's libraries are a folder each, so the layout shows what
// the build holds: no source stands at cli/'s top.
TEST(UnitCycles, TheCommandLinesLibrariesAreAFolderEach) {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    const fs::path cli = fs::path(source ? source : ".") / "console" / "src" / "cli";
    ASSERT_TRUE(fs::is_directory(cli / "base")) << cli;
    const Reads reads = unit_reads(cli, "cli");
    for (const auto& [unit, read] : reads) EXPECT_TRUE(unit.ends_with("/")) << unit << " stands above the libraries";
    EXPECT_TRUE(reads.contains("entry/") && reads.contains("startup/")) << "the folder was read";
}

TEST(UnitCycles, AHeaderAndItsSourceAreOneUnitWhoseLoopsAreFound) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> cycles;
    };
    const std::vector<Case> cases = {
        {"a private header that reads the public one its source includes",
         {{"client.h", ""},
          {"client.cpp", "#include \"m/client_impl.h\"\n"},
          {"client_impl.h", "#include \"m/client.h\"\n"}},
         {"client → client_impl → client"}},
        {"the same private header with a source of its own",
         {{"client.h", ""},
          {"client_impl.h", "#include \"m/client.h\"\n"},
          {"client_impl.cpp", "#include \"m/client_impl.h\"\n"}},
         {}},
        {"a sub-folder read back by a file it reads",
         {{"usage/row.h", "#include \"m/server.h\"\n"},
          {"server.cpp", "#include \"m/usage/row.h\"\n"},
          {"server.h", ""}},
         {"server → usage/ → server"}},
        {"a table whose builder reads the form that reads the table",
         {{"state/modules.h", ""},
          {"state/modules.cpp", "#include \"m/state/modules.h\"\n#include \"m/provider_form/form.h\"\n"},
          {"provider_form/form.h", "#include \"m/state/modules.h\"\n"},
          {"table.cpp", "#include \"m/provider_form/form.h\"\n"}},
         {"provider_form/ → state/ → provider_form/"}},
        {"the same table built in the room above both",
         {{"state/modules.h", ""},
          {"provider_form/form.h", "#include \"m/state/modules.h\"\n"},
          {"table.cpp", "#include \"m/provider_form/form.h\"\n#include \"m/state/modules.h\"\n"}},
         {}},
        {"includes of other modules are not the folder's reads",
         {{"a.h", "#include \"other/b.h\"\n"}, {"b.h", "#include <m/a.h>\n"}},
         {}},
        {"an include through a macro the file defines",
         {{"a.h", "#include \"m/b.h\"\n"}, {"b.cpp", "#define PROBE_ATOMS \"m/a.h\"\n#include PROBE_ATOMS\n"}},
         {"a → b → a"}},
        {"an include through a macro another header of the unit defines",
         {{"a.h", "#include \"m/b.h\"\n"},
          {"paths.h", "#define PROBE_ATOMS \"m/a.h\"\n"},
          {"b.cpp", "#include \"paths.h\"\n#include PROBE_ATOMS\n"}},
         {"a → b → a"}},
        {"an include split over two lines",
         {{"a.h", "#include \"m/b.h\"\n"}, {"b.cpp", "#include \\\n    \"m/a.h\"\n"}},
         {"a → b → a"}},
        {"a sibling's header by its own name and one in angle brackets read as the compiler finds them",
         {{"a.h", "#include \"b.h\"\n"}, {"b.h", "#include <m/a.h>\n"}},
         {"a → b → a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        for (const auto& [name, text] : c.files) write(dir / name, text);
        EXPECT_EQ(cycles_of(unit_reads(dir.path(), "m")), c.cycles);
    }
}
