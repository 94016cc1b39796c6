// A chat video request on the real main window under Xvfb, against a
// scripted loopback gateway reached through the credentials override: the
// running message shows the flow's status texts and ends completed with one
// media record in the saved state; the user's stop while the task is polled
// ends it cancelled.
//
// Nothing in the window starts a chat media request from the composer; the
// test calls the window's runtime as the composer would.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../media_fixtures.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/media/chat_media_runtime.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_registry.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace mg = pavo_runtime::media_generation;
namespace mp = pavo_runtime::media_preferences;
using pavo_app::App;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::ScriptedResponse;

namespace {

// The contents the view was told for changed messages, in order.
struct Recorder : pavo_runtime::ConversationObserver {
    std::mutex mutex;
    std::vector<std::string> contents;
    int full_redraws = 0;
    void message_added(const Dict&) override {}
    void message_changed(const Dict& m, pavo_runtime::MessageChange change) override {
        std::lock_guard guard(mutex);
        if (change == pavo_runtime::MessageChange::list) ++full_redraws;
        else contents.push_back(pavo_base::text_form(m.get("content")));
    }
    void turn_state_changed(const pavo_runtime::TurnState&) override {}
    bool heard(const std::string& text) {
        std::lock_guard guard(mutex);
        return std::find(contents.begin(), contents.end(), text) != contents.end();
    }
};

constexpr std::chrono::milliseconds kSlow{700};

// A succeeded task whose clip the scripted gateway serves.
void serve_finished_clip(testing_support::HttpServer& server, const fs::path& clip) {
    server.on("GET", "/v1/contents/generations/tasks/t1",
              ScriptedResponse::json(200, R"({"status": "succeeded", "content": {"video_url": ")" +
                                              server.url("/files/clip.mp4") + R"("}})")
                  .after(kSlow));
    server.on("GET", "/files/clip.mp4", ScriptedResponse::text(200, testing_support::read_file(clip)).after(kSlow));
}

class ChatMediaWindow : public test_support::PavoWindowTest {
protected:
    testing_support::ScopedEnv env;
    testing_support::HttpServer server;
    testing_support::TempDir files;
    std::atomic<double> now{0};

    void SetUp() override {
        PavoWindowTest::SetUp();
        sign_in(42, "token");
        env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", server.url("/v1"));
        env.set("PAVO_MEDIA_KEY_OVERRIDE", "media-key-123456");
        mg::clear_media_model_registry();
        media_fixtures::publish_models(server, {std::string(mp::SEEDANCE_2_FAST_MODEL)});
        // Each answer takes a while, so each status text stays long enough to be drawn.
        server.on("POST", "/v1/contents/generations/tasks",
                  ScriptedResponse::json(200, R"({"id": "t1"})").after(kSlow));
        server.on("GET", "/v1/contents/generations/tasks/t1",
                  ScriptedResponse::json(200, R"({"status": "running"})").after(kSlow));
    }
    void TearDown() override {
        pavo_app::register_agent_provider("codex", nullptr);
        mg::clear_media_model_registry();
    }

    // The window's options with the chat's media waits in virtual time; the
    // worker still yields a little at each wait.
    App::Options media_options() {
        App::Options o = options();
        o.media_clock = {[this] { return now.load(); },
                         [this](double s) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             now = now.load() + s;
                         }};
        return o;
    }

    // A media request's steps take a while each on a loaded machine.
    template <class F>
    static bool wait_until(F&& done) {
        return test_support::gui::wait_until(std::forward<F>(done), std::chrono::seconds(120));
    }
    // The last message of the shown conversation in the saved state file.
    static Dict saved_last_message(App& app) {
        EXPECT_TRUE(app.flush_saves());
        Value state = *pavo_base::parse_json(testing_support::read_file(*app.state_file()));
        const std::string active = state.get("active_session_id").as_string();
        for (const Value& s : state.get("sessions").as_list())
            if (s.get("id").as_string() == active) return s.get("messages").as_list().back().as_dict();
        return {};
    }
    // Builds and shows the window, lets `recorder` listen to its view and
    // submits `prompt` to the window's media runtime as the composer would.
    static std::shared_ptr<mg::MediaGenerationRuntime> start(App& app, Recorder& recorder, const std::string& prompt) {
        app.build();
        EXPECT_TRUE(wait_until([&] { return app.revealed(); }));
        app.view().subscribe(recorder);
        auto runtime = app.agent_runtime()->media_runtime();
        EXPECT_TRUE(runtime);
        if (!runtime) return nullptr;
        EXPECT_TRUE(runtime->submit(prompt, "video", [&app](const Dict& user, const Dict& assistant) {
            app.view().message_added(user);
            app.view().message_added(assistant);
        }));
        return runtime;
    }
};

} // namespace

