// The composer's rules and one composer turn without a window: tables of
// access modes, models, chip labels, task analyses, classifiers and Agnes
// intents; the turn worker with scripted agents (what the agent reads, the
// final status of completed, failed, stopped and faulty turns); the completion
// of a steered running message; the hand-over of the composer's files.
#include <gtest/gtest.h>

#include <thread>

#include "pavo_app/composer/composer.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/turn_worker.h"
#include "tests/pavo_runtime/core/manager/fakes.h"
#include "testing/temp_env.h"
#include "tests/support/message_names.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace test_support;
using pavo_state::AccountState;
using pavo_state::Conversation;
using pavo_state::ConversationRef;

namespace {

// One row of a rule table. The input is a Value rather than a string so that a row can hold null,
// false or a number, the kinds a stored state may contain as well as text.
struct Case {
    Value input;
    std::string expected;
};

// A message's member as it is stored.
Value stored(const MessageRef& message, std::string_view key) {
    // Reads through the record's tree, so a test compares the stored value with its kind:
    // Value(true) is not the text "true". Members with a leading underscore can be read the same
    // way.
    return message.tree().get(key);
}

} // namespace

// The rule is an exact match: one spelling yields full control and everything else falls back to
// asking. A leading space, the English word "full" and the number 1 all fall back, so no near
// match can widen access.
TEST(ComposerRules, AccessModesReadOnlyAConfirmedFullControlAsFullControl) {
    const std::vector<Case> cases{
        {Value(), "请求批准"},
        {"", "请求批准"},
        {false, "请求批准"},
        {0, "请求批准"},
        {"完全控制", "完全控制"},
        {"请求批准", "请求批准"},
        // Earlier editions' full-access names need a new confirmation.
        {"完全访问", "请求批准"},
        {"自动编辑", "请求批准"},
        {"变更前确认", "请求批准"},
        {"请求审批", "请求批准"},
        {"确认后访问", "请求批准"},
        {"计划模式", "请求批准"},
        {" 完全控制", "请求批准"},
        {"full", "请求批准"},
        {1, "请求批准"},
    };
    // Each value as the state file stored it, read as the composer reads it.
    for (const Case& c : cases) {
        // The value goes through the state record's own text reading first, so each row checks
        // that reading and the normalising together. The null row has the key present with a null
        // value; the check after the loop covers a state without the key.
        const pavo_state::StateRef state(Dict{{"access_mode", c.input}});
        EXPECT_EQ(pavo_app::composer::normalize_access_mode(state.text(&AccountState::access_mode)), c.expected)
            << pavo_base::to_repr(c.input);
    }
    EXPECT_EQ(pavo_app::composer::normalize_access_mode(pavo_state::StateRef(Dict()).text(&AccountState::access_mode)),
              "请求批准")
        << "no stored mode asks";
    // Only these fragments are required, so the wording around them may change, but the
    // confirmation must keep naming the workspace, the two policy values, the reach outside the
    // sandbox and the closing question.
    const std::string text = pavo_app::composer::full_control_confirmation();
    for (const char* needed : {"在授权工作区内", "danger-full-access", "never", "沙箱之外", "是否继续？"})
        EXPECT_NE(text.find(needed), std::string::npos) << needed;
}

TEST(ComposerRules, ModelsAreNormalisedThroughTheCatalogAliases) {
    // Blank or missing input gives the default model, and surrounding spaces are trimmed before
    // the lookup. Aliases tell case apart: "Kimi" becomes "kimi-k2.6", while "kimi" matches
    // nothing and ends at the default "glm-5.3-flash". A name the catalog knows comes back
    // unchanged.
    const std::vector<Case> cases{
        {Value(), "glm-5.3-flash"}, {"", "glm-5.3-flash"},
        {"   ", "glm-5.3-flash"},   {" kimi-k3 ", "kimi-k3"},
        {"GLM-5.2", "glm-5.3"},     {"Kimi", "kimi-k2.6"},
        {"kimi", "glm-5.3-flash"},  {"deepseek-v4-pro", "deepseek-v4-pro"},
    };
    for (const Case& c : cases) {
        const pavo_state::StateRef state(Dict{{"active_model", c.input}});
        // Every row is read for the same agent name, so the defaults in this table hold for that
        // agent; the table says nothing about others.
        EXPECT_EQ(pavo_app::composer::normalize_model(state.text(&AccountState::active_model), "Hermes"), c.expected)
            << pavo_base::to_repr(c.input);
    }
}

TEST(ComposerRules, ChipLabelsNameKindAndFileAndShortenPast24Characters) {
    using pavo_app::composer::attachment_label;
    using pavo_app::composer::legacy_file_label;
    using pavo_app::composer::shorten_label;
    // The label is a kind, a separator and a name. The kind is normally the file type in upper
    // case, and each half has its own fallback when its member is missing, as the last two
    // attachments show.
    EXPECT_EQ(attachment_label(pavo_state::AttachmentRef(Dict{{"file_name", "a.pdf"}, {"file_type", "pdf"}})),
              "PDF · a.pdf");
    // For a video the media kind wins over the file type, so the label says 视频 and not MP4. The
    // image below keeps its file type, PNG.
    EXPECT_EQ(attachment_label(pavo_state::AttachmentRef(
                  Dict{{"file_name", "c.mp4"}, {"media_kind", "video"}, {"file_type", "mp4"}})),
              "视频 · c.mp4");
    EXPECT_EQ(attachment_label(pavo_state::AttachmentRef(
                  Dict{{"file_name", "p.png"}, {"media_kind", "image"}, {"file_type", "png"}})),
              "PNG · p.png");
    EXPECT_EQ(attachment_label(pavo_state::AttachmentRef(Dict{{"file_name", "x"}})), "文件 · x");
    EXPECT_EQ(attachment_label(pavo_state::AttachmentRef(Dict{{"file_type", "txt"}})), "TXT · 附件");
    // Both kinds of separator are split whatever the platform, and a trailing one is ignored, so
    // "C:\work\notes\" gives "notes". A bare drive has no last part to show and stays whole.
    const std::vector<std::pair<std::string, std::string>> paths{
        {"/home/u/report.docx", "report.docx"},
        {"C:\\work\\notes\\", "notes"},
        {"C:\\", "C:\\"},
        {"plain.txt", "plain.txt"},
    };
    for (const auto& [path, label] : paths) EXPECT_EQ(legacy_file_label(path), label) << path;
    // The limit is inclusive: exactly 24 characters pass untouched.
    const std::string twenty_four = "abcdefghijklmnopqrstuvwx";
    EXPECT_EQ(shorten_label(twenty_four), twenty_four);
    // "PDF · " is 6 characters, and with 19 more the label has 25, one too many. The first 10 and
    // the last 10 are kept around the ellipsis, so the result has 21 characters.
    EXPECT_EQ(shorten_label("PDF · " + std::string(19, 'n')), "PDF · nnnn…nnnnnnnnnn");
    // Again 25 characters, but 75 bytes in UTF-8. Counting or cutting by bytes would shorten other
    // labels and could split a character; here the five in the middle, 甲 to 戊, are dropped.
    EXPECT_EQ(shorten_label("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰"),
              "一二三四五六七八九十…己庚辛壬癸子丑寅卯辰");
}

