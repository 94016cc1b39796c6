// The program a self-update replaced is kept beside the new one until the
// new one runs: the first run of the new program removes it.
#include <gtest/gtest.h>

#include "run_brindle.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

TEST(SelfUpdateStart, TheFirstRunAfterAnUpdateRemovesTheReplacedProgram) {
    cli_test::Sandbox box;
    const fs::path folder = box.dir.path() / "bin";
    fs::create_directories(folder);
    const fs::path exe = folder / "brindle";
    fs::copy_file(BRINDLE_BIN, exe);
    testing_support::write_file(folder / "brindle.old", "the replaced program");
    testing_support::write_file(folder / "other.old", "not ours");

    fs::create_directories(box.home());
    testing_support::ChildOptions o;
    o.argv = {exe.string(), "--version"};
    o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    const auto r = testing_support::run_process(std::move(o));
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(folder / "brindle.old"));
    EXPECT_TRUE(fs::exists(folder / "other.old"));
    EXPECT_TRUE(fs::exists(exe));
}
