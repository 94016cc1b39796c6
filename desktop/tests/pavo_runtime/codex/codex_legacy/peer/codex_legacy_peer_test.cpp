// The real Codex CLI run once per turn as `codex exec` in the conversation's
// isolated Codex home, against a scripted loopback Responses server: the
// answer, the token figure and the session id reach the message; the next run
// on the same message resumes the session; a prompt that begins with "-"
// reaches the model as the user's text.
#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/codex/exec/codex_exec_legacy.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/ci_skip.h"
#include "testing/http_server.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "tests/support/window_road.h"
#include "tests/support/peer_codex.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/support/runtime_host_app.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

namespace {

using Host = test_support::RuntimeHostApp;

struct CodexLegacyPeer : ::testing::Test {
    testing_support::StartedProcesses started; // first: checked last
    std::unique_ptr<testing_support::TempHome> home;
    testing_support::ScopedEnv env;
    Host host;
    pavo_state::MessageRef running;
    test_support::WindowRoad window{host};

    void SetUp() override {
        if (!fs::exists(peer_cli::codex())) SKIP_UNLESS_CI() << "scripts/install-deps installs the Codex CLI";
        home = std::make_unique<testing_support::TempHome>();
        peer_codex::allow_loopback_models(env);
        host.open_in(home->home());
        running = host.messages().append(pavo_state::MessageRef(Dict{{"role", "assistant"},
                                                                     {"content", ""},
                                                                     {"conversation_id", "c1"},
                                                                     {"run_id", "run-1"},
                                                                     {"_running", true}}));
    }

    ca::TurnResult run(const std::string& prompt) {
        ca::CodexTurn turn{pavo_runtime::core::turn_request_of_message("c1", prompt, running), window.to(running)};
        turn.request.context = pavo_runtime::core::turn_context_of(host, "c1", running);
        auto result =
            ca::exec::run_codex_exec_legacy(host, prompt, "deepseek-v4-pro", turn, peer_codex::peer_options());
        window.settle();
        return result;
    }
    std::vector<std::string> bodies(HttpServer& server) {
        std::vector<std::string> out;
        for (auto& r : server.requests())
            if (r.path() == "/v1/responses") out.push_back(r.body);
        return out;
    }
};

} // namespace

TEST_F(CodexLegacyPeer, ExecRunAnswersRecordsItsSessionAndResumesIt) {
    HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("PONG-EXEC"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("PONG-AGAIN"));
    {
        const auto route = cr::prepare_codex_route(
            *host.conversation_runtime_state(),
            {.model = "deepseek-v4-pro", .key = "sk-peer-legacy", .base_url = upstream.url("/v1")});
        ASSERT_TRUE(route.ok) << route.detail;
    }
    const auto [ok, text, log] = run("Say pong");
    ASSERT_TRUE(ok) << text << "\n" << log;
    EXPECT_EQ(text, "PONG-EXEC");
    const std::string session = pavo_base::text_form(running.tree().get("native_session_id"));
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(running.tree().get("codex_session_id"), Value(session));
    EXPECT_FALSE(pavo_base::text_form(running.tree().get("token_usage")).empty())
        << pavo_base::text_form(running.tree().get("raw_output"));

    const auto [ok2, text2, log2] = run("-x once more");
    ASSERT_TRUE(ok2) << text2 << "\n" << log2;
    EXPECT_EQ(text2, "PONG-AGAIN");
    EXPECT_EQ(running.tree().get("native_session_id"), Value(session)) << "the session was resumed";
    const auto sent = bodies(upstream);
    ASSERT_GE(sent.size(), 2u);
    // The resumed session carries the first exchange, and the prompt that
    // begins with "-" is the user's text, not an option.
    EXPECT_NE(sent.back().find("PONG-EXEC"), std::string::npos);
    EXPECT_NE(sent.back().find("-x once more"), std::string::npos);
}
