// The pavo window (runtime_window.h) whose Codex is the real Codex CLI routed
// to the test's loopback model servers (peer_codex.h); skipped where
// scripts/install-deps has not installed the CLI.
#pragma once

#include <filesystem>

#include "pavo_app/window/agent_providers.h"
#include "tests/support/peer_codex.h"
#include "tests/support/runtime_window.h"

namespace runtime_window {

class CodexWindowTest : public WindowTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(peer_cli::codex())) GTEST_SKIP() << "scripts/install-deps installs the Codex CLI";
        WindowTest::SetUp();
        peer_codex::allow_loopback_models(env);
        pavo_app::window::register_builtin_agents(options_with(std::nullopt));
    }
    void TearDown() override {
        WindowTest::TearDown();
        pavo_app::window::register_agent_provider("codex", nullptr);
    }
    // Every Codex turn of the windows built from now on prepares `request`'s route.
    void route_every_turn(const pavo_runtime::codex_route::RouteRequest& request) {
        pavo_app::window::register_builtin_agents(options_with(request));
    }
    // What the agents start as their media server; empty: the test target's stand-in.
    std::filesystem::path media_program;

private:
    pavo_runtime::codex::CodexOptions
    options_with(std::optional<pavo_runtime::codex_route::RouteRequest> request) const {
        if (request && !media_program.empty()) request->media_program = media_program;
        pavo_runtime::codex::CodexOptions options = peer_codex::peer_options(request);
        if (!media_program.empty()) options.media_program = media_program;
        return options;
    }
};

} // namespace runtime_window
