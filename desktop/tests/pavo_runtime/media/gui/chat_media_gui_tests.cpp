// A chat video request on the real main window under Xvfb, against a
// scripted loopback gateway reached through the credentials override: the
// running message shows the flow's status texts and ends completed with one
// media record in the saved state; the user's stop while the task is polled
// ends it cancelled. An agent that repeats a media result marker in its
// reply gets the file's card under its answer, never the marker line.
//
// Nothing in the window starts a chat media request from the composer; the
// test calls the window's runtime as the composer would.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../media_fixtures.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/media_cards/chat_media_view.h"
#include "pavo_app/chat_page/message_row.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/media/chat_media_runtime.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/media_registry.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

using pavo_app::main_window::App;
using pavo_state::MessageRef;

namespace {

// The texts the window shows under `path`: themed labels, plain labels and text boxes.
std::string shown_text(const std::string& path) {
    std::string out;
    for (const std::string& p : test_support::gui::widget_paths(path)) {
        const std::string cls = tk::call({"winfo", "class", p}).str();
        if (cls == "Text") out += tk::call({p, "get", "1.0", "end-1c"}).str() + "\n";
    }
    for (const std::string& t : test_support::gui::label_texts(path)) out += t + "\n";
    return out + test_support::gui::tk_label_texts(path);
}

// The contents the view was told for changed messages, in order.
struct Recorder : pavo_runtime::core::ConversationObserver {
    std::mutex mutex;
    std::vector<std::string> contents;
    int full_redraws = 0;
    void message_added(const pavo_state::MessageRef&) override {}
    void message_changed(const pavo_state::MessageRef& m, pavo_runtime::core::MessageChange change) override {
        std::lock_guard guard(mutex);
        if (change == pavo_runtime::core::MessageChange::list) ++full_redraws;
        else contents.push_back(pavo_base::text_form(m.tree().get("content")));
    }
    void turn_state_changed(const pavo_runtime::core::TurnState&) override {}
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
    void a_repeated_marker_becomes_the_files_card(bool with_manager);
    void TearDown() override {
        pavo_app::window::register_agent_provider("codex", nullptr);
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
        EXPECT_TRUE(app.conversation().flush_saves());
        Value state = *pavo_base::parse_json(testing_support::read_file(*app.conversation().state_file()));
        const std::string active = state.get("active_session_id").as_string();
        for (const Value& s : state.get("sessions").as_list()) {
            const pavo_base::List messages = s.get("messages").as_list();
            if (s.get("id").as_string() == active) return messages[messages.size() - 1].as_dict();
        }
        return {};
    }
    // Builds and shows the window, lets `recorder` listen to its view and
    // submits `prompt` to the window's media runtime as the composer would.
    static std::shared_ptr<mg::MediaGenerationRuntime> start(App& app, Recorder& recorder, const std::string& prompt) {
        use_program_composer(app);
        app.build();
        EXPECT_TRUE(wait_until([&] { return app.chrome().revealed(); }));
        app.conversation().view().subscribe(recorder);
        auto runtime = app.conversation().agent_runtime()->media_runtime();
        EXPECT_TRUE(runtime);
        if (!runtime) return nullptr;
        EXPECT_TRUE(runtime->submit(prompt, "video", [&app](const MessageRef& user, const MessageRef& assistant) {
            app.conversation().view().message_added(user);
            app.conversation().view().message_added(assistant);
        }));
        return runtime;
    }
};

} // namespace

TEST_F(ChatMediaWindow, AChatVideoRequestShowsItsProgressAndEndsWithOneSavedMediaRecord) {
    // As the program's start wires it: a message draws its media as cards.
    pavo_app::chat_page::MessageRow::set_media_view(pavo_app::media_cards::chat_media_view());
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
    ASSERT_TRUE(saved.get("media").is_list()) << pavo_base::to_json(Value(saved));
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
    // The final redraw puts the video's card under the answer: its poster
    // with the play hint, the file's name and the play button.
    const std::string row = app.chat_page().row_path(key);
    const std::string file_name = fs::path(record.get("local_path").as_string()).filename().string();
    ASSERT_TRUE(wait_until([&] {
        tk::settle();
        const auto labels = test_support::gui::label_texts(row);
        return test_support::gui::contains(labels, "点击播放生成视频") &&
               test_support::gui::contains(labels, file_name);
    })) << shown_text(row);
    bool play_shown = false;
    for (const auto& w : test_support::gui::widgets_showing(row, "播放"))
        play_shown = play_shown || (w->exists() && w->winfo_ismapped());
    EXPECT_TRUE(play_shown) << shown_text(row);
    screenshot(app, "chat_media_video_completed.png");
    app.conversation().view().unsubscribe(recorder);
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
    app.conversation().view().unsubscribe(recorder);
    app.destroy();
}

