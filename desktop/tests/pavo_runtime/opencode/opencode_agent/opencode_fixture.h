// The OpenCode adapter on the shared agent test host (its own folders, the
// model route in the environment, nobody signed in), with none of OpenCode's
// own settings left over from the caller's environment.
#pragma once

#include <memory>
#include <optional>

#include "pavo_runtime/opencode/opencode_adapter.h"
#include "tests/support/runtime_agent_host.h"

namespace opencode_test {

using runtime_agent_host::data_home;
using runtime_agent_host::HostApp;

struct Fixture : runtime_agent_host::Host {
    Fixture() {
        env.set("PAVO_OPENCODE_API_MODE", std::nullopt);
        env.set("PAVO_OPENCODE_PROVIDER_NPM", std::nullopt);
#ifdef FAKE_MEDIA_MCP_SERVER
        // The agent's media server is the in-tree stand-in.
        adapter = std::make_shared<pavo_runtime::opencode::OpenCodeAgentAdapter>(*app, FAKE_MEDIA_MCP_SERVER);
#else
        adapter = std::make_shared<pavo_runtime::opencode::OpenCodeAgentAdapter>(*app);
#endif
    }
    std::shared_ptr<pavo_runtime::opencode::OpenCodeAgentAdapter> adapter;
};

} // namespace opencode_test
