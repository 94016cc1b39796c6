// A turn typed into the window: the agent receives the media instructions,
// its Codex calls the program's own media server to generate an image and
// waits for it, and the finished image is attached to the answer.
#include <gtest/gtest.h>
#include <atomic>
#include <regex>

#include "pavo_app/app.h"
#include "pavo_base/json.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex/codex_route.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_runtime/tools/media_mcp_config.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "server_fixture.h"
#include "tests/support/runtime_codex_window.h"
#include "tests/pavo_runtime/media/media_fixtures.h"

namespace fs = std::filesystem;
namespace ca = pavo_runtime::codex_agent;
namespace cr = pavo_runtime::codex_route;
using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

using namespace runtime_window;
using namespace test_support::gui;

// The program's own media server, which the agents start.
class MediaTurnWindow : public runtime_window::CodexWindowTest {
protected:
    void SetUp() override {
        CodexWindowTest::SetUp();
        if (!IsSkipped()) pavo_runtime::set_media_mcp_program(fs::path(PAVO_BIN_DIR) / "pavo");
    }
    void TearDown() override {
        CodexWindowTest::TearDown();
        pavo_runtime::set_media_mcp_program({});
    }
};

} // namespace

TEST_F(MediaTurnWindow, AnImageGeneratedThroughTheMediaServerIsAttachedToTheAnswer) {
    testing_support::HttpServer gateway, model;
    namespace mp = pavo_runtime::media_preferences;
    media_fixtures::publish_models(gateway, {std::string(mp::IMAGE_MODEL)});
    gateway.on("POST", "/v1/images/generations",
               ScriptedResponse::json(200, R"({"data": [{"b64_json": "UE5HREFUQQ=="}]})"));
    std::atomic<int> turn{0};
    std::atomic<bool> instructed{false};
    model.on("POST", "/v1/responses", [&](const RecordedRequest& r) {
        const int n = turn++;
        if (n == 0) {
            instructed = r.body.find("<pavo-media-context>") != std::string::npos &&
                         r.body.find("Current-turn attached reference media:") != std::string::npos &&
                         r.body.find("name=cat.png") != std::string::npos;
            return peer_model::responses_item(mcp_fixture::media_tool_call(
                "pavo_generate_image", Dict{{"prompt", "一只猫"}, {"use_attached_references", false}}, 1));
        }
        std::smatch m;
        if (n == 1 && std::regex_search(r.body, m, std::regex(R"re((media-[0-9a-f]{32}))re")))
            return peer_model::responses_item(mcp_fixture::media_tool_call(
                "pavo_wait_for_media", Dict{{"task_id", m[1].str()}, {"poll_interval_seconds", 0.5}}, 2));
        return peer_model::responses_item(peer_model::assistant_text("图片已生成。"));
    });
    // The route as the window prepares it. The gateway override set on this
    // process reaches the media server (and its workers) through the launch
    // configuration the route writes.
    const cr::RouteRequest request{.model = "deepseek-v4-pro", .key = "sk-gui", .base_url = model.url("/v1")};
    testing_support::ScopedEnv override_env;
    override_env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", gateway.url("/v1"));
    override_env.set("PAVO_MEDIA_KEY_OVERRIDE", "k");
    ca::set_route_preparer([request](const std::string&) { return cr::prepare_codex_route(request); });
    {
        tk::Interp interp;
        App app(options());
        app.build();
        ASSERT_TRUE(wait_until([&] { return app.agent_bootstrap_started() && app.revealed(); }));
        // A picture attached to the turn reaches the agent's media instructions.
        const fs::path picture = home.home() / "pictures" / "cat.png";
        testing_support::write_file(picture, "PNG");
        {
            pavo_runtime::AppStateLock lock;
            app.session().set("attachments", List{Dict{{"status", "ready"},
                                                       {"media_kind", "image"},
                                                       {"source_path", picture.string()},
                                                       {"file_name", "cat.png"}}});
        }
        const std::size_t before = message_count(app);
        const std::string input = app.composer().input()->textbox_path();
        focus(input);
        app.composer().input()->insert("1.0", "画一只猫");
        tk::update();
        xdotool({"key", "Return"});
        ASSERT_TRUE(wait_for_turn([&] { return runtime_window::finished(app, before); }))
            << pavo_base::to_json(Value(last_message(app)));
        const Dict done = last_message(app);
        EXPECT_TRUE(instructed.load());
        const Value media = done.get("media");
        std::string tasks;
        for (const Dict& t :
             pavo_runtime::media_mcp::MediaTaskStore().list_turn(pavo_base::text_form(done.get("run_id"))))
            tasks += pavo_base::to_json(Value(t)) + "\n";
        ASSERT_TRUE(media.is_list()) << "requests: " << turn.load() << "\ntasks: " << tasks << "\n"
                                     << (model.requests().size() > 1 ? model.requests()[1].body.substr(0, 3000) : "");
        ASSERT_EQ(media.as_list().size(), 1U) << pavo_base::to_json(media);
        EXPECT_EQ(media.as_list()[0].get("type"), Value("image"));
        EXPECT_EQ(testing_support::read_file(pavo_base::text_form(media.as_list()[0].get("local_path"))), "PNGDATA");
        app.destroy();
        app.wait_turns();
    }
}