// A conversation that ran a turn has a manager of its own, made by the
// composer's turn; its chat media requests wait on the window's clock as the
// window's own do, so here the virtual time moves while the real wait is short.
TEST_F(ChatMediaWindow, AConversationsOwnManagerWaitsOnTheWindowsClock) {
    ASSERT_TRUE(media_fixtures::make_clip(files / "clip.mp4", 1, true));
    serve_finished_clip(server, files / "clip.mp4");
    pavo_app::window::register_agent_provider("codex", [](pavo_runtime::core::ConversationApp& a) {
        return std::make_shared<test_support::StandInAgent>(a);
    });
    tk::Interp interp;
    App app(media_options());
    use_program_composer(app);
    app.build();
    ASSERT_TRUE(wait_until([&] { return app.chrome().revealed() && app.accounts().bootstrap_started(); }));
    const std::string id = app.conversation().session().tree().get("id").as_string();
    app.composer().set_text("你好");
    app.turns().submit();
    app.wait_turns();
    auto own = app.conversation().agent_runtime()->conversation_manager(id);
    ASSERT_TRUE(own) << "the turn ran on the conversation's own manager";
    ASSERT_NE(own, app.conversation().agent_runtime());
    auto runtime = own->media_runtime();
    ASSERT_TRUE(runtime);
    ASSERT_NE(runtime, app.conversation().agent_runtime()->media_runtime());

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

namespace {

// An agent whose reply repeats the marker line a media tool gave it, between
// two lines of its own, as agents do when they quote a tool's result.
class RepeatingAgent : public test_support::StandInAgent {
public:
    RepeatingAgent(pavo_runtime::core::ConversationApp& app, std::string reply)
        : StandInAgent(app), reply_(std::move(reply)) {}
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string&,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback) override {
        return {true, reply_, ""};
    }

private:
    std::string reply_;
};

} // namespace

// The user types a request and presses Enter; the agent answers with a line
// of text and the marker of a picture in the artifact folder. The answer
// shows the line and the picture's card; the marker is in no text on screen
// nor in the saved message, whose media hold the picture.
void ChatMediaWindow::a_repeated_marker_becomes_the_files_card(bool with_manager) {
    std::optional<testing_support::WindowManager> wm;
    if (with_manager) wm.emplace();
    const fs::path picture = mg::artifact_root() / "image" / "repeated-cat.png";
    fs::create_directories(picture.parent_path());
    ASSERT_TRUE(media_fixtures::sh("convert -size 320x200 xc:'#3366cc' " + media_fixtures::quoted(picture)));
    const std::string marker =
        std::string(mg::MEDIA_RESULT_PREFIX) + R"({"kind":"image","local_path":")" + picture.string() + R"("})";
    const std::string reply = "猫已经画好了。\n\n" + marker + "\n\n需要换个颜色可以告诉我。";
    pavo_app::window::register_agent_provider("codex", [reply](pavo_runtime::core::ConversationApp& a) {
        return std::make_shared<RepeatingAgent>(a, reply);
    });
    pavo_app::chat_page::MessageRow::set_media_view(pavo_app::media_cards::chat_media_view());
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    ASSERT_TRUE(wait_until([&] { return app.chrome().revealed() && app.accounts().bootstrap_started(); }));
    const std::string input = app.composer().input()->textbox_path();
    test_support::gui::focus(input);
    app.composer().input()->insert("1.0", "画一只猫");
    tk::update();
    test_support::gui::xdotool({"key", "Return"});
    Dict saved;
    // The finished answer carries its outcome.
    ASSERT_TRUE(test_support::gui::wait_until([&] {
        tk::settle();
        saved = saved_last_message(app);
        return saved.get("role") == Value("assistant") && saved.contains("ok");
    })) << pavo_base::to_json(Value(saved));
    EXPECT_EQ(saved.get("content"), Value("猫已经画好了。\n\n需要换个颜色可以告诉我。"));
    ASSERT_TRUE(saved.get("media").is_list()) << pavo_base::to_json(Value(saved));
    ASSERT_EQ(saved.get("media").as_list().size(), 1U);
    const Dict record = saved.get("media").as_list()[0].as_dict();
    EXPECT_EQ(record.get("type"), Value("image"));
    EXPECT_EQ(fs::path(record.get("local_path").as_string()), fs::canonical(picture));

    const std::string key = saved.get("message_id").as_string();
    const std::string row = app.chat_page().row_path(key);
    ASSERT_FALSE(row.empty()) << key;
    ASSERT_TRUE(wait_until([&] {
        tk::settle();
        return test_support::gui::contains(test_support::gui::label_texts(row), "repeated-cat.png");
    })) << shown_text(row);
    const std::string on_screen = shown_text(app.chrome().root()->path());
    EXPECT_NE(on_screen.find("猫已经画好了。"), std::string::npos) << on_screen;
    EXPECT_EQ(on_screen.find("PAVO_MEDIA_RESULT_JSON"), std::string::npos) << on_screen;
    EXPECT_EQ(on_screen.find("local_path"), std::string::npos) << on_screen;
    screenshot(app, std::string("chat_media_repeated_marker_") + (with_manager ? "openbox" : "bare") + ".png");
    app.destroy();
    app.wait_turns();
}

TEST_F(ChatMediaWindow, AMarkerTheAgentRepeatsShowsItsFilesCardNeverTheMarker) {
    a_repeated_marker_becomes_the_files_card(false);
}

TEST_F(ChatMediaWindow, UnderAWindowManagerAMarkerTheAgentRepeatsShowsItsFilesCardNeverTheMarker) {
    a_repeated_marker_becomes_the_files_card(true);
}