TEST(TurnText, TaskAnalysisClassifiesByKeywordsInFiveLines) {
    struct Row {
        std::string prompt, type;
    };
    // The order of the classes matters where a prompt fits two: one that opens with 你好 but goes on
    // to ask about the weather is a question, not a greeting. Greetings tell case apart, so "hi
    // there" is one and "HI" is plain text.
    const std::vector<Row> rows{
        {"", "普通文本任务"},
        {"   \n ", "普通文本任务"},
        {"你好？", "普通问候"},
        {"hi there", "普通问候"},
        {"HI", "普通文本任务"},
        {"你好，请问今天的天气怎么样呢？", "问答任务"},
        {"这个 debugger 有问题", "开发/排错任务"},
        {"修复一下", "开发/排错任务"},
        {"写一首诗", "普通文本任务"},
    };
    for (const Row& r : rows) {
        const std::string text = task_analysis(r.prompt, "kimi-k3", {});
        // The newlines on both sides make the type match as a whole line, so a longer type that
        // merely contains the expected one would not pass.
        EXPECT_NE(text.find("\n任务类型：" + r.type + "\n"), std::string::npos) << r.prompt << "\n" << text;
    }
    // With nothing given, each field shows its own placeholder instead of an empty value, so the
    // analysis keeps its five lines whatever is missing.
    EXPECT_EQ(task_analysis("", "", {}), "用户输入：空输入\n任务类型：普通文本任务\n处理策略：理解用户目标，保持回答清"
                                         "晰、简洁。\n模型：Codex\n技能：未启用");
    // A line break in the prompt becomes a space; otherwise the prompt would spill into the lines
    // of the other fields. The prefix is cut by the byte size of the expected text, which is what
    // substr counts.
    EXPECT_EQ(task_analysis("a\nb", "m", {"写作", "搜索"}).substr(0, std::string("用户输入：a b\n").size()),
              "用户输入：a b\n");
    EXPECT_NE(task_analysis("x", "m", {"写作", "搜索"}).find("技能：写作, 搜索"), std::string::npos);
    const std::string long_prompt(300, 'z');
    // The newline directly after the 120th z proves that the 300 characters are cut at 120 and
    // that no ellipsis is added.
    EXPECT_NE(task_analysis(long_prompt).find("用户输入：" + std::string(120, 'z') + "\n"), std::string::npos);
}

TEST(TurnText, ChangeAndBrowserClassifiersMatchLowerCasedSubstrings) {
    // Keywords are matched inside words too, which is why "prefix" counts as a change request.
    // Making a web page alone does not count, but putting it on the desktop does, because that
    // writes a file.
    const std::vector<std::pair<std::string, bool>> change{
        {"Please EDIT the report", true}, {"prefix", true}, {"做一个网页放到桌面", true}, {"做一个网页", false},
        {"把报告保存到桌面", true},       {"", false},      {"讲个故事", false},
    };
    for (const auto& [prompt, expected] : change) EXPECT_EQ(looks_like_change_request(prompt), expected) << prompt;
    struct Row {
        std::string prompt;
        std::vector<std::string> skills;
        bool expected;
    };
    // Two things must hold together: a browser skill is enabled and the prompt asks for a browser
    // action. A question about the skill itself, opening a folder, or a web prompt with no skill
    // each lack one of them. The skill's name may use a space, a hyphen or an underscore, but
    // "Browser 控制" is not recognised.
    const std::vector<Row> browser{
        {"打开亚马逊搜索耳机", {"Browser Control"}, true},
        {"打开亚马逊搜索耳机", {"agent_browser"}, true},
        {"打开亚马逊搜索耳机", {"Browser 控制"}, false},
        {"agent-browser 是什么", {"agent-browser"}, false},
        {"打开文件夹", {"agent-browser"}, false},
        {"打开 https 网页", {}, false},
        {"", {"agent-browser"}, false},
    };
    for (const Row& r : browser) EXPECT_EQ(looks_like_browser_operation(r.prompt, r.skills), r.expected) << r.prompt;
}

TEST(TurnText, ReferenceVideosAreReadyVideosThatExistAtMostThree) {
    testing_support::TempDir dir;
    // Builds an attachment record that is ready in every respect; with create false only the file
    // on disk is missing, so that alone explains why the entry is left out.
    auto video = [&](const std::string& name, bool create) {
        const auto path = dir.path() / name;
        if (create) testing_support::write_file(path, "v");
        return Dict{{"media_kind", "video"}, {"status", "ready"}, {"source_path", path.string()}};
    };
    // The first three entries fail in turn on a missing file, on "Video" with a capital, and on
    // "ready " with a trailing space. Kind and status are compared exactly, while the scheme of an
    // address may be in any case. Four entries qualify, so b.mp4 is the one the limit of three
    // leaves out.
    List attachments{video("gone.mp4", false),
                     Dict{{"media_kind", "Video"}, {"status", "ready"}, {"source_path", "HTTPS://x/1.mp4"}},
                     Dict{{"media_kind", "video"}, {"status", "ready "}, {"source_path", "https://x/2.mp4"}},
                     Dict{{"media_kind", "video"}, {"status", "ready"}, {"source_path", "HTTPS://x/3.mp4"}},
                     video("a.mp4", true),
                     Dict{{"media_kind", "video"}, {"status", "ready"}, {"stored_path", "asset://clip"}},
                     video("b.mp4", true)};
    const auto found = chat_reference_video_paths(ConversationRef(Dict{{"attachments", attachments}}));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "HTTPS://x/3.mp4");
    // Local files come back as canonical paths, so the expected one is made canonical too; a
    // temporary folder reached through a symbolic link would otherwise compare unequal. Addresses
    // and asset names are returned as they were stored.
    EXPECT_EQ(found[1], std::filesystem::canonical(dir.path() / "a.mp4").string());
    EXPECT_EQ(found[2], "asset://clip");
    // An attachments member that is not a list, and a reference to no conversation at all, both
    // mean no videos rather than an error.
    EXPECT_TRUE(chat_reference_video_paths(ConversationRef(Dict{{"attachments", "x"}})).empty());
    EXPECT_TRUE(chat_reference_video_paths(ConversationRef()).empty());
}

