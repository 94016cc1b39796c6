// A program function a reader takes in at once: past 100 lines it is split
// into named steps (a data table moves to data), as a file past 800 lines is
// split by its concerns. testing/function_length.h reads the function bodies
// from the tokens, so a brace in a string, a comment or a macro is not one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/function_length.h"

TEST(Layers, NoProgramFunctionIsLongerThan100Lines) {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    const std::filesystem::path console = std::filesystem::path(source ? source : ".") / "console";
    const auto found = testing_support::functions_longer_than(console, {"tests"}, 100);
    std::string listed;
    for (const std::string& f : found) listed += f + "\n";
    EXPECT_TRUE(found.empty()) << found.size() << " functions over 100 lines:\n" << listed;
}
