// Every console module's README says what its build reads: the modules its
// CMakeLists.txt declares and those its headers show (testing/readme_reads.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "layer_check.h"
#include "testing/readme_reads.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

namespace {

// A folder the test's environment names, or the current one.
fs::path folder_of(const char* variable) {
    // An unset variable gives a null pointer, which must not reach the fs::path constructor, so it
    // is replaced by "." first. A variable that is set but empty is kept and gives an empty path.
    const char* value = std::getenv(variable);
    return value ? value : ".";
}

// The tables come from the build folder and the READMEs from the source folder, so the two
// variables must name the same project. The tables are joined by module name, and the joined map
// goes to the check in one call.
TEST(ReadmeReads, EveryConsoleReadmeNamesWhatItsBuildReads) {
    const fs::path build = folder_of("PROJECT_BINARY_DIR");
    const layer_check::Declared declared = layer_check::declared_by_build(build);
    const layer_check::Declared exposed = layer_check::exposed_by_build(build);
    const layer_check::Declared gathered = layer_check::gathered_by_build(build);
    // This has to stop the test: with an empty table the loop below would gather no module, and an
    // empty list of faults would pass without a README being read.
    ASSERT_GT(declared.size(), 30u) << "the build wrote no module table";
    const layer_check::ModuleMap map = layer_check::module_map_by_build(build);
    // Many files can belong to one part, so the set keeps each part's name once. The file names
    // are not needed here.
    std::set<std::string> parts;
    for (const auto& [file, part] : map.files) parts.insert(part);
    std::map<std::string, testing_support::DeclaredReads> modules;
    for (const auto& [module, reads] : declared) {
        // A library that is one concern of a folder of several shares its
        // folder's README.
        if (parts.contains(module)) continue;
        // A module's name doubles as its path below console/src, so `cli/tui/data` is looked for
        // in console/src/cli/tui/data. `app` is the exception, as its folder stands beside src.
        const fs::path folder = module == "app" ? folder_of("PROJECT_SOURCE_DIR") / "console" / "app"
                                                : folder_of("PROJECT_SOURCE_DIR") / "console" / "src" / module;
        // A module may be missing from either table. It then counts as showing or gathering
        // nothing and is still checked against what it declares.
        const auto shown = exposed.find(module);
        const auto through = gathered.find(module);
        modules[module] = {folder, reads, shown == exposed.end() ? std::set<std::string>{} : shown->second,
                           through == gathered.end() ? std::set<std::string>{} : through->second};
    }
    const auto faults = testing_support::readme_reads_faults(modules);
    EXPECT_TRUE(faults.empty()) << faults.size() << " READMEs differ from their build:\n"
                                << ::testing::PrintToString(faults);
}

// The reading itself, on a small tree: a README that names what its build
// declares passes, by folder or by target, whatever else it names in
// backticks; each way of differing is found and named.
TEST(ReadmeReads, TheCheckFindsEachWayAReadmeDiffers) {
    const testing_support::TempDir tmp;
    const fs::path& root = tmp.path();
    // The parent folders come first because a stream does not create them. The temporary stream
    // closes at the end of its statement, so the text is on disk before the check reads it, and
    // writing the same path again replaces the old text.
    auto write = [&](const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    };
    // ICU::uc stands in DEPS while the map below gives core no reads: an outside library is not
    // something the README must name.
    write("core/CMakeLists.txt", "brindle_module(brindle_core DEPS ICU::uc)\n");
    write("core/README.md", "# core — the values\n\n**Reads** nothing of the program: its `DEPS` in "
                            "`CMakeLists.txt`, which the build holds it to.\n");
    write("text/CMakeLists.txt", "brindle_module(brindle_text)\n");
    write("text/README.md", "# text — helpers\n\n**Reads** nothing of the program, which the build holds it to.\n");
    write("services/a/CMakeLists.txt",
          "brindle_module(brindle_services_a DEPS brindle_text spdlog::spdlog\n   EXPOSES brindle_core)\n");
    // `core` stands in both sets of services/a, since a module it exposes is also one it reads.
    // The entries of core and text must stay free of faults, or every case below would fail.
    const std::map<std::string, testing_support::DeclaredReads> modules = {
        {"core", {root / "core", {}, {}}},
        {"text", {root / "text", {}, {}}},
        {"services/a", {root / "services/a", {"text", "core"}, {"core"}}},
    };
    const std::string held = ": its `DEPS` in `CMakeLists.txt`, which the build holds it to.";
    // A fault is compared as a whole, wording and order included. The last case expects `core`
    // before `text` because the reads are a sorted set, whatever order the map lists them in.
    const struct {
        const char* what;
        std::string readme;
        std::string fault; // "" for none
    } cases[] = {
        {"names each by folder",
         "**Reads** the helpers (`text`) and the records (`core`)" + held +
             " Its headers show the records (`core`) to whoever reads it.\n",
         ""},
        {"names them by target, beside outside libraries",
         "**Reads** `brindle_text`, `spdlog::spdlog`, `brindle_core`" + held +
             " Its headers show `brindle_core` to whoever reads it. It reads nothing of `services/b`.\n",
         ""},
        {"names what its headers show there alone",
         "**Reads** the helpers (`text`)" + held + " Its headers show the records (`core`) to whoever reads it.\n", ""},
        {"lacks a module it reads",
         "**Reads** the records (`core`)" + held + " Its headers show the records (`core`) to whoever reads it.\n",
         "services/a/README.md: **Reads** lacks `text`, which its CMakeLists.txt names"},
        {"names one it does not read",
         "**Reads** `text`, `core` and the other (`services/a`)" + held +
             " Its headers show `core` to whoever reads it.\n",
         "services/a/README.md: **Reads** names `services/a`, which its CMakeLists.txt does not"},
        {"shows nothing of its EXPOSES", "**Reads** `text` and `core`" + held + "\n",
         "services/a/README.md: \"Its headers show\" lacks `core`, which its EXPOSES names"},
        {"shows one it does not expose",
         "**Reads** `text` and `core`" + held + " Its headers show `core` and `text` to whoever reads it.\n",
         "services/a/README.md: \"Its headers show\" names `text`, which its EXPOSES does not"},
        {"says no build holds it", "**Reads** `text` and `core`. Its headers show `core` to whoever reads it.\n",
         "services/a/README.md: its **Reads** paragraph does not say what the build holds it to"},
        {"has no Reads paragraph", "Reads `text` and `core`.\n",
         "services/a/README.md: no **Reads** paragraph (its build reads `core`, `text`)"},
    };
    for (const auto& c : cases) {
        // The closing line names `text` in a paragraph of its own. In the case that lacks `text`
        // the fault is still expected, so a name outside the **Reads** paragraph does not count.
        write("services/a/README.md", "# services/a — a service\n\n" + c.readme + "\nText after it: `text`.\n");
        const auto faults = testing_support::readme_reads_faults(modules);
        // The list must hold exactly the one fault, so a second one raised by the same README
        // fails the case too.
        if (c.fault.empty()) EXPECT_TRUE(faults.empty()) << c.what << ":\n" << ::testing::PrintToString(faults);
        else EXPECT_EQ(faults, std::vector<std::string>{c.fault}) << c.what;
    }
    // This comes after the loop, which writes the file anew for each case. The folder and its
    // CMakeLists.txt stay, so only the README is missing, and that must be reported as a fault of
    // its own.
    fs::remove(root / "services/a/README.md");
    EXPECT_EQ(testing_support::readme_reads_faults(modules),
              std::vector<std::string>{"services/a/README.md: no such file"});
}

} // namespace
