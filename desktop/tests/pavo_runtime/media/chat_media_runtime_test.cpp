// The chat media runtime on a window stand-in: accepting and refusing
// requests, the messages it writes, the view updates it asks for, abort, and
// a request that cannot be built. The flows are scripted except where a
// request is refused by the real flow's validation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/chat_media_runtime.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/pavo_runtime/media/media_fixtures.h"

using pavo_state::Message;
using pavo_state::MessageRef;

namespace {

// Records what the view hears; a session can be made to fail. Its posted
// steps wait until the test runs them on its own thread, the state's owner,
// as the Tk event loop would.
struct RecordingApp : test_support::QuietConversationApp {
    // Guards heard and saves, which the app's callbacks may touch from another thread; the tests
    // read both directly once the job is idle.
    std::mutex mutex;
    std::vector<std::string> heard;
    bool broken_session = false;
    int saves = 0;
    RecordingApp() {
        // One active conversation with the placeholder title, which a first request replaces with
        // text from its prompt.
        state = Dict{{"sessions", List{Dict{{"id", "c1"}, {"title", "新建任务"}, {"messages", List{}}}}},
                     {"active_session_id", "c1"}};
    }
    // Lets a test make submit fail while it builds a request. Helpers that must work regardless of
    // the flag call the base class version.
    pavo_state::ConversationRef session() override {
        if (broken_session) throw std::runtime_error("会话已删除");
        return QuietConversationApp::session();
    }
    void save_state() override {
        std::lock_guard guard(mutex);
        ++saves;
    }
    void note(std::string what) {
        std::lock_guard guard(mutex);
        heard.push_back(std::move(what));
    }
    void message_changed(const pavo_state::MessageRef& m, pavo_runtime::core::MessageChange c) override {
        // Gives entries such as "changed:content 视频正在生成…"; a change that comes with an empty
        // message is noted by its name alone, as "changed:list".
        note(std::string(test_support::change_name(c)) +
             (m.tree().empty() ? "" : " " + pavo_base::text_form(m.tree().get("content"))));
    }
    void turn_state_changed(const pavo_runtime::core::TurnState& s) override { note(test_support::turn_name(s)); }
    List messages() { return QuietConversationApp::session().tree().get("messages").as_list(); }

