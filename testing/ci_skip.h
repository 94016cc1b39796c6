// Skipping a test for a missing tool, except under CI.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

namespace testing_support {

// CI runs `scripts/install-deps` first, so every tool a test needs is there;
// a tool missing there is a broken CI machine, not a reason to pass quietly.
inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

} // namespace testing_support

// Use where GTEST_SKIP() would go when a tool, peer or package is missing:
// `if (!have("pandoc")) SKIP_UNLESS_CI() << "pandoc is not installed";`
// Off CI the test is skipped with the message; under CI it fails with it.
#define SKIP_UNLESS_CI()                                                                                               \
    return ::testing::internal::AssertHelper(                                                                          \
               ::testing_support::running_in_ci() ? ::testing::TestPartResult::kFatalFailure                           \
                                                  : ::testing::TestPartResult::kSkip,                                  \
               __FILE__, __LINE__,                                                                                     \
               ::testing_support::running_in_ci() ? "missing under CI, where install-deps ran: " : "") =               \
               ::testing::Message()
