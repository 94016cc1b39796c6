// For the tests that start real agents (OpenCode, Codex, the brindle bridge):
// when it ends, every process the test started, and whatever those started,
// must be gone. (The tests give their agents the in-tree stand-in as their
// media server through the adapters' options and route requests.)
// Make it the first member (or base) of the fixture, so it ends last.
#pragma once

#include <gtest/gtest.h>

#include "testing/process_watch.h"

namespace test_support {

class AgentProcessCheck {
public:
    AgentProcessCheck() = default;
    ~AgentProcessCheck() {
        std::string left;
        for (const std::string& p : started_.survivors()) left += "\n  " + p;
        EXPECT_TRUE(left.empty()) << "processes of this test still run:" << left;
    }
    AgentProcessCheck(const AgentProcessCheck&) = delete;
    AgentProcessCheck& operator=(const AgentProcessCheck&) = delete;

private:
    testing_support::StartedProcesses started_;
};

} // namespace test_support