TEST_F(ChatMediaWindow, AChatVideoRequestShowsItsProgressAndEndsWithOneSavedMediaRecord) {
    ASSERT_TRUE(media_fixtures::make_clip(files / "clip.mp4", 1, true));
    serve_finished_clip(server, files / "clip.mp4");
    tk::Interp interp;
    App app(media_options());
    Recorder recorder;
    auto runtime = start(app, recorder, "生成一段5秒的海边日落视频");
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(wait_until([&] { return !runtime->running() && recorder.full_redraws > 0; }));
    tk::settle();

    for (const char* text : {"已进入 Seedance 本地并发队列，正在提交任务…", "视频任务已提交，正在生成…",
                             "视频正在生成…", "视频已生成，正在保存到本地…"})
        EXPECT_TRUE(recorder.heard(text)) << text;
    Dict saved = saved_last_message(app);
    EXPECT_EQ(saved.get("media_status"), Value("completed"));
    EXPECT_EQ(saved.get("content"), Value("视频已生成。使用模型：" + std::string(mp::SEEDANCE_2_FAST_MODEL)));
    ASSERT_EQ(saved.get("media").as_list().size(), 1U);
    const Dict record = saved.get("media").as_list()[0].as_dict();
    EXPECT_EQ(record.get("type"), Value("video"));
    EXPECT_EQ(record.get("task_id"), Value("t1"));
    EXPECT_EQ(testing_support::read_file(record.get("local_path").as_string()),
              testing_support::read_file(files / "clip.mp4"));

    // The finished message is drawn in the conversation.
    const std::string key = saved.get("message_id").as_string();
    const std::string box = app.chat_page().answer_box_path(key);
    ASSERT_FALSE(box.empty()) << key;
    EXPECT_NE(tk::call({box, "get", "1.0", "end-1c"}).str().find("视频已生成。"), std::string::npos);
    screenshot(app, "chat_media_video_completed.png");
    app.view().unsubscribe(recorder);
    app.destroy();
}

TEST_F(ChatMediaWindow, StoppingWhileTheTaskIsPolledEndsTheRequestCancelled) {
    tk::Interp interp;
    App app(media_options());
    Recorder recorder;
    auto runtime = start(app, recorder, "生成视频：城市夜景");
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(wait_until([&] { return recorder.heard("视频正在生成…"); }));
    EXPECT_TRUE(app.stop_current_task());
    ASSERT_TRUE(wait_until([&] { return !runtime->running() && recorder.full_redraws > 0; }));

    Dict saved = saved_last_message(app);
    EXPECT_EQ(saved.get("media_status"), Value("cancelled"));
    EXPECT_EQ(saved.get("content"), Value("已停止等待视频生成。"));
    EXPECT_TRUE(saved.get("media").as_list().empty());
    std::size_t posts = 0;
    for (const auto& r : server.requests()) posts += r.method == "POST";
    EXPECT_EQ(posts, 1U);
    tk::settle();
    screenshot(app, "chat_media_video_cancelled.png");
    app.view().unsubscribe(recorder);
    app.destroy();
}

// A conversation that ran a turn has a manager of its own, made by the
// composer's turn; its chat media requests wait on the window's clock as the
// window's own do, so here the virtual time moves while the real wait is short.
TEST_F(ChatMediaWindow, AConversationsOwnManagerWaitsOnTheWindowsClock) {
    ASSERT_TRUE(media_fixtures::make_clip(files / "clip.mp4", 1, true));
    serve_finished_clip(server, files / "clip.mp4");
    pavo_app::register_agent_provider(
        "codex", [](pavo_runtime::ConversationApp& a) { return std::make_shared<test_support::StandInAgent>(a); });
    tk::Interp interp;
    App app(media_options());
    app.build();
    ASSERT_TRUE(wait_until([&] { return app.revealed() && app.agent_bootstrap_started(); }));
    const std::string id = app.session().get("id").as_string();
    app.composer().set_text("你好");
    app.send();
    app.wait_turns();
    auto own = app.agent_runtime()->conversation_manager(id);
    ASSERT_TRUE(own) << "the turn ran on the conversation's own manager";
    ASSERT_NE(own, app.agent_runtime());
    auto runtime = own->media_runtime();
    ASSERT_TRUE(runtime);
    ASSERT_NE(runtime, app.agent_runtime()->media_runtime());

    ASSERT_TRUE(runtime->submit("生成一段5秒的海边日落视频", "video"));
    ASSERT_TRUE(wait_until([&] { return !runtime->running(); }));
    runtime->wait_idle();
    EXPECT_GT(now.load(), 0.0) << "the request's waits went by on the window's clock";
    std::size_t polls = 0;
    for (const auto& r : server.requests())
        polls += r.method == "GET" && r.path() == "/v1/contents/generations/tasks/t1";
    EXPECT_GE(polls, 1U);
    app.destroy();
}
