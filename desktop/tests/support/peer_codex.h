// The real Codex CLI (peer_cli.h) as the program's Codex, routed to a test's
// loopback model servers: loopback upstreams allowed, the operator's gateway
// switch off, and the built brindle (the test target's BRINDLE_EXE) as the
// bridge for Chat Completions models.
#pragma once

#include <optional>
#include <string>

#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex_route/operator_gateway.h"
#include "testing/temp_env.h"
#include "tests/support/peer_cli.h"

namespace peer_codex {

inline void allow_loopback_models(testing_support::ScopedEnv& env) {
    env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
    env.set("PAVO_SUB2API_SWITCH_URL", "");             // the operator's gateway is not there in tests
    pavo_runtime::codex_route::load_operator_gateway(); // as a process started with these reads them
}

// The Codex adapter's options for the real CLI (and, where the test target
// names them, the built brindle as the bridge and the in-tree media server);
// with a request, every turn prepares that request's route.
inline pavo_runtime::codex::CodexOptions
peer_options(std::optional<pavo_runtime::codex_route::RouteRequest> request = std::nullopt) {
    pavo_runtime::codex::CodexOptions options{.codex_exe = peer_cli::codex().string()};
#ifdef BRINDLE_EXE
    options.brindle_program = BRINDLE_EXE;
#endif
#ifdef FAKE_MEDIA_MCP_SERVER
    options.media_program = FAKE_MEDIA_MCP_SERVER; // the in-tree stand-in
#endif
    if (request) {
        if (request->brindle_program.empty()) request->brindle_program = options.brindle_program;
        if (request->media_program.empty()) request->media_program = options.media_program;
        options.route_preparer = [request = *request](pavo_runtime::core::ConversationRuntimeState& runtime,
                                                      const std::string&) {
            return pavo_runtime::codex_route::prepare_codex_route(runtime, request);
        };
    }
    return options;
}

} // namespace peer_codex