TEST(TurnText, AgnesIntentsNeedWholeEnglishWordsAndYieldToDiscussion) {
    // A verb must be followed by a music word with a limited gap: 36 characters between 写 and 音乐
    // still match and 37 do not, and a line break may stand in the gap. English verbs need a word
    // boundary, which 我 directly before "generate" does not give; the space in the next row does.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"生成一首歌", "music"},
        {"如何生成一首歌", ""},
        {"Compose a calm soundtrack", "music"},
        {"帮我generate music", ""},
        {"帮我 generate music", "music"},
        {"写\n一段背景音乐", "music"},
        {"写" + std::string(37, 'x') + "音乐", ""},
        {"写" + std::string(36, 'x') + "音乐", "music"},
        {"", ""},
        {"   ", ""},
        {"这首歌的价格", ""},
    };
    for (const auto& [prompt, kind] : rows) EXPECT_EQ(agnes_media_intent(prompt), kind) << prompt;
    // A small replacement for the classifier of visual requests, passed as an argument, so that
    // this check depends only on how its answer is combined with the music rule and the discussion
    // words.
    auto visual = [](std::string_view text) { return text.find("视频") != std::string_view::npos ? "video" : ""; };
    EXPECT_EQ(agnes_media_intent("做个视频，价格多少", visual), "video") << "a visual request is never vetoed";
    // Only an announcement of work still to come is an empty promise; a sentence saying that the
    // picture is finished is not, and neither is an empty answer.
    EXPECT_TRUE(agnes_empty_media_promise("好的，我来为你生成这张图片"));
    EXPECT_FALSE(agnes_empty_media_promise("图片已经生成完毕"));
    EXPECT_FALSE(agnes_empty_media_promise(""));
    EXPECT_EQ(agnes_media_tool("music"), "pavo_generate_music");
    // The call is wrapped by hand rather than in EXPECT_THROW because the text of the error is
    // checked as well. Kinds are compared with case, so "Image" is refused.
    try {
        agnes_media_tool("Image");
        ADD_FAILURE() << "an unknown kind is refused";
    } catch (const AgentRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Unsupported Agnes media intent: Image");
    }
}

namespace {

// A conversation "c1" with the user message and the running answer of run "R".
struct TurnFixture {
    // The order of these members matters: agents is initialised from app, so app must be declared
    // before it. Destruction runs in reverse, so the manager's handle goes before the application,
    // window and agents it was made with.
    FakeApp app;
    FakeAgentWindow window;
    Agents agents = make_agents(app);
    std::shared_ptr<AgentRuntimeManager> manager;
    // The running answer, as the conversation holds it.
    MessageRef running;

    explicit TurnFixture(std::string model = "deepseek-v4-pro") {
        // The conversation must be in the state before the running answer is appended, because the
        // append goes to the active conversation's messages.
        app.state =
            Dict{{"active_session_id", "c1"},
                 {"active_agent", "OpenCode"},
                 {"active_model", model},
                 {"sessions", List{Dict{{"id", "c1"}, {"messages", List{Dict{{"role", "user"}, {"content", "q"}}}}}}}};
        // The reference returned by the append is kept, so the tests look at the very record the
        // conversation holds. Its run "R" and conversation "c1" are the ones turn() hands over;
        // the completion finds the message by them.
        running = app.messages().append(MessageRef(Dict{{"role", "assistant"},
                                                        {"content", ""},
                                                        {"message_id", "r"},
                                                        {"run_id", "R"},
                                                        {"root_run_id", "R"},
                                                        {"conversation_id", "c1"},
                                                        {"agent_id", "opencode"},
                                                        {"_running", true},
                                                        {"_transient_run_segment", true},
                                                        {"agent_events", List()},
                                                        {"codex_events", List()},
                                                        {"agent_event_open", true}}));
        manager = create_agent_runtime_manager(app, window, agents.providers());
    }
    // The model is read from the state at the time of the call, so a test that changes the state
    // must do so before asking for the turn. The copy of the state is not taken here; run() takes
    // it when the turn has none.
    ComposerTurn turn(const std::string& prompt) {
        return {manager, "c1", prompt, "R", text_of_model(), "zh-CN", nullptr, running_message_of(running)};
    }
    // The turn as the window runs it: its copy of the state taken when it is
    // sent, the worker's part on a thread of its own, the events applied on
    // this (the window's) thread, then the end.
    TurnOutcome run(ComposerTurn t, const TurnHooks& hooks) {
        // Taken before the worker starts, on the thread that owns the state; the worker then works
        // from the copy and need not read the live state from another thread.
        if (!t.context) t.context = turn_context_of(app, t.conversation_id, t.running_message);
        TurnOutcome out;
        // The worker writes the outcome through a reference to this frame, so it must be joined
        // before anything reads it. Joining before the pump also makes the order fixed: all events
        // of the turn are queued first, then applied, then the turn is ended.
        std::thread worker([&] { out = run_composer_turn(t, hooks); });
        worker.join();
        window.pump();
        end_composer_turn(t, hooks, out);
        return out;
    }
    std::string text_of_model() { return pavo_base::text_form(app.state.tree().get("active_model")); }
    // New work is stopped first, then running work is waited for, and only then is the window
    // pumped, so that whatever was posted to it runs while the application and the running message
    // still exist.
    ~TurnFixture() {
        manager->shutdown();
        manager->wait_idle();
        window.pump();
    }
};

} // namespace

