// Codex (npm @openai/codex, pinned) with the media server in the
// configuration the route writes: a scripted loopback model calls the generate
// tool and then the wait tool by the names Codex lists to it, and repeats the
// result marker it got back; the marker reaches the agent's output.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "pavo_base/json.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/media/media_preferences.h"
#include "server_fixture.h"
#include "tests/support/peer_codex.h"
#include "testing/ci_skip.h"
#include "testing/process_watch.h"
#include "tests/pavo_runtime/media/media_fixtures.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

namespace {

Dict call(const std::pair<std::string, std::string>& tool, const Dict& args, int n) {
    return peer_model::listed_tool_call(tool, args, n);
}

std::pair<std::string, std::string> listed(const Dict& body, const std::string& tool) {
    return peer_model::listed_tool(body, tool);
}

std::string last_output(const Dict& body) {
    return peer_model::last_call_output(body);
}

} // namespace

TEST(MediaMcpCodexPeer, TheMarkerOfAGeneratedImageReachesTheAgentsOutput) {
    const fs::path codex = peer_cli::codex(); // before the test's home replaces HOME
    if (!fs::exists(codex)) SKIP_UNLESS_CI() << "scripts/install-deps installs the Codex CLI";
    testing_support::StartedProcesses started; // checked last: Codex, the server and the worker are gone
    mcp_fixture::Media media;
    namespace mp = pavo_runtime::media::preferences;
    media_fixtures::publish_models(media.gateway, {std::string(mp::IMAGE_MODEL)});
    media.gateway.on("POST", "/v1/images/generations",
                     ScriptedResponse::json(200, R"({"data": [{"b64_json": "UE5HREFUQQ=="}]})"));
    media.env.set("PAVO_MEDIA_CONTEXT_FILE", std::nullopt);
    peer_codex::allow_loopback_models(media.env);
    auto state = pavo_runtime::core::make_state(media.home.home() / "conv");

    testing_support::HttpServer model;
    std::atomic<int> turn{0};
    std::string marker;
    model.on("POST", "/v1/responses", [&](const RecordedRequest& r) {
        const Dict body = pavo_base::parse_json(r.body).value().as_dict();
        const int n = turn++;
        if (n == 0)
            return peer_model::responses_item(call(listed(body, "pavo_generate_image"), Dict{{"prompt", "一只猫"}}, 1));
        const std::string output = last_output(body);
        std::smatch m;
        if (n == 1 && std::regex_search(output, m, std::regex(R"re("task_id"\s*:\s*\\?"(media-[0-9a-f]{32}))re")))
            return peer_model::responses_item(call(listed(body, "pavo_wait_for_media"),
                                                   Dict{{"task_id", m[1].str()}, {"poll_interval_seconds", 0.5}}, 2));
        if (std::regex_search(output, m, std::regex(R"re(PAVO_MEDIA_RESULT_JSON=\{[^\n]*?\}(?=\\?"))re")))
            marker = m[0].str();
        const std::string text = marker.empty() ? "NO MARKER" : marker;
        return peer_model::responses_item(peer_model::assistant_text(text));
    });
    auto route = cr::prepare_codex_route(
        *state,
        {.model = "deepseek-v4-pro", .key = "sk-peer", .base_url = model.url("/v1"), .brindle_program = BRINDLE_EXE});
    ASSERT_TRUE(route.ok) << route.detail;
    // The worker reaches the scripted gateway; the home's data folder reaches
    // the server through the configuration the route wrote.
    const fs::path config = state->values().CODEX_CONFIG;
    std::string text = testing_support::read_file(config);
    const std::string table = "[mcp_servers.pavo_media.env]\n";
    ASSERT_NE(text.find(table), std::string::npos) << text;
    EXPECT_NE(text.find("LOCALAPPDATA = \"" + media.home.local_app_data().string() + "\"\n"), std::string::npos);
    // The gateway override of this process travels the same way (a build
    // that is not packaged).
    EXPECT_NE(text.find("PAVO_MEDIA_GATEWAY_OVERRIDE = \"" + media.gateway.url("/v1") + "\"\n"), std::string::npos)
        << text;
    // Written where the conversation's configuration tells the media server to read it.
    media.prepare("turn-codex", Dict(), pavo_state::StateRef::make(),
                  pavo_runtime::agent_tools::media_context_file(*state));

    const auto env_list = cr::isolated_child_env(*state, state->values().ACTIVE_CODEX_API_KEY);
    testing_support::ChildOptions options{.argv = {codex.string(), "exec", "--skip-git-repo-check", "画一只猫"},
                                          .clear_env = true,
                                          .cwd = media.home.home()};
    for (const auto& entry : env_list) {
        const auto eq = entry.find('=');
        options.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    auto run = testing_support::run_process(options, {}, std::chrono::seconds(300));
    cr::stop_codex_takeover(*state);
    EXPECT_EQ(run.status.code, 0) << run.err;
    ASSERT_FALSE(marker.empty()) << run.out << run.err;
    EXPECT_NE(run.out.find("PAVO_MEDIA_RESULT_JSON="), std::string::npos) << run.out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started.survivors().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(started.survivors(), std::vector<std::string>());
}