    // A lock of its own, so that queueing a step never contends with the recording above.
    std::mutex steps_mutex;
    std::vector<std::function<void()>> steps;
    // May be called from the job's thread, so it only queues. Running the step here would write
    // the state off the thread that owns it.
    void post_to_ui(std::function<void()> fn) override {
        std::lock_guard guard(steps_mutex);
        steps.push_back(std::move(fn));
    }
    // The window's turn: runs what was posted to it, in order.
    void run_steps() {
        // Takes the whole queue under the lock but runs it unlocked, since a step may post another
        // one and would otherwise deadlock. The loop goes round again until a pass finds nothing,
        // so steps posted by steps run too.
        for (;;) {
            std::vector<std::function<void()>> now;
            {
                std::lock_guard guard(steps_mutex);
                now.swap(steps);
            }
            if (now.empty()) return;
            for (auto& step : now) step();
        }
    }
    // The job of the last request has ended and the window has run what it
    // handed back.
    void settle(mg::MediaGenerationRuntime& runtime) {
        // The order matters: the job posts its result before it counts as idle, so running the
        // steps first could miss it.
        runtime.wait_idle();
        run_steps();
    }
};

// A flow that holds until released, then answers what `finish` says.
struct HeldFlow {
    // A two-way handshake between the test and the job's thread. The flags, not the notifications,
    // carry the facts, so it does not matter which side arrives first. They are never reset, so
    // one object holds one flow; a second hold would pass straight through.
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool released = false;
    void wait_started() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return started; });
    }
    void hold() {
        std::unique_lock lock(mutex);
        started = true;
        cv.notify_all();
        // Waiting gives up the mutex, which is what lets release take it and set the flag.
        cv.wait(lock, [this] { return released; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

mg::MediaGenerationResult made(const std::string& kind, const std::string& model) {
    // The kind shapes the path: "image" gives /data/artifacts/images/image_1.bin, whose last part
    // later becomes the record's name. Only a video carries a task id and a duration other than
    // zero.
    return mg::MediaGenerationResult{.kind = kind,
                                     .model = model,
                                     .local_path = "/data/artifacts/" + kind + "s/" + kind + "_1.bin",
                                     .source_url = "https://cdn.example/x",
                                     .task_id = kind == "video" ? "t1" : "",
                                     .duration_seconds = kind == "video" ? pavo_state::Number(5.0)
                                                                         : pavo_state::Number(std::int64_t{0})};
}

// A video flow that shows a status text, then gives its video.
mg::ChatMediaFlows status_then_video() {
    // The image flow stays empty, so tests using this pair must submit videos only.
    return {.image = {}, .video = [](const mg::VideoGenerationRequest& r, const mg::VideoCallbacks& c) {
                c.on_status("视频正在生成…");
                return made("video", r.model_id);
            }};
}

} // namespace

TEST(ChatMediaRuntime, RefusesUnknownKindsAndASecondRequest) {
    RecordingApp app;
    HeldFlow held;
    mg::MediaGenerationRuntime runtime(
        app, {}, {.image = {}, .video = [&](const mg::VideoGenerationRequest& r, const mg::VideoCallbacks& c) {
                      // Cancellation is asked about only after the hold, so an abort made while
                      // the flow is held is certain to be seen.
                      held.hold();
                      if (c.cancelled()) throw mg::MediaCancelled("视频生成已停止。");
                      return made("video", r.model_id);
                  }});
    EXPECT_FALSE(runtime.running());
    EXPECT_FALSE(runtime.abort());
    // The kind must match exactly: other case, a leading space, an unknown word and an empty
    // string are all refused, with no message written and nothing saved.
    for (const char* kind : {"Video", " video", "audio", ""}) EXPECT_FALSE(runtime.submit("生成视频", kind)) << kind;
    EXPECT_TRUE(app.messages().empty());
    EXPECT_EQ(app.saves, 0);

    int rendered = 0;
    // The callback runs inside submit, once both messages exist. That is why the count can be
    // checked right after submit returns, while the flow is still held.
    ASSERT_TRUE(runtime.submit("生成一段海边日落的视频", "video", [&](MessageRef user, MessageRef assistant) {
        ++rendered;
        EXPECT_EQ(user.text(&Message::role), "user");
        EXPECT_EQ(assistant.text(&Message::media_status), "running");
    }));
    EXPECT_EQ(rendered, 1);
    held.wait_started();
    EXPECT_TRUE(runtime.running());
    EXPECT_TRUE(app.turn().request_running());
    // A refused second request leaves no trace: the conversation keeps the two messages of the
    // first.
    EXPECT_FALSE(runtime.submit("再来一个视频", "video"));
    EXPECT_EQ(app.messages().size(), 2U);
    EXPECT_TRUE(runtime.abort());
    // Abort answers whether a request is running, not whether it is the first to stop it, so
    // repeating it gives true again.
    EXPECT_TRUE(runtime.abort());
    // Must come after abort; released earlier, the flow could find no cancellation and return a
    // video.
    held.release();
    app.settle(runtime);
    EXPECT_FALSE(runtime.running());
    EXPECT_FALSE(runtime.abort());
    EXPECT_FALSE(app.turn().request_running());

    List messages = app.messages();
    Dict assistant = messages[1].as_dict();
    // The text of the thrown MediaCancelled becomes the reply, and the status is cancelled instead
    // of failed.
    EXPECT_EQ(assistant.get("content").as_string(), "视频生成已停止。");
    EXPECT_EQ(assistant.get("media_status").as_string(), "cancelled");
    EXPECT_FALSE(assistant.contains("_running")); // no running reply
    EXPECT_EQ(pavo_base::to_json(assistant.get("media")), "[]");
    EXPECT_EQ(app.heard.front(), "turn:running");
    EXPECT_EQ(app.heard.back(), "turn:idle");
}

// In a conversation that has sent document passages with a question, a
// media request goes with the whole prompt, while the user's bubble and the
// conversation's title keep what comes before the passages.
TEST(ChatMediaRuntime, AfterADocumentQuestionTheBubbleAndTitleKeepOnlyWhatTheUserWrote) {
    testing_support::TempHome home;
    RecordingApp app;
    // Marks the conversation as one that has sent document passages. Without such a mark this test
    // would not cover the splitting of the prompt.
    app.QuietConversationApp::session().set(&pavo_state::Conversation::_visible_messages, true);
    std::string requested;
    mg::MediaGenerationRuntime runtime(app, {}, {.image = [&](const mg::ImageGenerationRequest& r) {
                                           // Written on the job's thread and read only after
                                           // settle has waited for that job.
                                           requested = r.prompt;
                                           return made("image", r.model_id);
                                       }});
    const std::string question = "按附件里的配色画一张海报";
    // The two spaces and blank lines before the opening tag belong to neither part the user sees:
    // bubble and title must equal the question exactly.
    const std::string prompt = question + "  \n\n<pavo-document-context>\n\n[附件片段 1] 文件=色卡.txt; 未标页码\n主色 "
                                          "#3366cc\n\n</pavo-document-context>";
    ASSERT_TRUE(runtime.submit(prompt, "image"));
    app.settle(runtime);
    EXPECT_EQ(requested, prompt);
    const List messages = app.messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].get("content").as_string(), question);
    EXPECT_EQ(app.session().tree().get("title").as_string(), question);
    // A prompt without passages stays whole.
    ASSERT_TRUE(runtime.submit("再画一张", "image"));
    app.settle(runtime);
    // Index 2 is the user message of the second request, after the pair left by the first.
    EXPECT_EQ(app.messages()[2].get("content").as_string(), "再画一张");
}