TEST(TurnWorker, TheAgentReadsThePromptAndTheLanguageInstruction) {
    TurnFixture f;
    f.agents.opencode->script = {{"agent.message.delta", Dict{{"delta", "answer"}}}};
    f.agents.opencode->turn_result = {true, "answer", ""};
    const TurnOutcome outcome = f.run(f.turn("总结一下\n\n[documents]"), TurnHooks{});
    EXPECT_TRUE(outcome.result.ok);
    EXPECT_EQ(outcome.result.content, "answer");
    const std::string& prompt = f.agents.opencode->last_prompt;
    // The user's text comes first with its blank lines kept, then one blank line and the language
    // instruction. A search is used because the prompt may hold more around this part.
    EXPECT_NE(prompt.find("总结一下\n\n[documents]\n\n" + response_language_instruction("zh-CN")), std::string::npos)
        << prompt;
    // Ending the turn folds the rows and closes the event stream even when everything went well;
    // both are read from the stored message, not from the outcome.
    EXPECT_EQ(stored(f.running, "event_collapsed"), Value(true));
    EXPECT_EQ(stored(f.running, "agent_event_open"), Value(false));
}

TEST(TurnWorker, FinalStatusOfFailedStoppedAndFaultyTurns) {
    struct Row {
        std::string name;
        // Each row changes the scripted agent, the stop request or the hooks before the turn is
        // sent; the loop then runs the same turn for every row, so the difference in the result
        // comes from this step alone.
        std::function<void(TurnFixture&, TurnHooks&)> arrange;
        bool ok;
        std::string content;
    };
    const std::vector<Row> rows{
        {"failed agent result",
         [](TurnFixture& f, TurnHooks&) {
             f.agents.opencode->turn_result = {false, "quota exceeded", ""};
         },
         false, "执行失败：\nquota exceeded"},
        {"failed with nothing said",
         [](TurnFixture& f, TurnHooks&) {
             // An agent that fails without a word still gives the user a reason, the fixed text
             // "Unknown error", instead of a heading with nothing under it.
             f.agents.opencode->turn_result = {false, "", ""};
         },
         false, "执行失败：\nUnknown error"},
        {"stopped", [](TurnFixture& f, TurnHooks&) { f.app.turn().request_stop(); }, false, "已停止生成。"},
        {"an error after the agent answered still ends the turn",
         [](TurnFixture&, TurnHooks& h) {
             // The return type has to be spelled out: a lambda whose body only throws is deduced
             // to return void, and the hook, which must return a list, could not hold it.
             h.collect_media = [](const std::string&, double,
                                  const std::function<bool()>&) -> std::vector<pavo_state::MediaItem> {
                 throw std::runtime_error("media store locked");
             };
         },
         false, "执行失败：\nmedia store locked"},
    };
    for (const Row& r : rows) {
        // A new fixture for each row, so that a stop request or a scripted failure of one row does
        // not reach the next.
        TurnFixture f;
        TurnHooks hooks;
        r.arrange(f, hooks);
        const TurnOutcome outcome = f.run(f.turn("做点事"), hooks);
        EXPECT_EQ(outcome.result.ok, r.ok) << r.name;
        EXPECT_EQ(outcome.result.content, r.content) << r.name;
    }
}

// A turn that fails after its agent answered, on a window that cannot draw
// the closing of its rows then: the answer still says the turn failed, the
// completion ends it, and nothing is written on the terminal.
TEST(TurnWorker, ALateFailureWhoseRowsCannotBeDrawnStillSaysItFailedAndWritesNoLine) {
    TurnFixture f;
    TurnHooks hooks;
    hooks.collect_media = [](const std::string&, double,
                             const std::function<bool()>&) -> std::vector<pavo_state::MediaItem> {
        throw std::runtime_error("media store locked");
    };
    // The steps of the fixture's run() are written out here because drawing must fail during the
    // end of the turn only; with run() it would also fail while the events are applied.
    ComposerTurn turn = f.turn("做点事");
    turn.context = turn_context_of(f.app, turn.conversation_id, turn.running_message);
    TurnOutcome outcome;
    std::thread worker([&] { outcome = run_composer_turn(turn, hooks); });
    worker.join();
    f.window.pump();
    // Capturing starts only after the events were applied, so what is printed comes from ending
    // the turn. The captured text is fetched before the first check, since a failed check would
    // otherwise print its message into the capture.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f.app.draw_fails = true;
    end_composer_turn(turn, hooks, outcome);
    f.app.draw_fails = false;
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_EQ(outcome.result.content, "执行失败：\nmedia store locked");
    EXPECT_EQ(printed, "");
    // Up to here the failure text is in the outcome; this step writes it on the message and takes
    // the running mark off.
    finish_composer_turn(turn, outcome, {});
    EXPECT_EQ(stored(f.running, "content"), Value("执行失败：\nmedia store locked"));
    EXPECT_FALSE(f.running.tree().contains("_running"));
    EXPECT_EQ(stored(f.running, "agent_event_open"), Value(false));
}

// The user stops a turn while the agent streams: the worker's part leaves the
// message alone; on the window thread the agent's events come first, then the
// stop closes the stream.
TEST(TurnWorker, AStoppedTurnEndsOnTheWindowThreadAfterItsEvents) {
    TurnFixture f;
    f.agents.opencode->script = {{"agent.message.delta", Dict{{"delta", "half an answer"}}},
                                 {"tool.started", Dict{{"call_id", "t1"}, {"tool", "shell"}}}};
    // The stop is requested from inside the agent's send, so the turn is already with the agent
    // when it comes; in the table above the stop is there before the turn starts.
    f.agents.opencode->on_send = [&](const pavo_runtime::core::RunningMessage&) { f.app.turn().request_stop(); };
    const ComposerTurn turn = f.turn("做点事");
    TurnHooks hooks;
    // Called directly and without a pump, so the test can look at the moment between the worker's
    // part and the window's. The two checks below would see applied events if the worker wrote to
    // the message itself.
    TurnOutcome outcome = run_composer_turn(turn, hooks);
    EXPECT_TRUE(outcome.stopped);
    {
        EXPECT_EQ(stored(f.running, "content"), Value(""));
        EXPECT_EQ(stored(f.running, "agent_event_open"), Value(true));
    }
    f.window.pump();
    end_composer_turn(turn, hooks, outcome);
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_EQ(outcome.result.content, "已停止生成。");
    // The message keeps the text that was streamed before the stop, while the outcome carries the
    // notice that the turn was stopped. The pump must come before the end: the delta has to be
    // applied before the stream is closed.
    EXPECT_EQ(stored(f.running, "content"), Value("half an answer"));
    const List rows = stored(f.running, "codex_events").as_list();
    // One row for the streamed text, one for the tool and one for the stop. The script never
    // finishes the tool, so its completed status can only come from closing the turn.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].get("_sourceEvent"), Value("agent.aborted"));
    EXPECT_EQ(rows[2].get("status"), Value("cancelled"));
    EXPECT_EQ(rows[1].get("status"), Value("completed")) << "the stop closes the running tool row";
    EXPECT_EQ(stored(f.running, "agent_event_open"), Value(false));
}

