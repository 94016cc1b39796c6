// The window's own conversation prepares its Codex route in the one set of
// folders that the bridge module names too, so a Chat-only model comes up
// through the real brindle bridge in the background.
#include <gtest/gtest.h>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/bridge/current_provider.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex_route/operator_gateway.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

TEST(WindowCodexRoute, AChatOnlyModelIsPreparedThroughTheBridgeInTheDataFolder) {
    test_support::AgentProcessCheck processes;
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    const fs::path data = home.home() / "pavo-data";
    const fs::path codex_home = home.home() / "isolated-codex";
    env.set("PAVO_DATA_DIR", data.string());
    env.set("PAVO_CODEX_HOME", codex_home.string());
    env.set("PAVO_BRINDLE_CONFIG_DIR", std::nullopt);
    env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());

    // Nobody is signed in: the key and the gateway come from the environment;
    // the bridge forwards to a Chat Completions server on this machine.
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions",
                ScriptedResponse::json(200, R"({"id":"c1","object":"chat.completion","created":1,"model":"kimi-k3",)"
                                            R"("choices":[{"index":0,"message":{"role":"assistant","content":"PONG"},)"
                                            R"("finish_reason":"stop"}]})"));
    env.set("PAVO_API_KEY", "sk-window-route-key-0123456789");
    env.set("PAVO_MODEL_BASE_URL", upstream.url("/v1"));
    env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
    // A stand-in for the operator's gateway, its group switch too: a user's own
    // key must never reach it.
    testing_support::HttpServer operator_gateway;
    env.set("PAVO_BRINDLE_SUB2API_BASE_URL", operator_gateway.url("/v1"));
    env.set("PAVO_SUB2API_SWITCH_URL", operator_gateway.url("/switch-agent-group"));
    pavo_runtime::codex_route::load_operator_gateway(); // as a process started with these reads them
    pavo_runtime::core::account_access().load_auth = [] { return Dict(); };

    test_support::QuietConversationApp window;
    window.state = Dict{{"active_model", "kimi-k3"},
                        {"workspace_path", home.home().string()},
                        {"sessions", List{Dict{{"id", "c1"}, {"messages", List()}}}}};
    {
        // The window's: no conversation folder of its own.
        pavo_runtime::codex::CodexAgentAdapter adapter(
            window, ca::CodexOptions{.brindle_program = BRINDLE_EXE, .media_program = FAKE_MEDIA_MCP_SERVER});
        cr::schedule_codex_prepare(window, "kimi-k3", "model");
        const auto [ok, detail] = cr::wait_for_prepared_route(window, "kimi-k3", 90);
        ASSERT_TRUE(ok) << detail;

        const auto v = pavo_runtime::core::process_wide_state()->values();
        EXPECT_EQ(v.CODEX_HOME, codex_home);
        EXPECT_EQ(v.BRINDLE_CONFIG_DIR, data / "brindle");
        EXPECT_EQ(pavo_runtime::bridge::find_brindle_db(*pavo_runtime::core::process_wide_state()),
                  data / "brindle" / "brindle.db");
        EXPECT_TRUE(fs::is_regular_file(data / "brindle" / "brindle.db"));
        EXPECT_FALSE(fs::exists(data / "runtimes" / "brindle"));
        // The window's conversation is the one with the program-wide set.
        pavo_runtime::core::ConversationRuntimeState& runtime = pavo_runtime::core::runtime_state_of(window);
        EXPECT_TRUE(pavo_runtime::core::is_window_state(runtime));
        EXPECT_TRUE(cr::bridge_is_ours(runtime));
        const auto provider =
            pavo_runtime::bridge::inspect_codex_provider(pavo_runtime::bridge::find_brindle_db(runtime));
        EXPECT_EQ(provider.base_url, upstream.url("/v1"));
        EXPECT_TRUE(provider.keys_match);
        // The agent is pointed at the bridge on this machine.
        EXPECT_TRUE(
            cr::codex_config_matches(runtime, "kimi-k3", "http://127.0.0.1:" + std::to_string(v.BRINDLE_PORT) + "/v1"));

        // A turn as Codex sends it to the bridge reaches the user's own service
        // with the user's key, and nothing reaches the operator's gateway.
        const pavo_runtime::core::HttpReply reply = pavo_runtime::core::http_exchange(
            "POST", "http://127.0.0.1:" + std::to_string(v.BRINDLE_PORT) + "/v1/responses",
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-window-route-key-0123456789"}},
            R"({"model": "kimi-k3", "input": "ping", "stream": false})", 60);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_NE(reply.body.find("PONG"), std::string::npos) << reply.body;
        ASSERT_GE(upstream.request_count(), 1u);
        const auto asked = upstream.requests().back();
        EXPECT_EQ(asked.target, "/v1/chat/completions");
        EXPECT_EQ(asked.header("Authorization").value_or(""), "Bearer sk-window-route-key-0123456789");
        EXPECT_EQ(operator_gateway.request_count(), 0u);

        cr::stop_codex_takeover(runtime);
        EXPECT_FALSE(cr::bridge_is_ours(runtime));
    }
}