TEST(ChatMediaRuntime, ACompletedImageWritesTheMessagesAndOneMediaRecord) {
    testing_support::TempHome home;
    RecordingApp app;
    HeldFlow held;
    // An image flow receives only the request and no callbacks, so it has no way to ask whether it
    // was cancelled.
    mg::MediaGenerationRuntime runtime(app, {}, {.image = [&](const mg::ImageGenerationRequest& r) {
                                           held.hold();
                                           EXPECT_EQ(r.size, "2560x1440");
                                           return made("image", r.model_id);
                                       }});
    const std::string prompt = "帮我画一张猫咪头像，要有蓝色的背景和金色的边框，风格可爱一些";
    ASSERT_TRUE(runtime.submit(prompt, "image"));
    held.wait_started();
    // Abort is accepted here, yet the assertions below expect a completed image: a result that
    // still arrives is kept.
    EXPECT_TRUE(runtime.abort()) << "an image request in flight";
    held.release();
    app.settle(runtime);

    Dict session = app.session().tree();
    // The title is cut by code points, not bytes. Here the first 24 characters end with the second
    // comma, so the closing words about style are left out.
    EXPECT_EQ(session.get("title").as_string(), std::string(pavo_base::cp_slice(prompt, 0, 24)));
    List messages = app.messages();
    ASSERT_EQ(messages.size(), 2U);
    Dict user = messages[0].as_dict();
    Dict assistant = messages[1].as_dict();
    EXPECT_EQ(user.get("content").as_string(), prompt);
    EXPECT_EQ(user.get("conversation_id").as_string(), "c1");
    // Both messages of a request share one timestamp.
    EXPECT_EQ(user.get("ts"), assistant.get("ts"));
    EXPECT_EQ(assistant.get("content").as_string(), "图片已生成。使用模型：" + std::string(mp::IMAGE_MODEL));
    EXPECT_EQ(assistant.get("media_status").as_string(), "completed");
    EXPECT_EQ(assistant.get("media_kind").as_string(), "image");
    EXPECT_EQ(assistant.get("model_id").as_string(), mp::IMAGE_MODEL);
    EXPECT_EQ(assistant.get("run_id").as_string().size(), 36U);
    List media = assistant.get("media").as_list();
    ASSERT_EQ(media.size(), 1U);
    Dict record = media[0].as_dict();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record) keys.push_back(key);
    // The keys are compared as a sequence, so their order is part of what is checked, as well as
    // there being no extra ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "name", "local_path", "url", "poster_path", "status",
                                              "model", "task_id", "duration_seconds", "source"}));
    EXPECT_EQ(record.get("type").as_string(), "image");
    EXPECT_EQ(record.get("name").as_string(), "image_1.bin");
    EXPECT_EQ(record.get("source").as_string(), "newapi-volcengine");
    // One save when submit adds the messages, one when the result is written.
    EXPECT_EQ(app.saves, 2);
    EXPECT_NE(std::find(app.heard.begin(), app.heard.end(), "changed:list"), app.heard.end());
}