TEST(TurnWorker, AnAgnesMusicRequestWithoutTheMediaServiceFailsWithAClearText) {
    TurnFixture f("agnes-3.0-flash");
    // The space before "generate" makes this an explicit music request, and the empty hooks offer
    // nothing to submit it to.
    const TurnOutcome outcome = f.run(f.turn("帮我 generate music for a party"), {});
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_EQ(outcome.result.content, "执行失败：\nAgent 任务未完成：当前版本尚未提供音乐生成服务，无法提交此请求。");
    EXPECT_EQ(f.agents.opencode->count("send"), 0) << "an explicit media request never goes to the agent";

    TurnFixture g("agnes-3.0-flash");
    TurnHooks hooks;
    std::vector<std::string> submitted;
    // Records what the worker submits. The prompt was sent with two spaces on each side and must
    // arrive trimmed; returning a task id counts as accepted, so the turn ends well although no
    // music exists yet.
    hooks.submit_media = [&](const std::string& kind, const std::string& prompt, const MediaTurnContext*) {
        submitted.push_back(kind + ":" + prompt);
        return Dict{{"task_id", "t1"}};
    };
    const TurnOutcome queued = g.run(g.turn("  生成一首歌  "), hooks);
    EXPECT_TRUE(queued.result.ok);
    EXPECT_EQ(queued.result.content, "媒体任务已提交，正在生成。");
    EXPECT_EQ(submitted, (std::vector<std::string>{"music:生成一首歌"}));
}

namespace {

std::filesystem::path office_program_root() {
    return std::filesystem::path(std::getenv("PROJECT_BINARY_DIR")) / "bin";
}

// The tool and file rows the worker wrote on the running message.
std::vector<std::string> office_rows(TurnFixture& f) {
    // Keeps only tool and file rows, so the agent's own message rows cannot disturb the expected
    // order. A row without a tool name leaves the space after its type, which is why the test
    // expects "file.changed " with a trailing space.
    std::vector<std::string> rows;
    for (const Value& row : f.running.rows(&Message::codex_events).list()) {
        const std::string type = pavo_base::text_form(row.get("_sourceEvent"));
        if (type.starts_with("tool.") || type == "file.changed")
            rows.push_back(type + " " + pavo_base::text_form(row.get("tool")));
    }
    return rows;
}

} // namespace

// The file's place as the Office envelope tells the agent.
std::string envelope_path(const std::string& prompt) {
    // Returns what follows the marker up to the end of that line, or an empty path when the marker
    // is absent. If no newline follows, the length becomes very large and substr stops at the end
    // of the prompt.
    const std::string marker = "最终文件必须保存到：";
    const auto at = prompt.find(marker);
    if (at == std::string::npos) return {};
    const auto from = at + marker.size();
    return prompt.substr(from, prompt.find('\n', from) - from);
}

TEST(TurnWorker, AnOfficeTaskIsPreparedEnvelopedAndItsRealFileRegistered) {
    testing_support::TempDir data;
    testing_support::ScopedEnv env;
    // The per-user data root is taken from this variable, so pointing it at the temporary folder
    // keeps what the tasks store there out of the real one.
    env.set("LOCALAPPDATA", data.path().string());
    const pavo_documents::OfficeCliAdapter officecli(office_program_root());
    for (const auto& [prompt, format] : std::vector<std::pair<std::string, std::string>>{
             {"生成一个word文档，写一段介绍", "docx"}, {"导出为 Excel 表格", "xlsx"}}) {
        SCOPED_TRACE(format);
        TurnFixture f;
        TurnHooks hooks;
        hooks.office_program_root = office_program_root();
        std::string expected_path;
        // The agent makes the file where the envelope told it to.
        f.agents.opencode->on_send = [&](const pavo_runtime::core::RunningMessage&) {
            // The path is read from the prompt at the moment of sending, because the worker
            // chooses it during the turn. It is kept for the checks below, and a real document is
            // made there so that the validation has something genuine to accept.
            expected_path = envelope_path(f.agents.opencode->last_prompt);
            officecli.create_document(expected_path);
        };
        ComposerTurn turn = f.turn(prompt);
        // The fixture's turn carries no route, so the test detects it from the prompt as a
        // separate step; without it the prompt would go to the agent as ordinary text.
        turn.office_route = detect_office_task(prompt);
        ASSERT_TRUE(turn.office_route.requires_office_skill);
        const TurnOutcome outcome = f.run(turn, hooks);
        EXPECT_TRUE(outcome.result.ok) << outcome.result.content;
        EXPECT_EQ(outcome.result.content, "done");
        ASSERT_FALSE(expected_path.empty());
        EXPECT_TRUE(expected_path.ends_with("." + format)) << expected_path;
        {
            EXPECT_EQ(stored(f.running, "expected_artifact_path"), Value(expected_path));
            EXPECT_EQ(stored(f.running, "expected_artifact_format"), Value(format));
        }

        const std::string& sent = f.agents.opencode->last_prompt;
        // The order of the prompt is fixed: the envelope opens it, the user's own words stand
        // under their heading, and the language instruction closes it.
        EXPECT_TRUE(sent.starts_with("[PAVO_OFFICE_TASK_V2]\n你正在通过 opencode 处理一个 Office 文件任务。")) << sent;
        EXPECT_NE(sent.find("最终文件必须保存到：" + expected_path + "\n期望格式：" + format + "\n"),
                  std::string::npos);
        EXPECT_NE(sent.find("【用户任务】\n" + prompt), std::string::npos);
        EXPECT_TRUE(sent.ends_with(response_language_instruction("zh-CN"))) << sent;

        ASSERT_EQ(outcome.media_records.size(), 1u);
        // Turned into a plain tree so that nested members, such as the format inside the
        // validation, can be compared by key.
        const Value record(pavo_state::to_tree(outcome.media_records[0]));
        EXPECT_EQ(record.get("type"), Value("file"));
        EXPECT_EQ(record.get("local_path"), Value(expected_path));
        EXPECT_EQ(record.get("validation").get("format"), Value(format));
        // The runtime is checked before the agent works, and the file is registered between the
        // start and the finish of the delivery check; the list fixes both the rows and their
        // order.
        EXPECT_EQ(office_rows(f), (std::vector<std::string>{
                                      "tool.started 识别到 Office 文件任务，正在加载 OfficeCLI",
                                      "tool.finished OfficeCLI 本地运行时已验证，当前 Agent 将通过 MCP 调用",
                                      "tool.started 校验并登记 Office 交付物",
                                      "file.changed ",
                                      "tool.finished Office 交付物校验与登记完成",
                                  }));
    }
}

