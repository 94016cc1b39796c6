// A turn typed into the window: the agent receives the media instructions,
// its Codex calls the program's own media server to generate an image and
// waits for it, and the finished image is attached to the answer.
#include <gtest/gtest.h>
#include <atomic>
#include <regex>

#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/media_cards/chat_media_view.h"
#include "pavo_app/chat_page/message_row.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_runtime/media/video_task.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "server_fixture.h"
#include "tests/support/runtime_codex_window.h"
#include "tests/pavo_runtime/media/media_fixtures.h"

namespace fs = std::filesystem;
namespace cr = pavo_runtime::codex_route;
using namespace pavo_app;
using pavo_app::chat_page::MessageRow;
using pavo_app::main_window::App;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using testing_support::RecordedRequest, testing_support::ScriptedResponse;

namespace {

using namespace runtime_window;
using namespace test_support::gui;

// The program's own media server, which the agents start.
//
// The program reads its artifacts folder once, at its first use, and keeps it
// for the process (its data folder does not move while it runs); the media
// server, a child of each test's agent, reads it from that test's home. So
// that the window takes the server's files as its own in every test of this
// program, not only in the first, the folder is read once for the suite from
// a data folder of the suite's own, and each test's home points its artifacts
// folder there.
class MediaTurnWindow : public runtime_window::CodexWindowTest {
protected:
    static void SetUpTestSuite() {
        CodexWindowTest::SetUpTestSuite();
        suite_data_ = new testing_support::TempDir();
        testing_support::ScopedEnv env;
        env.set("LOCALAPPDATA", suite_data_->path().string());
        pinned_artifacts_ = pavo_runtime::media::generation::artifact_root();
        fs::create_directories(pinned_artifacts_);
    }
    static void TearDownTestSuite() {
        delete suite_data_;
        suite_data_ = nullptr;
        CodexWindowTest::TearDownTestSuite();
    }
    void SetUp() override {
        media_program = fs::path(PAVO_BIN_DIR) / "pavo";
        CodexWindowTest::SetUp();
        // Something read the folder before the suite did: the pin would not hold.
        ASSERT_EQ(pinned_artifacts_, suite_data_->path() / "Pavo" / "artifacts");
        const fs::path own = pavo_data::local_appdata() / "Pavo" / "artifacts";
        fs::create_directories(own.parent_path());
        fs::remove(own); // made empty by the window's set-up
        fs::create_directory_symlink(pinned_artifacts_, own);
    }

private:
    static inline testing_support::TempDir* suite_data_ = nullptr;
    static inline fs::path pinned_artifacts_;
};

} // namespace