TEST(ChatMediaRuntime, TheJobKeepsItsCopiesWhileTheWindowChangesTheState) {
    // The window thread goes on changing the state while the job runs: the
    // job's request stays as submit took it, and only the window's step
    // writes the result into the message that submit added.
    testing_support::TempHome home;
    RecordingApp app;
    const pavo_state::StateRef state(app.state);
    // Model and quality are chosen before submit, so these are the values the job must keep.
    mp::set_media_model(state, "image", mp::IMAGE_MODEL);
    mp::set_media_parameter(state, "image", "quality", "4K");
    HeldFlow held;
    mg::ImageGenerationRequest seen;
    mg::MediaGenerationRuntime runtime(app, {}, {.image = [&](const mg::ImageGenerationRequest& r) {
                                           held.hold();
                                           // Copied only after the hold, by which time the window
                                           // has changed everything. A request that merely
                                           // referred to the state would show the new model and
                                           // size here.
                                           seen = r;
                                           return made("image", r.model_id);
                                       }});
    ASSERT_TRUE(runtime.submit("画一只猫", "image"));
    held.wait_started();
    // From here to the release the test plays the window thread, changing the selection, the title
    // and the user's text under the running job.
    mp::set_media_model(state, "image", mp::IMAGE_PRO_MODEL);
    mp::set_media_parameter(state, "image", "quality", "1K");
    app.state.rows(&pavo_state::AccountState::sessions).at(0).set(&pavo_state::Conversation::title, "改过的标题");
    app.QuietConversationApp::messages().at(0).set(&Message::content, "窗口改过的文字");
    held.release();
    app.settle(runtime);
    EXPECT_EQ(seen.model_id, mp::IMAGE_MODEL);
    EXPECT_EQ(seen.size, mp::image_size_for("4K", "16:9"));
    // Makes sure the two qualities give different sizes; otherwise the check before it would prove
    // nothing.
    EXPECT_NE(seen.size, mp::image_size_for("1K", "16:9"));
    const List messages = app.messages();
    ASSERT_EQ(messages.size(), 2U);
    // Writing the result must touch only the assistant message, so the window's edits to the
    // user's text and, below, the title survive.
    EXPECT_EQ(messages[0].get("content").as_string(), "窗口改过的文字");
    EXPECT_EQ(messages[1].get("media_status").as_string(), "completed");
    // The reply names the model that did the work, although the selection has since moved to the
    // other one.
    EXPECT_EQ(messages[1].get("model_id").as_string(), mp::IMAGE_MODEL);
    EXPECT_EQ(app.session().tree().get("title").as_string(), "改过的标题");
    EXPECT_EQ(mp::selected_media_model(state, "image"), mp::IMAGE_PRO_MODEL);
}

TEST(ChatMediaRuntime, StatusTextsRedrawOnlyTheRunningMessage) {
    testing_support::TempHome home;
    RecordingApp app;
    int sessions_drawn = 0;
    mg::MediaGenerationRuntime runtime(
        app, [&] { ++sessions_drawn; }, status_then_video());
    mp::set_media_model(pavo_state::StateRef(app.state), "video", mp::SEEDANCE_2_MODEL);
    ASSERT_TRUE(runtime.submit("生成视频", "video"));
    app.settle(runtime);
    // The full sequence of view calls. The status text redraws one message's content, while the
    // end of the request redraws the list; each is followed by a scroll, and the turn goes idle
    // last, after the result is shown.
    EXPECT_EQ(app.heard,
              (std::vector<std::string>{"turn:running", "changed:content 视频正在生成…", "turn:scroll_to_end",
                                        "changed:list", "turn:scroll_to_end", "turn:idle"}));
    // Twice for the whole request: the status text causes no redraw of the session list.
    EXPECT_EQ(sessions_drawn, 2);
    Dict assistant = app.messages()[1].as_dict();
    EXPECT_EQ(assistant.get("content").as_string(), "视频已生成。使用模型：" + std::string(mp::SEEDANCE_2_MODEL));
    EXPECT_EQ(assistant.get("media").as_list()[0].get("type").as_string(), "video");
}