TEST(TurnWorker, OfficeTaskFailuresNameTheOfficeTask) {
    testing_support::TempDir data;
    testing_support::ScopedEnv env;
    env.set("LOCALAPPDATA", data.path().string());
    struct Row {
        // The failures differ in whose they are: a missing or false file is named as an Office
        // failure, while the agent's own error is passed on without that prefix. The agent is
        // asked once in each row.
        std::string name;
        std::function<void(TurnFixture&, TurnHooks&)> arrange;
        std::string content;
        int sends;
    };
    const std::vector<Row> rows{
        {"the agent delivers nothing", [](TurnFixture&, TurnHooks&) {},
         "执行失败：\nOffice 文件任务未完成：Office 文件不存在。", 1},
        {"the agent writes text under the file's name",
         [](TurnFixture& f, TurnHooks&) {
             f.agents.opencode->on_send = [&f](const pavo_runtime::core::RunningMessage&) {
                 // The name ends in .pptx but the content is plain text, so only a check of the
                 // content, not of the extension, can refuse it.
                 testing_support::write_file(envelope_path(f.agents.opencode->last_prompt), std::string(4096, 'x'));
             };
         },
         "执行失败：\nOffice 文件任务未完成：Office 文件不是有效 OpenXML ZIP 包，已拒绝伪造扩展名。", 1},
        {"the agent's turn fails: nothing is checked",
         [](TurnFixture& f, TurnHooks&) {
             f.agents.opencode->turn_result = {false, "quota exceeded", ""};
         },
         "执行失败：\nquota exceeded", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TurnFixture f;
        TurnHooks hooks;
        hooks.office_program_root = office_program_root();
        r.arrange(f, hooks);
        ComposerTurn turn = f.turn("帮我制作PPT");
        turn.office_route = detect_office_task("帮我制作PPT");
        const TurnOutcome outcome = f.run(turn, hooks);
        EXPECT_FALSE(outcome.result.ok);
        EXPECT_EQ(outcome.result.content, r.content);
        EXPECT_EQ(f.agents.opencode->count("send"), r.sends);
        EXPECT_TRUE(outcome.media_records.empty());
        // The expected path is written on the message before the agent answers, so it is there
        // even when no file came of it.
        EXPECT_TRUE(pavo_base::text_form(stored(f.running, "expected_artifact_path")).ends_with(".pptx"));
    }

    // Without a usable OfficeCLI the agent is never asked.
    TurnFixture f;
    TurnHooks hooks;
    // Nothing creates this folder, so loading the program fails. The reason after the colon is
    // left open by comparing only the start of the text, and the count of zero shows that loading
    // comes before sending.
    hooks.office_program_root = data.path() / "no-program";
    ComposerTurn turn = f.turn("帮我制作PPT");
    turn.office_route = detect_office_task("帮我制作PPT");
    const TurnOutcome outcome = f.run(turn, hooks);
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_TRUE(outcome.result.content.starts_with("执行失败：\nOffice 文件任务未完成：OfficeCLI 加载失败："))
        << outcome.result.content;
    EXPECT_EQ(f.agents.opencode->count("send"), 0);
}

TEST(TurnCompletion, TheSteeredRunIsCompletedInPlaceAndItsEmptySegmentsGo) {
    FakeApp app;
    // The statuses are chosen in pairs: one that counts as still running and one that only looks
    // like it. Token usage is present but null, so that later its presence can be checked apart
    // from its value.
    Dict first{{"role", "assistant"},
               {"run_id", "R"},
               {"root_run_id", "R"},
               {"content", "part one"},
               {"token_usage", Value()},
               {"agent_events", List{Dict{{"status", "running"}}, Dict{{"status", "queued"}}}},
               {"codex_events", List{Dict{{"status", "inProgress"}}, Dict{{"status", " running"}}}}};
    // This segment has no text and no rows, which is what lets it be removed; the first segment
    // above has text and must stay.
    Dict empty_segment{{"role", "assistant"}, {"run_id", "S1"}, {"root_run_id", "R"}, {"_transient_run_segment", true}};
    Dict live{{"role", "assistant"},
              {"run_id", "S2"},
              {"root_run_id", "R"},
              {"_running", true},
              {"_transient_run_segment", true},
              {"message_id", "m-live"},
              {"thinking", "…"},
              {"agent_events", List{Dict{{"status", "PENDING"}}}}};
    app.state = Dict{{"active_session_id", "c1"},
                     {"sessions", List{Dict{{"id", "c1"}, {"messages", List{first, empty_segment, live}}},
                                       Dict{{"id", "c2"}, {"messages", List()}}}}};
    const MessageRef first_segment = app.messages().at(0);
    const MessageRef live_segment = app.messages().at(2);
    // The request names only the root run and the conversation, not run "S2". It still leads to
    // the live segment, because that one has the same root and is marked as running.
    const MessageRef asked(Dict{{"root_run_id", "R"}, {"conversation_id", "c1"}});
    EXPECT_TRUE(resolve_live_run_message(app, asked).same(live_segment));
    // The session list is drawn again once the answer is saved (the
    // conversation moved on in time), then the conversation on show.
    const ReplaceRunningResult done =
        replace_running(app, "final", true, "c1", "R", [&app] { app.drawn.emplace_back("sessions"); });
    ASSERT_TRUE(done.written);
    ASSERT_TRUE(done.message.same(live_segment)) << "completed in place";
    const Dict completed = live_segment.tree();
    EXPECT_EQ(completed.get("content"), Value("final"));
    EXPECT_EQ(completed.get("message_id"), Value("m-live"));
    EXPECT_FALSE(completed.contains("_running"));
    EXPECT_FALSE(completed.contains("_transient_run_segment"));
    // The live segment's thinking and rows are emptied because the final text takes their place;
    // its message id stays, so whatever refers to the message still finds it.
    EXPECT_EQ(completed.get("thinking"), Value(""));
    EXPECT_EQ(completed.get("agent_events"), Value(List()));
    const auto messages = app.messages();
    ASSERT_EQ(messages.size(), 2u) << "the empty steering segment is gone";
    EXPECT_TRUE(messages.at(0).same(first_segment));
    EXPECT_TRUE(messages.at(1).same(live_segment));
    const Dict closed = first_segment.tree();
    EXPECT_TRUE(closed.contains("token_usage"));
    EXPECT_EQ(closed.get("event_collapsed"), Value(true));
    // Closing an earlier segment compares the status exactly: "running" and "inProgress" become
    // completed, while "queued" and " running" with its leading space are left as they were.
    EXPECT_EQ(closed.get("agent_events").as_list()[0].get("status"), Value("completed"));
    EXPECT_EQ(closed.get("agent_events").as_list()[1].get("status"), Value("queued"));
    EXPECT_EQ(closed.get("codex_events").as_list()[0].get("status"), Value("completed"));
    EXPECT_EQ(closed.get("codex_events").as_list()[1].get("status"), Value(" running"));
    EXPECT_EQ(app.drawn, (std::vector<std::string>{"sessions", "changed:list"}))
        << "a removed segment redraws the page";

    // A session list that cannot be drawn stops nothing: the answer is
    // written and the conversation drawn.
    app.drawn.clear();
    app.messages().append(MessageRef(Dict{{"role", "assistant"}, {"run_id", "T"}, {"_running", true}}));
    const ReplaceRunningResult second =
        replace_running(app, "next", true, "c1", "T", [] { throw std::runtime_error("list gone"); });
    EXPECT_TRUE(second.written);
    EXPECT_EQ(second.message.text(&Message::content), "next");
    // No segment was removed this time, so only the content is redrawn, not the list.
    EXPECT_EQ(app.drawn, (std::vector<std::string>{"changed:content"}));

    // The conversation of a turn was deleted meanwhile: its answer is dropped,
    // never written into the conversation on show.
    const ReplaceRunningResult dropped = replace_running(app, "late answer", true, "gone", "X");
    // The conversation on show is the tempting wrong place for this answer, so every message of
    // every conversation is searched and not just the result's flag.
    EXPECT_FALSE(dropped.written);
    for (const ConversationRef s : app.state.rows(&pavo_state::AccountState::sessions))
        for (const MessageRef m : s.rows(&pavo_state::Conversation::messages))
            EXPECT_NE(m.text(&Message::content), "late answer");
}

// The part of a steered turn that ran before the guidance wrote its answer
// into its rows only: once the turn ends and its rows fold away, that answer
// is its text (saved so), an answer it had as text is kept as it was.
TEST(TurnCompletion, ASteeredTurnsFirstPartKeepsTheAnswerItWroteAsItsText) {
    FakeApp app;
    // The search for the segment's answer goes from the newest row back and skips blank ones: the
    // last row is only spaces, so the third supplies the text, trimmed to 第一段：写到一半. The older
    // message and the command row are not used.
    const List rows{Dict{{"type", "commandExecution"}, {"status", "completed"}},
                    Dict{{"type", "agentMessage"}, {"text", "  旧的一段  "}, {"status", "completed"}},
                    Dict{{"type", "agentMessage"}, {"text", "\n 第一段：写到一半 \n"}, {"status", "completed"}},
                    Dict{{"type", "agentMessage"}, {"text", "   "}, {"status", "completed"}}};
    Dict first{{"role", "assistant"},
               {"run_id", "R"},
               {"content", ""},
               {"codex_events", rows},
               {"_preserve_run_segment", true}};
    // This segment has the same rows as the others but text of its own, so the check below shows
    // that the rows fill in a text only where there is none.
    Dict worded{{"role", "assistant"},
                {"run_id", "R2"},
                {"root_run_id", "R"},
                {"content", "自己的文字"},
                {"codex_events", rows}};
    Dict live{{"role", "assistant"},
              {"run_id", "S"},
              {"root_run_id", "R"},
              {"_running", true},
              {"_transient_run_segment", true},
              {"codex_events", rows}};
    app.state = Dict{{"active_session_id", "c1"},
                     {"sessions", List{Dict{{"id", "c1"}, {"messages", List{first, worded, live}}}}}};
    ASSERT_TRUE(replace_running(app, "答案", true, "c1", "R").written);
    const auto messages = app.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.at(0).text(&Message::content), "第一段：写到一半");
    EXPECT_EQ(messages.at(0).tree().get("event_collapsed"), Value(true)) << "its rows fold away";
    EXPECT_EQ(messages.at(0).tree().get("codex_events").as_list().size(), 4u) << "and stay";
    EXPECT_EQ(messages.at(1).text(&Message::content), "自己的文字");
    // The live segment's rows also hold a message, but the final answer passed in wins over it.
    EXPECT_EQ(messages.at(2).text(&Message::content), "答案");
    EXPECT_GE(app.saves, 1);
}

