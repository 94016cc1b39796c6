// The program's end for its background loops, as app/main.cpp runs it: every
// loop is asked to stop and joined, and none is named as still running. A
// test program may do this once: the loops stopped then stay stopped. The
// bound is wide: it fails a loop that does not stop, not a slow machine
// (how fast the end is belongs to the bench).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pavo_jobs/executor.h"

namespace test_support {

inline void expect_background_loops_joined_at_the_end() {
    testing::internal::CaptureStderr();
    const bool joined = pavo_jobs::end_background_for(std::chrono::seconds(30));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(joined);
    EXPECT_EQ(said.find("still ran at the program's end"), std::string::npos) << said;
    EXPECT_EQ(pavo_jobs::background_running(), 0U);
}

// The same end once the test program's tests have run, for a suite whose
// tests leave the loops they start (a client's readers, a child's reaper) to
// the program's end: `testing::AddGlobalTestEnvironment(new ProgramEnd)`.
class ProgramEnd : public testing::Environment {
public:
    void TearDown() override { expect_background_loops_joined_at_the_end(); }
};

} // namespace test_support
