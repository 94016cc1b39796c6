/*
 * Checks SKIP_UNLESS_CI by running this same binary as a child with different values of CI, since
 * a failure expected inside the test process would fail the test itself. The probe is disabled, so
 * a normal run leaves it out and only the child's flags select it.
 */
#include "testing/ci_skip.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace {

using testing_support::ChildOptions;
using testing_support::run_process;

// Only run by the test below, in a child copy of this binary.
TEST(CiSkipProbe, DISABLED_ToolIsMissing) {
    if (true) SKIP_UNLESS_CI() << "probe-tool is not installed";
    ADD_FAILURE() << "the statement after a skip ran";
}

TEST(CiSkip, AMissingToolSkipsOnADeveloperMachineAndFailsUnderCi) {
    struct Case {
        std::optional<std::string> ci;
        int exit_code;
        const char* seen;
    };
    // An unset and an empty CI both give a skip with exit code 0; "true" turns the same message
    // into a failure with exit code 1.
    for (const Case& c : {Case{std::nullopt, 0, "[  SKIPPED ]"}, Case{std::string(""), 0, "[  SKIPPED ]"},
                          Case{std::string("true"), 1, "[  FAILED  ]"}}) {
        ChildOptions options;
        // Resolves the link here, in the test process, so the child is given the real path of this
        // binary.
        options.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=CiSkipProbe.*",
                        "--gtest_also_run_disabled_tests"};
        options.env = {{"CI", c.ci}};
        auto result = run_process(options);
        EXPECT_EQ(result.status.code, c.exit_code) << result.out;
        EXPECT_NE(result.out.find(c.seen), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("probe-tool is not installed"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("the statement after a skip ran"), std::string::npos) << result.out;
    }
}

} // namespace