TEST_F(MediaTurnWindow, AnImageGeneratedThroughTheMediaServerIsAttachedToTheAnswer) {
    testing_support::HttpServer gateway, model;
    namespace mp = pavo_runtime::media::preferences;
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
    route_every_turn(request);
    {
        tk::Interp interp;
        App app(options());
        use_program_composer(app);
        app.build();
        ASSERT_TRUE(wait_until([&] { return app.accounts().bootstrap_started() && app.chrome().revealed(); }));
        // A picture attached to the turn reaches the agent's media instructions.
        const fs::path picture = home.home() / "pictures" / "cat.png";
        testing_support::write_file(picture, "PNG");
        app.conversation().session().set(
            &pavo_state::Conversation::attachments,
            pavo_state::RefList<pavo_state::Attachment>(List{Dict{{"status", "ready"},
                                                                  {"media_kind", "image"},
                                                                  {"source_path", picture.string()},
                                                                  {"file_name", "cat.png"}}}));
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
             pavo_runtime::media::mcp::MediaTaskStore().list_turn(pavo_base::text_form(done.get("run_id"))))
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

namespace {

// The last media task id the agent was told about in a request body.
std::string last_task_id(const std::string& body) {
    std::string id;
    static const std::regex pattern(R"re((media-[0-9a-f]{32}))re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), pattern); it != std::sregex_iterator(); ++it)
        id = (*it)[1].str();
    return id;
}

std::string base64_file(const fs::path& file) {
    return pavo_runtime::media::generation::base64_of_file(file.string());
}

// The reader scrolls the conversation down with the wheel, as far as it goes.
void wheel_to_the_end(App& app) {
    const std::string input = app.composer().input()->textbox_path();
    move_to(input, 0, -200);
    for (int i = 0; i < 20; ++i) xdotool({"click", "5"});
    tk::pump(300);
    tk::settle();
}

// The cards on screen: widgets of the chat view showing `text`, mapped.
bool shown(App& app, const std::string& text) {
    for (const auto& w : widgets_showing(app.chrome().root()->path(), text))
        if (w->exists() && w->winfo_ismapped()) return true;
    return false;
}

} // namespace

// Two turns typed into the signed-in window, as a user has them: "画一只猫"
// gives a picture card, then a video request gives a video card with its
// poster; both are kept in the conversation. Real Codex, the program's own
// media server and workers, a scripted model and gateway on loopback; the
// gateway is reached through the override set on this process only.
TEST_F(MediaTurnWindow, APictureAndAVideoTurnShowTheirCardsOnScreen) {
    testing_support::HttpServer gateway, model;
    namespace mp = pavo_runtime::media::preferences;
    const fs::path files = home.home() / "gateway-files";
    fs::create_directories(files);
    ASSERT_TRUE(media_fixtures::sh("convert -size 480x300 gradient:'#f2b36b'-'#7a4a2a' -fill white -pointsize 64 "
                                   "-gravity center -annotate +0+0 'CAT' " +
                                   media_fixtures::quoted(files / "cat.png")));
    ASSERT_TRUE(media_fixtures::sh("ffmpeg -nostdin -y -f lavfi -i testsrc=duration=2:size=640x360:rate=12 "
                                   "-pix_fmt yuv420p " +
                                   media_fixtures::quoted(files / "sea.mp4")));
    media_fixtures::publish_models(gateway, {std::string(mp::IMAGE_MODEL), std::string(mp::SEEDANCE_2_FAST_MODEL)});
    gateway.on("POST", "/v1/images/generations",
               ScriptedResponse::json(200, R"({"data": [{"b64_json": ")" + base64_file(files / "cat.png") + "\"}]}"));
    gateway.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"id": "cgt-sea"})"));
    gateway.on("GET", "/v1/contents/generations/tasks/cgt-sea",
               ScriptedResponse::json(200, R"({"status": "running"})"));
    gateway.on("GET", "/v1/contents/generations/tasks/cgt-sea",
               ScriptedResponse::json(200, R"({"status": "succeeded", "content": {"video_url": ")" +
                                               gateway.url("/files/sea.mp4") + "\"}}"));
    gateway.on("GET", "/files/sea.mp4",
               ScriptedResponse::text(200, testing_support::read_file(files / "sea.mp4"), "video/mp4"));
    model.on("POST", "/v1/responses", [&](const RecordedRequest& r) {
        // The newest user prompt decides the tool; what the agent has seen of
        // the tools decides the step.
        const bool video = r.body.rfind("生成一段海浪的视频") != std::string::npos;
        const std::string generate = video ? "pavo_generate_video" : "pavo_generate_image";
        const std::size_t asked = r.body.rfind(video ? "生成一段海浪的视频" : "画一只猫");
        const std::string since = r.body.substr(asked);
        if (since.find("result_marker") != std::string::npos ||
            since.find("PAVO_MEDIA_RESULT_JSON") != std::string::npos)
            return peer_model::responses_item(peer_model::assistant_text(video ? "视频已生成。" : "图片已生成。"));
        if (const std::string id = last_task_id(since); !id.empty())
            return peer_model::responses_item(mcp_fixture::media_tool_call(
                "pavo_wait_for_media", Dict{{"task_id", id}, {"poll_interval_seconds", 0.5}}, video ? 4 : 2));
        return peer_model::responses_item(mcp_fixture::media_tool_call(
            generate, video ? Dict{{"prompt", "海浪"}, {"duration_seconds", 5}} : Dict{{"prompt", "一只猫"}},
            video ? 3 : 1));
    });
    const cr::RouteRequest request{.model = "deepseek-v4-pro", .key = "sk-gui", .base_url = model.url("/v1")};
    testing_support::ScopedEnv override_env;
    override_env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", gateway.url("/v1"));
    override_env.set("PAVO_MEDIA_KEY_OVERRIDE", "k");
    route_every_turn(request);
    // What the program's start wires up once: messages draw their media as cards.
    MessageRow::set_media_view(pavo_app::media_cards::chat_media_view());
    {
        tk::Interp interp;
        App app(options());
        use_program_composer(app);
        app.build();
        ASSERT_TRUE(wait_until([&] { return app.accounts().bootstrap_started() && app.chrome().revealed(); }));

        std::size_t before = message_count(app);
        runtime_window::type_and_send(app, "画一只猫");
        ASSERT_TRUE(wait_for_turn([&] { return runtime_window::finished(app, before); }))
            << pavo_base::to_json(Value(last_message(app)));
        Dict done = last_message(app);
        ASSERT_TRUE(done.get("media").is_list()) << pavo_base::to_json(Value(done));
        ASSERT_EQ(done.get("media").as_list().size(), 1U);
        const Dict picture = done.get("media").as_list()[0].as_dict();
        EXPECT_EQ(picture.get("type"), Value("image"));
        EXPECT_EQ(testing_support::read_file(pavo_base::text_form(picture.get("local_path"))),
                  testing_support::read_file(files / "cat.png"));
        ASSERT_TRUE(wait_until([&] { return shown(app, "打开位置") && shown(app, "打开"); }))
            << "the picture card is not on screen";
        wheel_to_the_end(app);
        screenshot(app, "media-turn-picture-card");

        before = message_count(app);
        runtime_window::type_and_send(app, "生成一段海浪的视频");
        ASSERT_TRUE(wait_for_turn([&] { return runtime_window::finished(app, before); }))
            << pavo_base::to_json(Value(last_message(app)));
        done = last_message(app);
        ASSERT_TRUE(done.get("media").is_list()) << pavo_base::to_json(Value(done));
        ASSERT_EQ(done.get("media").as_list().size(), 1U);
        const Dict video = done.get("media").as_list()[0].as_dict();
        EXPECT_EQ(video.get("type"), Value("video"));
        EXPECT_EQ(fs::file_size(pavo_base::text_form(video.get("local_path"))), fs::file_size(files / "sea.mp4"));
        const std::string poster = pavo_base::text_form(video.get("poster_path"));
        EXPECT_TRUE(!poster.empty() && fs::file_size(poster) > 0) << pavo_base::to_json(Value(video));
        ASSERT_TRUE(wait_until([&] { return shown(app, "播放") && shown(app, "点击播放生成视频"); }))
            << "the video card is not on screen";
        wheel_to_the_end(app);
        screenshot(app, "media-turn-video-card");

        // Both answers are kept with their media in the saved conversation.
        ASSERT_TRUE(app.conversation().flush_saves());
        const std::string saved = testing_support::read_file(*app.conversation().state_file());
        EXPECT_NE(saved.find(pavo_base::text_form(picture.get("local_path"))), std::string::npos);
        EXPECT_NE(saved.find(pavo_base::text_form(video.get("local_path"))), std::string::npos);
        app.destroy();
        app.wait_turns();
    }
}