TEST(ChatMediaRuntime, FailuresEndTheMessageAndFreeTheRuntime) {
    testing_support::TempHome home;
    RecordingApp app;
    // The session has no id and a title of its own.
    app.state.set(&pavo_state::AccountState::sessions,
                  pavo_state::RefList<pavo_state::Conversation>(List{Dict{{"title", "我的任务"}}}));
    // No flows are passed, so the real ones run. The empty prompt makes them stop at validation.
    mg::MediaGenerationRuntime runtime(app);
    // An empty prompt is accepted; the real flow's validation refuses it.
    ASSERT_TRUE(runtime.submit("", "image"));
    app.settle(runtime);
    List messages = app.messages();
    ASSERT_EQ(messages.size(), 2U);
    Dict assistant = messages[1].as_dict();
    // The flow's error text follows a fixed heading on a line of its own.
    EXPECT_EQ(assistant.get("content").as_string(), "媒体生成失败：\nimage prompt is required");
    EXPECT_EQ(assistant.get("media_status").as_string(), "failed");
    // With no id on the session, the key is left out instead of being written empty.
    EXPECT_FALSE(assistant.contains("conversation_id"));
    // A title that is not the placeholder is not replaced by the prompt.
    EXPECT_EQ(app.session().tree().get("title").as_string(), "我的任务");
    EXPECT_EQ(assistant.get("content").as_string().find("媒体生成失败："), 0U);

    // A request that cannot be built reaches the caller and leaves the runtime free.
    app.broken_session = true;
    // The exception leaves submit itself, because the session is read on the caller's thread
    // before any job starts. The runtime must not stay marked as running, or it would refuse every
    // later request; the submit below shows that it does not.
    EXPECT_THROW(runtime.submit("生成视频", "video"), std::runtime_error);
    EXPECT_FALSE(runtime.running());
    app.broken_session = false;
    EXPECT_TRUE(runtime.submit("", "video"));
    app.settle(runtime);
    // The newest message is read from the end, since the earlier failure left its own pair in the
    // conversation.
    EXPECT_EQ(app.messages().back().get("media_status").as_string(), "failed");
    EXPECT_EQ(app.messages().back().get("content").as_string(), "媒体生成失败：\nvideo prompt is required");
}

TEST(ChatMediaRuntime, TheRunningTextNamesTheModel) {
    testing_support::TempHome home;
    RecordingApp app;
    std::vector<std::string> first_texts;
    mg::MediaGenerationRuntime runtime(
        app, {}, {.image = [&](const mg::ImageGenerationRequest& r) { return made("image", r.model_id); }});
    // Captures the text as submit first writes it; by the time settle returns, the completed text
    // has replaced it.
    ASSERT_TRUE(runtime.submit("画一张图", "image", [&](const MessageRef&, const MessageRef& assistant) {
        first_texts.push_back(assistant.text(&Message::content));
    }));
    app.settle(runtime);
    EXPECT_EQ(first_texts, (std::vector<std::string>{"正在使用 doubao-seedream-5-0 生成图片…"}));
}

