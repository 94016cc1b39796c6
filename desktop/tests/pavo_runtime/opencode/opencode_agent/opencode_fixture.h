// The OpenCode adapter on the shared agent test host (its own folders, the
// model route in the environment, nobody signed in), with none of OpenCode's
// own settings left over from the caller's environment.
#pragma once

#include <memory>
#include <optional>

#include "pavo_base/value.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_runtime/opencode/opencode_adapter.h"
#include "pavo_state/refs.h"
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
    // A turn of conversation "conv-1" for a copy of `message`, with the copy
    // of the state the window hands over with it.
    pavo_runtime::core::TurnRequest turn_for(const pavo_base::Dict& message) {
        return runtime_agent_host::turn_with_context(
            *app, "conv-1", pavo_runtime::core::turn_request_of_message("conv-1", "", pavo_state::MessageRef(message)));
    }
    std::shared_ptr<pavo_runtime::opencode::OpenCodeAgentAdapter> adapter;
};

} // namespace opencode_test