TEST(TurnCompletion, EventFinishClosesOnlyTheNewestActiveRowOfTheLiveSegment) {
    FakeApp app;
    Dict message{{"role", "assistant"},
                 {"run_id", "R"},
                 {"conversation_id", "c1"},
                 {"_running", true},
                 {"agent_events", List{Dict{{"status", "running"}}, Dict{{"status", "done"}},
                                       Dict{{"status", "Running"}}, Dict{{"status", "inProgress"}}}}};
    app.state = Dict{{"sessions", List{Dict{{"id", "c1"}, {"messages", List{message}}}}}};
    const MessageRef live = app.messages().at(0);
    // The flag false means the run failed, so the closed row becomes an error and gets an end. The
    // search starts from the newest row: "inProgress" does not count as active here, "Running"
    // does whatever its case, and the older "running" is then left alone.
    event_finish(app, live, false);
    const List rows = live.tree().get("agent_events").as_list();
    EXPECT_EQ(rows[0].get("status"), Value("running"));
    EXPECT_EQ(rows[2].get("status"), Value("error"));
    EXPECT_TRUE(rows[2].as_dict().contains("end"));
    EXPECT_EQ(rows[3].get("status"), Value("inProgress"));
    EXPECT_EQ(live.tree().get("event_collapsed"), Value(true));
    EXPECT_EQ(app.refreshed_runs, (std::vector<std::string>{"R"}));
}

