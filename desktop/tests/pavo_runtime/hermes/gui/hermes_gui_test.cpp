// The window with the Hermes agent under a real Tk on Xvfb: the fake gateway
// is installed as Hermes through current.json, the agent is chosen, a typed
// request that Hermes wants approved shows the composer's banner, a click on
// "是" reaches the gateway's /approval once, and the answer is shown; a
// message longer than Hermes takes never reaches it.
// Screenshots go to the build folder's screenshots/.
#include <gtest/gtest.h>

#include <fstream>

#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "tests/pavo_runtime/hermes/hermes_fixture.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/runtime_window.h"
#include "testing/quiet_stderr.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_app::composer::Composer;
using pavo_app::main_window::App;
using pavo_app::window::register_agent_provider;
using pavo_base::Dict, pavo_base::Value;

namespace {

using namespace runtime_window;
using namespace test_support::gui;

class HermesWindow : public test_support::AgentProcessCheck, public runtime_window::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        register_agent_provider("hermes", [](pavo_runtime::core::ConversationApp& host) {
            return std::make_shared<pavo_runtime::hermes::HermesAgentAdapter>(host, FAKE_MEDIA_MCP_SERVER);
        });
        // Hermes installed in the program's agents folder, its API server source bridgeable.
        hermes_test::write_manifest(hermes_test::make_install("gui", hermes_test::golden("api_server.py")),
                                    FAKE_HERMES_GATEWAY);
    }
    void TearDown() override {
        WindowTest::TearDown();
        register_agent_provider("hermes", nullptr);
        pavo_runtime::core::account_access() = saved_access;
    }
    // Requests to `path` ("/approval", "/v1/runs") that reached a gateway of
    // this test, wherever its Hermes home is.
    std::size_t gateway_requests_to(const std::string& path) {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(home.home())) {
            if (e.path().filename() != "fake-gateway-requests.jsonl") continue;
            std::ifstream in(e.path());
            for (std::string line; std::getline(in, line);)
                if (line.find(path) != std::string::npos) ++n;
        }
        return n;
    }
    // The window built as the program builds it, with Hermes chosen as its
    // agent (the account's model route is not what these tests are about).
    void build_with_hermes(App& app) {
        use_program_composer(app);
        app.build();
        pavo_runtime::core::account_access().get_model_credentials = [] {
            return Dict{{"api_key", "sk-gui-hermes"}, {"base_url", "http://127.0.0.1:9/v1"}};
        };
        ASSERT_TRUE(wait_until([&] { return app.accounts().bootstrap_started() && app.chrome().revealed(); }));
        auto manager = app.conversation().agent_runtime();
        ASSERT_TRUE(manager);
        ASSERT_TRUE(manager->request_switch("Hermes"));
        ASSERT_TRUE(wait_for_turn([&] { return !manager->switching(); }));
        ASSERT_EQ(manager->current_agent(), "hermes");
    }

    pavo_runtime::core::AccountAccess saved_access = pavo_runtime::core::account_access();
};

} // namespace

TEST_F(HermesWindow, AnApprovalShowsTheBannerAndTheClickedAnswerReachesHermesOnce) {
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(build_with_hermes(app));

    Composer& composer = app.composer();
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "[approval] clean the build folder"));
    ASSERT_TRUE(wait_for_turn([&] { return composer.banner_visible() && composer.banner_yes(); }))
        << pavo_base::to_json(Value(last_message(app)));
    // The banner shows the request's title and the summary of its command.
    EXPECT_NE(composer.banner_text().find("运行命令"), std::string::npos) << composer.banner_text();
    EXPECT_NE(composer.banner_text().find("删除文件或目录"), std::string::npos) << composer.banner_text();
    screenshot(app, "hermes-approval-banner.png");
    click(composer.banner_yes()->path());
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message(app).get("content"), Value("choice=once"))
        << pavo_base::text_form(last_message(app).get("content"));
    EXPECT_EQ(gateway_requests_to("/approval"), 1u);
    screenshot(app, "hermes-turn-approved.png");
    app.destroy();
    app.wait_turns();
}

// A message longer than Hermes can take (its context is 256,000 tokens, and
// the program adds its own context to every message) is refused in the
// window before anything reaches Hermes: the box says why and the bound, the
// text stays in the composer, and no run is asked of the gateway.
TEST_F(HermesWindow, AMessageLongerThanHermesTakesIsRefusedBeforeItIsSent) {
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(build_with_hermes(app));

    std::string text;
    for (int i = 0; i < 2500; ++i) text += std::string(99, 'h') + "\n";
    text += "end"; // 250,003 characters: under Hermes' 256,000, over it with the program's context
    const std::size_t before = message_count(app);
    app.composer().input()->insert("1.0", text);
    focus(app.composer().input()->textbox_path());
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return !dialogs->boxes.empty(); }));
    const std::string said = dialogs->texts().back();
    EXPECT_NE(said.find("消息过长，未发送：Hermes 一条消息最多接收 256,000 个字符"), std::string::npos) << said;
    EXPECT_NE(said.find("这条消息有 250,003 个字符"), std::string::npos) << said;
    tk::pump(300);
    EXPECT_EQ(app.composer().text(), text) << "the text stays in the box";
    EXPECT_EQ(message_count(app), before) << "nothing shown as sent";
    EXPECT_EQ(gateway_requests_to("/v1/runs"), 0u) << "nothing reached Hermes";
    app.destroy();
    app.wait_turns();
}