TEST(ChatMediaRuntime, AFailingPartialRedrawFallsBackToAFullOne) {
    testing_support::TempHome home;
    struct ThrowingApp : RecordingApp {
        void message_changed(const pavo_state::MessageRef& m, pavo_runtime::core::MessageChange c) override {
            // Only the redraw of a single message fails, and nothing is noted for it; the list
            // redraw still works and is recorded.
            if (c == pavo_runtime::core::MessageChange::content) throw std::runtime_error("row gone");
            RecordingApp::message_changed(m, c);
        }
    } app;
    int sessions_drawn = 0;
    mg::MediaGenerationRuntime runtime(
        app, [&] { ++sessions_drawn; }, status_then_video());
    ASSERT_TRUE(runtime.submit("生成视频", "video"));
    app.settle(runtime);
    // The same sequence as for a working view, except that "changed:list" stands where the content
    // change would be. The exception does not end the request, which still reaches its scroll and
    // idle steps.
    EXPECT_EQ(app.heard, (std::vector<std::string>{"turn:running", "changed:list", "turn:scroll_to_end", "changed:list",
                                                   "turn:scroll_to_end", "turn:idle"}));
    EXPECT_EQ(sessions_drawn, 2);
}

TEST(ChatMediaRuntime, QueueWaitTexts) {
    // The second argument is the place in the queue counted from 1, so place 1 has 0 ahead and
    // place 3 has 2. The last two are the running count and the limit.
    EXPECT_EQ(mg::queue_wait_text("Seedance 非 4K 队列", 1, 10, 10),
              "Seedance 非 4K 队列并发已满，正在本机排队（前方 0 个，当前运行 10/10）…");
    EXPECT_EQ(mg::queue_wait_text("Seedance 非 4K 队列", 3, 10, 10),
              "Seedance 非 4K 队列并发已满，正在本机排队（前方 2 个，当前运行 10/10）…");
    // Place 0 also gives 0 ahead, not -1.
    EXPECT_EQ(mg::queue_wait_text("Seedance 4K 队列", 0, 1, 1),
              "Seedance 4K 队列并发已满，正在本机排队（前方 0 个，当前运行 1/1）…");
}

TEST(ChatMediaRuntime, TheWindowThreadAloneWritesTheResultAndOnlyWhileTheRuntimeLives) {
    testing_support::TempHome home;
    RecordingApp app;
    mp::set_media_model(pavo_state::StateRef(app.state), "video", mp::SEEDANCE_2_MODEL);
    // Held by pointer so the test can destroy the runtime while its steps are still queued. The
    // callback for the session list may be null.
    auto runtime = std::make_unique<mg::MediaGenerationRuntime>(app, nullptr, status_then_video());
    ASSERT_TRUE(runtime->submit("生成视频", "video"));
    // Waits for the job without running the window's steps, which settle would do; the gap between
    // the two is what this test looks at.
    runtime->wait_idle();
    // The flow has ended; until the window runs its steps the message is as
    // submit left it and nothing more was saved.
    const std::string running_text = app.messages()[1].get("content").as_string();
    EXPECT_EQ(app.messages()[1].get("media_status").as_string(), "running");
    EXPECT_EQ(app.saves, 1);
    // The runtime stays busy until the window has written the result, not merely until the flow
    // ends.
    EXPECT_TRUE(runtime->running());
    app.run_steps();
    EXPECT_EQ(app.messages()[1].get("media_status").as_string(), "completed");
    EXPECT_EQ(app.saves, 2);
    EXPECT_FALSE(runtime->running());
    EXPECT_FALSE(app.turn().request_running());

    // A second request whose runtime goes before the window runs its steps:
    // they do nothing (no write, no save, no view call).
    ASSERT_TRUE(runtime->submit("再生成一个视频", "video"));
    runtime->wait_idle();
    // The steps of the second request are already queued at this point and outlive the runtime, so
    // they must find out for themselves that it is gone before touching it.
    runtime.reset();
    // Counted after the reset, so that only calls made by the leftover steps could change it.
    const std::size_t heard = app.heard.size();
    app.run_steps();
    // Index 3 is the assistant message of the second request. It keeps its running text, which
    // equals the first one's because the model is the same.
    EXPECT_EQ(app.messages()[3].get("content").as_string(), running_text);
    EXPECT_EQ(app.messages()[3].get("media_status").as_string(), "running");
    // Two saves from the first request and one from the second submit; the leftover steps add
    // none.
    EXPECT_EQ(app.saves, 3);
    EXPECT_EQ(app.heard.size(), heard);
}
