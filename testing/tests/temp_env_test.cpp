/*
 * Checks that TempHome points HOME and LOCALAPPDATA into its own folder, and that leaving its
 * scope removes the folder and restores HOME.
 */
#include "testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;

TEST(TempHome, PointsHomeAndLocalAppDataInsideAFolderThatIsRemovedAfterwards) {
    std::filesystem::path root;
    const char* before = std::getenv("HOME");
    {
        TempHome home;
        root = home.home();
        EXPECT_EQ(std::getenv("HOME"), root.string());
        EXPECT_EQ(std::getenv("LOCALAPPDATA"), home.local_app_data().string());
        write_file(root / "a" / "b.txt", "x");
        EXPECT_EQ(read_file(root / "a" / "b.txt"), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    // An unset variable is compared as an empty string, because std::string must not be built from
    // a null pointer.
    EXPECT_EQ(before ? std::string(before) : std::string(),
              std::getenv("HOME") ? std::string(std::getenv("HOME")) : std::string());
}
