// Every desktop module's README says what its build reads: the modules its
// CMakeLists.txt declares and those its headers show (testing/readme_reads.h).
#include <gtest/gtest.h>

#include "desktop_sources.h"
#include "testing/readme_reads.h"

namespace {

using pavo_layers_test::desktop_dir;
using pavo_layers_test::module_files;
using pavo_layers_test::module_table;

TEST(ReadmeReads, EveryDesktopReadmeNamesWhatItsBuildReads) {
    const auto declared = module_table("desktop");
    const auto exposed = module_table("exposes");
    const auto gathered = module_table("gathered");
    ASSERT_GT(declared.size(), 30u) << "the build wrote no module table";
    std::map<std::string, testing_support::DeclaredReads> modules;
    for (const auto& [module, reads] : declared) {
        // A library that is one concern of a folder of several shares its
        // folder's README.
        if (module_files().contains(module)) continue;
        const auto shown = exposed.find(module);
        const auto through = gathered.find(module);
        modules[module] = {desktop_dir() / module, reads,
                           shown == exposed.end() ? std::set<std::string>{} : shown->second,
                           through == gathered.end() ? std::set<std::string>{} : through->second};
    }
    const auto faults = testing_support::readme_reads_faults(modules);
    std::string listed;
    for (const std::string& fault : faults) listed += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " READMEs differ from their build:\n" << listed;
}

} // namespace
