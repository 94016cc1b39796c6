// For the tests that start real agents (OpenCode, Codex, the brindle bridge):
// while it lives, the agents are given the in-tree stand-in as their media
// server, never this test program (which the agents would otherwise start as
// the server of every agent they run, and so the tests again); when it ends,
// every process the test started, and whatever those started, must be gone.
// Make it the first member (or base) of the fixture, so it ends last.
#pragma once

#include <gtest/gtest.h>

#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "testing/process_watch.h"

namespace test_support {

class AgentProcessCheck {
public:
    AgentProcessCheck() { pavo_runtime::set_media_mcp_program(FAKE_MEDIA_MCP_SERVER); }
    ~AgentProcessCheck() {
        std::string left;
        for (const std::string& p : started_.survivors()) left += "\n  " + p;
        EXPECT_TRUE(left.empty()) << "processes of this test still run:" << left;
        pavo_runtime::set_media_mcp_program({});
    }
    AgentProcessCheck(const AgentProcessCheck&) = delete;
    AgentProcessCheck& operator=(const AgentProcessCheck&) = delete;

private:
    testing_support::StartedProcesses started_;
};

} // namespace test_support
