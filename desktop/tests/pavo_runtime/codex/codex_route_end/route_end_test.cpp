// A Codex route preparation that waits for a bridge which never answers ends
// when the program does: its wait is cut short, the waiting bridge child is
// ended, a second request waiting its turn returns unprepared, and the
// program's end joins them all without naming one as still running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "pavo_jobs/executor.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex_route/operator_gateway.h"
#include "pavo_runtime/codex_route/codex_route_schedule.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/http_server.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "tests/support/program_end.h"

namespace fs = std::filesystem;
namespace cr = pavo_runtime::codex_route;

TEST(CodexRouteAtTheProgramsEnd, APreparationWaitingForABridgeThatNeverAnswersIsJoined) {
    testing_support::StartedProcesses started;
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer upstream;
    env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
    env.set("PAVO_MEDIA_TASK_DB", std::nullopt);
    env.set("PAVO_SUB2API_SWITCH_URL", "");
    env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
    env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
    cr::load_operator_gateway(); // as a process started with these reads them
    // The console program's database commands work; its proxy starts and
    // never listens, so the route waits for an answer that does not come.
    const fs::path program = home.home() / "bin" / "brindle";
    const fs::path bridge_started = home.home() / "bridge-started";
    testing_support::write_file(program, "#!/bin/sh\ncase \"$1\" in proxy) : > '" + bridge_started.string() +
                                             "'; exec sleep 600;; esac\nexec '" + BRINDLE_EXE + "' \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);

    auto runtime = pavo_runtime::core::make_state(home.home() / "conv");
    cr::RoutePreparation prep(runtime,
                              [&](pavo_runtime::core::ConversationRuntimeState& state, const std::string& model) {
                                  cr::RouteRequest request{.model = model, .key = "sk-a", .base_url = "https://gw/v1"};
                                  request.brindle_program = program;
                                  return cr::prepare_codex_route(state, request);
                              });
    prep.schedule("kimi-k3", "agent-start");
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(bridge_started) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(bridge_started)) << "the bridge was never started";
    prep.schedule("kimi-k3", "agent-route-reprepare"); // waits for the first one's lock

    test_support::expect_background_loops_joined_at_the_end();
    // The waiter hears of the stop at once instead of running into its time-out.
    EXPECT_FALSE(prep.wait("kimi-k3", 0).first);
    EXPECT_FALSE(runtime->values().BRINDLE_PROCESS);
    EXPECT_EQ(started.survivors(std::chrono::seconds(30)), std::vector<std::string>{});
}