TEST(TurnCompletion, FinishingATurnClearsTheRunningStateEvenForADeletedConversation) {
    TurnFixture f;
    // Gives the application a turn in progress for "c1", so that there is a running state to
    // clear. The conversation is then replaced by another one before the turn finishes.
    f.app.turn().begin_turn({"c1", "codex"});
    std::vector<std::pair<std::string, bool>> marks;
    {
        f.app.state.set_rows(&pavo_state::AccountState::sessions, List{Dict{{"id", "other"}, {"messages", List()}}});
        f.app.state.set(&pavo_state::AccountState::active_session_id, "other");
    }
    // The running message belongs to a conversation the state no longer holds, so there is nowhere
    // to write the answer. The callback must still hear that "c1" has stopped, or its mark would
    // stay on.
    finish_composer_turn(f.turn("q"), {{true, "answer", ""}, {}},
                         [&](const std::string& id, bool on) { marks.emplace_back(id, on); });
    EXPECT_FALSE(f.app.turn().request_running());
    EXPECT_EQ(f.app.turn().running().conversation_id, "");
    EXPECT_EQ(f.app.turn().running().provider_id, "");
    EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"c1", false}}));
    // The conversation now on show is "other"; its empty list proves that the answer was not put
    // there instead.
    EXPECT_TRUE(f.app.messages().empty());
    EXPECT_EQ(f.app.state.rows(&pavo_state::AccountState::sessions).size(), 1u);
}

TEST(TurnCompletion, FinishingATurnLeavesTheRunningMarkerOfAnotherConversation) {
    TurnFixture f;
    f.app.turn().begin_turn({"c2", "hermes"}); // a later turn elsewhere took the marker
    // The turn that ends is for "c1" and the marker names "c2", so clearing it would make the
    // later turn look finished. The empty callback also shows that the mark function may be left
    // out.
    finish_composer_turn(f.turn("q"), {{true, "answer", ""}, {}}, {});
    EXPECT_EQ(f.app.turn().running().conversation_id, "c2");
    EXPECT_EQ(f.app.turn().running().provider_id, "hermes");
}

TEST(ComposerFiles, ConsumingEmptiesTheSessionsAndTheComposersFilesWithNewLists) {
    FakeApp window;
    window.state = Dict{{"active_session_id", "c1"},
                        {"files", List{"x.txt"}},
                        {"sessions", List{Dict{{"id", "c1"}, {"attachments", List{Dict{{"file_id", "a"}}}}}}}};
    const ConversationRef session = window.state.rows(&AccountState::sessions).at(0);
    // Both old values are held across the call. If consuming cleared the lists in place, these
    // would be emptied too, and a save already under way would lose the files it was about to
    // write.
    const auto old_attachments = session.rows(&Conversation::attachments);
    const Dict saved_before = window.state.tree(); // what a save in progress writes
    consume_composer_files(window, session);
    EXPECT_TRUE(session.rows(&Conversation::attachments).empty());
    EXPECT_EQ(old_attachments.size(), 1u) << "the old list keeps its items";
    EXPECT_TRUE(window.state.tree().get("files").as_list().empty());
    EXPECT_EQ(saved_before.get("files").as_list().size(), 1u) << "the old list of files keeps its items";

    // Through the host of a conversation that is not on show, the window's
    // files stay.
    window.state.set(&AccountState::files, std::vector<std::string>{"y.txt"});
    window.state.rows(&AccountState::sessions).append(ConversationRef(Dict{{"id", "c2"}}));
    // The host stands for "c2" while "c1" is on show. Its own conversation's attachments are
    // consumed, but the composer's files belong to whichever conversation is shown.
    ConversationHost host(window, "c2");
    consume_composer_files(host, host.session());
    EXPECT_EQ(window.state.tree().get("files").as_list().size(), 1u);
    EXPECT_TRUE(host.app_state().same(window.state)) << "the host keeps no state of its own";
    // The same host and the same call now empty the files, so what is on show is looked up at each
    // call and not remembered from when the host was made.
    window.state.set(&AccountState::active_session_id, "c2");
    consume_composer_files(host, host.session());
    EXPECT_TRUE(window.state.tree().get("files").as_list().empty());
}

TEST(TurnCompletion, AHostsAnswerForAConversationTheWindowDeletedIsDropped) {
    FakeApp window;
    window.state = Dict{
        {"active_session_id", "c1"},
        {"sessions", List{Dict{{"id", "c1"}, {"messages", List()}},
                          Dict{{"id", "c2"},
                               {"messages", List{Dict{{"role", "assistant"}, {"run_id", "R"}, {"_running", true}}}}}}}};
    const auto sessions = window.state.rows(&AccountState::sessions);
    // Both references are taken from the old list, so the removed conversation can still be looked
    // at after the state has a new list without it.
    const ConversationRef kept = sessions.at(0);
    const ConversationRef doomed = sessions.at(1);
    ConversationHost host(window, "c2");
    // Deleted: the window holds a new list.
    window.state.set(&AccountState::sessions,
                     sessions.without([](const ConversationRef& s) { return s.text(&Conversation::id) == "c2"; }));
    // The host was made while "c2" still existed, so the lookup has to happen at the time of
    // writing. The answer reaches neither the remaining conversation nor the detached one, whose
    // message keeps its running mark.
    EXPECT_FALSE(replace_running(host, "late", true, "c2", "R").written);
    EXPECT_TRUE(doomed.rows(&Conversation::messages).at(0).flag(&Message::_running));
    EXPECT_TRUE(kept.rows(&Conversation::messages).empty());
}
