// The window with the Hermes agent under a real Tk on Xvfb: the fake gateway
// is installed as Hermes through current.json, the agent is chosen, a typed
// request that Hermes wants approved shows the composer's banner, a click on
// "是" reaches the gateway's /approval once, and the answer is shown.
// Screenshots go to the build folder's screenshots/.
#include <gtest/gtest.h>

#include <fstream>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/agent_process_check.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

class HermesWindow : public testing_support::GuiTest {
protected:
    test_support::AgentProcessCheck processes; // first: checked last
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer billing;
    pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();

    void SetUp() override {
        billing_client::reload_data_paths();
        testing_support::write_file(paths.settings / "billing_settings.json",
                                    R"({"billing_api_url": ")" + billing.base_url() + "\"}");
        env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
        register_builtin_agents();
        register_agent_provider("hermes", [](pavo_runtime::ConversationApp& host) {
            return std::make_shared<pavo_runtime::HermesAgentAdapter>(host);
        });
        billing_client::save_auth(Dict{{"access_token", "t"}, {"user", Dict{{"id", 5}}}});
        // Hermes installed in the program's agents folder, its API server source bridgeable.
        const fs::path install = pavo_runtime::agents_root() / "hermes" / "gui";
        fs::create_directories(install / "gateway" / "platforms");
        fs::create_directories(install / "venv" / "bin");
        fs::create_symlink("/usr/bin/python3", install / "venv" / "bin" / "python");
        testing_support::write_file(install / "gateway" / "platforms" / "api_server.py",
                                    testing_support::read_file(fs::path(HERMES_GOLDEN_DIR) / "api_server.py"));
        testing_support::write_file(pavo_runtime::agents_root() / "hermes" / "current.json",
                                    pavo_base::to_json(Value(Dict{{"install_dir", install.string()},
                                                                  {"executable", std::string(FAKE_HERMES_GATEWAY)},
                                                                  {"version", "gui"}})));
    }
    void TearDown() override {
        register_agent_provider("hermes", nullptr);
        pavo_runtime::account_access() = saved_access;
    }
    App::Options options() {
        App::Options o;
        o.paths = paths;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        return o;
    }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 60000) {
        for (int i = 0; i < limit_ms / 10; ++i) {
            if (done()) return true;
            tk::pump(10);
        }
        return done();
    }
    static void type_and_send(App& app, const std::string& text) {
        const std::string input = app.composer().input()->textbox_path();
        tk::call({"focus", "-force", input});
        tk::update();
        testing_support::run_process({.argv = {"xdotool", "type", "--delay", "15", text}});
        ASSERT_TRUE(pump_until([&] { return app.composer().input()->get("1.0", "end-1c") == text; }, 20000));
        testing_support::run_process({.argv = {"xdotool", "key", "Return"}});
    }
    static void click(const std::string& path) {
        tk::settle();
        const auto x = tk::call({"winfo", "rootx", path}).to_int() + tk::call({"winfo", "width", path}).to_int() / 2;
        const auto y = tk::call({"winfo", "rooty", path}).to_int() + tk::call({"winfo", "height", path}).to_int() / 2;
        testing_support::run_process(
            {.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}});
    }
    static Dict last_message(App& app) {
        pavo_runtime::AppStateLock lock;
        auto messages = app.session().get("messages").as_list();
        return messages[messages.size() - 1].as_dict();
    }
    static std::size_t message_count(App& app) {
        pavo_runtime::AppStateLock lock;
        return app.session().get("messages").as_list().size();
    }
    static bool finished(App& app, std::size_t before) {
        if (message_count(app) < before + 2) return false;
        const Dict m = last_message(app);
        return m.get("role") == Value("assistant") && !pavo_base::truthy(m.get("_running"));
    }
    static void screenshot(const std::string& name) {
        for (int i = 0; i < 20; ++i) tk::pump(25);
        tk::update();
        testing_support::take_screenshot(testing_support::screenshot_dir() / name);
    }
    // Approvals that reached a gateway of this test, wherever its Hermes home is.
    std::size_t approvals_posted() {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(home.home())) {
            if (e.path().filename() != "fake-gateway-requests.jsonl") continue;
            std::ifstream in(e.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("/approval") != std::string::npos) ++n;
        }
        return n;
    }

    pavo_runtime::AccountAccess saved_access = pavo_runtime::account_access();
};

} // namespace

TEST_F(HermesWindow, AnApprovalShowsTheBannerAndTheClickedAnswerReachesHermesOnce) {
    tk::Interp interp;
    App app(options());
    app.build();
    // The account's model route (the account service is not what this test is about).
    pavo_runtime::account_access().get_model_credentials = [] {
        return Dict{{"api_key", "sk-gui-hermes"}, {"base_url", "http://127.0.0.1:9/v1"}};
    };
    ASSERT_TRUE(pump_until([&] { return app.agent_bootstrap_started() && app.revealed(); }, 20000));
    auto manager = app.agent_runtime();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->request_switch(Value("Hermes")));
    ASSERT_TRUE(pump_until([&] { return !manager->switching(); }));
    ASSERT_EQ(manager->current_agent(), "hermes");

    Composer& composer = app.composer();
    const std::size_t before = message_count(app);
    type_and_send(app, "[approval] clean the build folder");
    ASSERT_TRUE(pump_until([&] { return composer.banner_visible() && composer.banner_yes(); }))
        << pavo_base::to_json(Value(last_message(app)));
    // The banner shows the request's title and the summary of its command.
    EXPECT_NE(composer.banner_text().find("运行命令"), std::string::npos) << composer.banner_text();
    EXPECT_NE(composer.banner_text().find("删除文件或目录"), std::string::npos) << composer.banner_text();
    screenshot("hermes-approval-banner.png");
    click(composer.banner_yes()->path());
    ASSERT_TRUE(pump_until([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message(app).get("content"), Value("choice=once"))
        << pavo_base::text_form(last_message(app).get("content"));
    EXPECT_EQ(approvals_posted(), 1u);
    screenshot("hermes-turn-approved.png");
    app.destroy();
    app.wait_turns();
}
