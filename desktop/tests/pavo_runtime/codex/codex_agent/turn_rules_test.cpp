// The small rules around a Codex turn, as tables: reasoning effort and its
// override, failure texts, control sequences, the task analysis, sessions per
// model and the rollout cleaning.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pavo_base/json.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;

// Feeds tables of inputs to the small functions that shape a Codex turn and compares each result
// with a fixed one, then runs CodexAgentAdapter on session records and rollout files in a
// temporary directory. The tests before the fixture keep no state between them. The fixture gives
// its two tests a fresh directory, app and runtime state each, joined in SetUp. In the session
// test every step starts from the record the step before left, so its order matters, while the
// cleaning cases each work on a file of their own.
TEST(CodexTurnRules, ReasoningEffortAndOverride) {
    using pavo_runtime::core::EffectiveReasoningConfig;
    using pavo_runtime::core::OptionMap;
    // A row that leaves out the last two arguments has an empty control type and an empty
    // requested level.
    auto policy = [](bool supported, OptionMap parameters, std::string control = "", std::string requested = "") {
        EffectiveReasoningConfig c;
        c.supported = supported;
        c.actual_parameters = std::move(parameters);
        c.control_type = std::move(control);
        c.requested_level = std::move(requested);
        return c;
    };
    const OptionMap thinking{{"enable_thinking", Value(true)}};
    struct Case {
        std::string name;
        EffectiveReasoningConfig config;
        // nullopt means that no effort is passed on, and the argument list must then be empty too.
        std::optional<std::string> effort;
    };
    // The effort comes by one of two ways. A reasoning_effort parameter is trimmed, so " high "
    // gives "high" and blanks give nothing. Otherwise enable_thinking with the control type
    // thinking_switch_and_budget turns the requested level 高, 低 or 默认 into high, low or medium. A
    // policy that is not supported gives nothing, even with an effort of "high" in its parameters.
    const Case cases[] = {
        {"not supported", policy(false, {{"reasoning_effort", Value("high")}}), std::nullopt},
        {"trimmed effort", policy(true, {{"reasoning_effort", Value(" high ")}}), "high"},
        {"blank effort", policy(true, {{"reasoning_effort", Value("  ")}}), std::nullopt},
        {"thinking, high", policy(true, thinking, "thinking_switch_and_budget", "高"), "high"},
        {"thinking, low", policy(true, thinking, "thinking_switch_and_budget", "低"), "low"},
        {"thinking, default", policy(true, thinking, "thinking_switch_and_budget", "默认"), "medium"},
        {"thinking as a number", policy(true, {{"enable_thinking", Value(1)}}, "thinking_switch_and_budget"),
         std::nullopt},
        {"thinking as a text", policy(true, {{"enable_thinking", Value("true")}}, "thinking_switch_and_budget"),
         std::nullopt},
        {"thinking, other control", policy(true, thinking, "reasoning_effort"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ca::codex_reasoning_effort(&c.config), c.effort) << c.name;
        const auto args = ca::codex_reasoning_args(&c.config);
        // The double quotes are part of the argument, so that the value reads as a TOML string:
        // high gives the two words -c and model_reasoning_effort="high".
        if (c.effort) EXPECT_EQ(args, (std::vector<std::string>{"-c", "model_reasoning_effort=\"" + *c.effort + "\""}));
        else EXPECT_TRUE(args.empty()) << c.name;
    }
    // A null policy is valid input and counts as no effort.
    EXPECT_FALSE(ca::codex_reasoning_effort(nullptr).has_value());
    EXPECT_TRUE(ca::codex_reasoning_args(nullptr).empty());
    EXPECT_TRUE(ca::native_web_search_model("qwen3.8-max"));
    EXPECT_FALSE(ca::native_web_search_model("deepseek-v4-pro"));
}

// The raw error only selects one of a few fixed sentences; none of its own words, such as the key
// in "secret sk-abc leaked", may come through.
TEST(CodexTurnRules, FailureTextsNeverShowTheRawError) {
    struct Case {
        const char* raw;
        // The exit code appears only in the general sentence: 1 adds "（Codex 退出码 1）", and nullopt
        // leaves the bracket out.
        std::optional<int> code;
        const char* text;
    };
    // Some rows fix which rule wins. "429 then timeout" fits two causes and gets the busy text,
    // not the timeout one. A 401 that speaks of plugins is not a sign-in failure of the model
    // service. A real status 429 still counts when an address follows it. The two size limits have
    // separate texts, one for a single event and one for the whole answer.
    const Case cases[] = {
        {"HTTP 502 Bad Gateway", std::nullopt, "模型服务暂时不可用（上游返回 502），请稍后重试或切换模型。"},
        {"upstream request failed: x", std::nullopt, "模型服务暂时不可用（上游返回 502），请稍后重试或切换模型。"},
        {"\x1b[31m401 Unauthorized\x1b[0m", std::nullopt, "模型服务鉴权失败，请重新登录后重试。"},
        {"401 unauthorized for plugins", std::nullopt, "模型调用失败。"},
        {"429 then timeout", std::nullopt, "模型服务当前请求较多，请稍后重试。"},
        {"Rate limit reached", std::nullopt, "模型服务当前请求较多，请稍后重试。"},
        {"unexpected status 429 Too Many Requests: slow down, url: http://127.0.0.1:42045/v1/responses", std::nullopt,
         "模型服务当前请求较多，请稍后重试。"},
        {"upstream status=429", std::nullopt, "模型服务当前请求较多，请稍后重试。"},
        // The address the agent called, and a number holding the digits, are not a status.
        {"unexpected status 404 Not Found: no route for this model, url: http://127.0.0.1:42913/v1/responses",
         std::nullopt, "模型调用失败。"},
        {"unexpected status 404 Not Found: x, url: http://127.0.0.1:54290/v1/responses", 1,
         "模型调用失败（Codex 退出码 1）。"},
        {"unexpected status 404 Not Found: x, url: https://timeout.example/v1/responses", std::nullopt,
         "模型调用失败。"},
        {"request id req_14290 failed", std::nullopt, "模型调用失败。"},
        {"request timed out", std::nullopt, "模型服务连接超时，请稍后重试。"},
        {"Connection refused (os error 111)", std::nullopt, "本地模型转发服务未启动，请重新打开 Pavo 后重试。"},
        {"由于目标计算机积极拒绝，无法连接。", std::nullopt, "本地模型转发服务未启动，请重新打开 Pavo 后重试。"},
        {"", 1, "模型调用失败（Codex 退出码 1）。"},
        {"secret sk-abc leaked", std::nullopt, "模型调用失败。"},
        {"stream disconnected before completion: upstream event larger than 64 MiB", std::nullopt,
         "模型一次发来的一段回答超过了本地模型转发服务的上限（64 MiB），没有完整收到。"},
        {"Stream error: upstream answer larger than 64 MiB", std::nullopt,
         "模型的回答超过了本地模型转发服务的上限（64 MiB），没有完整收到。"},
    };
    for (const auto& c : cases) EXPECT_EQ(ca::friendly_codex_failure(c.raw, c.code), c.text) << c.raw;
}

TEST(CodexTurnRules, ControlSequencesAndCarriageReturnsAreRemoved) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A sequence goes as a whole, private ones such as ?25l included, but an escape character that
    // starts none stays. Every carriage return goes, at the end of the text as well as before a
    // line feed.
    const Case cases[] = {
        {"\x1b[1;31mred\x1b[0m text", "red text"},
        {"a\r\nb\r", "a\nb"},
        {"lone \x1b escape", "lone \x1b escape"},
        {"\x1b[?25lhidden", "hidden"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ca::strip_ansi(c.in), c.out);
}

TEST(CodexTurnRules, TaskAnalysisClassifiesByKeywords) {
    struct Case {
        std::string prompt;
        const char* type;
    };
    // "你好？" is a greeting despite its question mark, while a longer sentence that merely opens
    // with hello is a question.
    const Case cases[] = {
        {"你好？", "普通问候"},        {"hello, is it me you're looking for?", "问答任务"},
        {"HI", "普通文本任务"},        {"this happens in my app", "开发/排错任务"},
        {"修复登录", "开发/排错任务"}, {"天气怎么样？", "问答任务"},
        {"   ", "普通文本任务"},
    };
    for (const auto& c : cases) {
        const std::string text = pavo_runtime::core::task_analysis(c.prompt, "", {});
        // The line breaks on both sides make the type fill its whole line, so a longer label that
        // contains it does not pass.
        EXPECT_NE(text.find(std::string("\n任务类型：") + c.type + "\n"), std::string::npos) << c.prompt << text;
    }
    EXPECT_EQ(pavo_runtime::core::task_analysis("", "", {}),
              "用户输入：空输入\n任务类型：普通文本任务\n处理策略：理解用户目标，保持回"
              "答清晰、简洁。\n模型：Codex\n技能：未启用");
    // The question mark is character 302, far behind the 120 that are quoted. The type is still
    // 问答任务, so the whole prompt is classified and only the quotation is cut.
    const std::string long_prompt = std::string(300, 'x') + "\n?";
    const std::string analysed = pavo_runtime::core::task_analysis(long_prompt, "kimi-k3", {"PDF", "Word"});
    EXPECT_TRUE(analysed.starts_with("用户输入：" + std::string(120, 'x') + "\n任务类型：问答任务"));
    EXPECT_TRUE(analysed.ends_with("\n模型：kimi-k3\n技能：PDF, Word"));
}

namespace {

// Gives code that knows only the app the runtime state of the test. The member must be set before
// the adapter is used.
struct ConversationApp : test_support::QuietConversationApp {
    pavo_runtime::core::RuntimeStatePtr runtime;
    pavo_runtime::core::RuntimeStatePtr conversation_runtime_state() const override { return runtime; }
};

struct SessionFixture : ::testing::Test {
    // Declared before the runtime state, whose initialiser needs its path. Members are destroyed
    // in reverse order, so the directory also outlasts the state and the app.
    testing_support::TempDir dir;
    ConversationApp app;
    pavo_runtime::core::RuntimeStatePtr runtime = pavo_runtime::core::make_state(dir.path() / "conv");
    void SetUp() override {
        // The active model is the key under which the adapter looks up a thread and a rollout in
        // the per-model maps.
        app.state = Dict{{"active_model", "deepseek-v4-pro"}, {"sessions", List()}};
        app.runtime = runtime;
        fs::create_directories(home());
    }
    fs::path home() { return runtime->values().CODEX_HOME; }
    // Fetched anew on each call, so it also sees a record that a test has put in place of the
    // former one.
    AgentSessionRef record() { return pavo_runtime::core::session_record(app, "c1", "codex"); }
};

} // namespace

TEST_F(SessionFixture, SessionsAreKeptPerModelAndDroppedWhenTheirRolloutNeedsCleaning) {
    pavo_runtime::codex::CodexAgentAdapter adapter(app);
    // An empty result means there is no thread to resume. The call still creates the map of
    // sessions, as the next line checks.
    EXPECT_EQ(adapter.create_or_restore_session("c1", *pavo_runtime::core::turn_context_of(app, "c1")), "");
    EXPECT_TRUE(record().open(&AgentSession::sessions_by_model));

    // A list where the map belongs, as a hand-edited file may hold: repaired, not trusted.
    Dict hand_edited = record().tree();
    hand_edited.set(pavo_state::key_of(&AgentSession::sessions_by_model), List{1, 2});
    app.state.set(&pavo_state::AccountState::agent_sessions,
                  pavo_state::AgentSessionsRef(Dict{{"c1", Dict{{"codex", hand_edited}}}}));
    // Makes sure the damaged value really does not open as a map; without this the next call would
    // prove nothing about the repair.
    ASSERT_FALSE(record().open(&AgentSession::sessions_by_model));
    EXPECT_EQ(adapter.create_or_restore_session("c1", *pavo_runtime::core::turn_context_of(app, "c1")), "");

    // The blanks around t-1 must be trimmed from the result, and t-2 belongs to another model, so
    // it must not be picked.
    record().set(&AgentSession::sessions_by_model, Dict{{"deepseek-v4-pro", " t-1 "}, {"kimi-k3", "t-2"}});
    EXPECT_EQ(adapter.create_or_restore_session("c1", *pavo_runtime::core::turn_context_of(app, "c1")), "t-1");
    EXPECT_EQ(record().get(&AgentSession::model), std::optional<std::string>("deepseek-v4-pro"));

    const fs::path rollout = home() / "sessions" / "r.jsonl";
    testing_support::write_file(
        rollout, "{\"type\":\"x\",\"image\":{\"type\":\"input_image\",\"image_url\":\"data:image/png;base64,AAAA\"}}\n"
                 "plain line\n");
    // Ties the active model to a rollout that holds an inline image. This, the cursors and the
    // session id must all be in place before the next call, which decides from the file whether
    // t-1 may be resumed.
    record().set(&AgentSession::session_files_by_model, Dict{{"deepseek-v4-pro", rollout.string()}});
    record().set(&AgentSession::shared_sync_cursors, Dict{{"t-1", "m-9"}, {"t-2", "m-3"}});
    record().set(&AgentSession::session_id, "t-1");
    // t-1 is stored but not returned: its rollout had to be rewritten, so the thread is dropped
    // and a new one is to begin. Only what belongs to this model goes; the entry of kimi-k3 stays.
    EXPECT_EQ(adapter.create_or_restore_session("c1", *pavo_runtime::core::turn_context_of(app, "c1")), "");
    const AgentSessionRef r = record();
    // Fatal on failure, because the lines below dereference both maps.
    ASSERT_TRUE(r.open(&AgentSession::sessions_by_model) && r.open(&AgentSession::shared_sync_cursors));
    EXPECT_FALSE(r.open(&AgentSession::sessions_by_model)->contains("deepseek-v4-pro"));
    EXPECT_TRUE(r.open(&AgentSession::sessions_by_model)->contains("kimi-k3"));
    EXPECT_FALSE(r.open(&AgentSession::shared_sync_cursors)->contains("t-1"));
    EXPECT_FALSE(r.has(&AgentSession::session_id));
    EXPECT_EQ(r.get(&AgentSession::last_sanitized_session_id), std::optional<std::string>("t-1"));
    EXPECT_EQ(r.get(&AgentSession::last_rebuild_reason),
              std::optional<std::string>("inline-media-sanitized-native-rebuild"));
    // The inner image object becomes a text object with a notice, while the outer type "x" stays.
    // The line that is not JSON is kept, and every line of the rewritten file ends in a carriage
    // return and a line feed.
    EXPECT_EQ(testing_support::read_file(rollout),
              "{\"type\":\"x\",\"image\":{\"type\":\"input_text\",\"text\":\"[生成图片已由 Pavo "
              "前端展示；省略内嵌图片数据。]\"}}\r\nplain line\r\n");

    // A rollout path without a thread id is forgotten.
    record().set(&AgentSession::session_files_by_model, Dict{{"deepseek-v4-pro", rollout.string()}});
    EXPECT_EQ(adapter.create_or_restore_session("c1", *pavo_runtime::core::turn_context_of(app, "c1")), "");
    ASSERT_TRUE(record().open(&AgentSession::session_files_by_model));
    EXPECT_FALSE(record().open(&AgentSession::session_files_by_model)->contains("deepseek-v4-pro"));
}

TEST_F(SessionFixture, RolloutCleaningCases) {
    // The limit for bare Base64 lies between these two lengths: 100000 characters stay, 100001 are
    // replaced.
    const std::string big(100001, 'A');
    const std::string exact(100000, 'A');
    struct Case {
        std::string name;
        std::string content;
        const char* status;
        std::optional<std::string> after; // nullopt: unchanged
    };
    // A text that only mentions data:image/png has no payload and stays, as do 100001 blanks,
    // which are no Base64. A clean file keeps its bytes, so "exact" gets no line end, while "big"
    // gains one by being rewritten. U+2028 does not split a line, and an empty line survives. The
    // byte 0xff is not valid UTF-8, so "broken" fails and stays whole although it holds a data
    // URI.
    const std::vector<Case> cases = {
        {"mention", "{\"t\":\"data:image/png is a format\"}\n", "clean", std::nullopt},
        {"uri", "{\"a\":\"data:audio/mp3;base64,QUJD\",\"b\":1}\nnot json data:image/x\n", "sanitized",
         "{\"a\":\"[内嵌媒体已保存为 Pavo artifact；Data URI 已从模型上下文移除。]\",\"b\":1}\r\nnot json "
         "data:image/x\r\n"},
        {"exact", "{\"b\":\"" + exact + "\"}", "clean", std::nullopt},
        {"big", "{\"b\":\"" + big + "\"}", "sanitized",
         "{\"b\":\"[媒体已保存为 Pavo artifact；原始 Base64 已从模型上下文移除。]\"}\r\n"},
        {"blanks", "{\"b\":\"" + std::string(100001, ' ') + "\",\"c\":\"data:image/\"}", "clean", std::nullopt},
        {"separator", "{\"s\":\"a\u2028b\",\"u\":\"data:video/mp4;base64,AA\"}\n\n", "sanitized",
         "{\"s\":\"a\u2028b\",\"u\":\"[内嵌媒体已保存为 Pavo artifact；Data URI 已从模型上下文移除。]\"}\r\n\r\n"},
        {"broken", "{\"u\":\"data:image/png;base64,AA\",\"x\":\"\xff\"}\n", "failed", std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path file = home() / (c.name + ".jsonl");
        testing_support::write_file(file, c.content);
        // The blanks around the path show that it is trimmed before use.
        EXPECT_EQ(pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home(), " " + file.string() + " "),
                  c.status)
            << c.name;
        EXPECT_EQ(testing_support::read_file(file), c.after.value_or(c.content)) << c.name;
    }
    // An empty path and a file that does not exist count as nothing to clean, not as a failure.
    EXPECT_EQ(pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home(), ""), "clean");
    EXPECT_EQ(pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home(), (home() / "missing").string()),
              "clean");

    // Files outside the conversation's Codex home, and links, are never rewritten.
    const std::string uri = "{\"u\":\"data:image/png;base64,AA\"}\n";
    const fs::path outside = dir.path() / "outside.jsonl";
    testing_support::write_file(outside, uri);
    EXPECT_EQ(pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home(), outside.string()), "clean");
    const fs::path link = home() / "link.jsonl";
    // The link itself lies inside the home and only its target is outside, so comparing the path
    // alone would let it pass.
    fs::create_symlink(outside, link);
    EXPECT_EQ(pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home(), link.string()), "clean");
    EXPECT_EQ(testing_support::read_file(outside), uri);

    // A rollout that cannot be replaced stays as it was.
    const fs::path locked_dir = home() / "locked";
    const fs::path locked = locked_dir / "r.jsonl";
    testing_support::write_file(locked, uri);
    // The rollout can still be read, but no file can be created or renamed in its folder, so the
    // failure comes at the replacement.
    fs::permissions(locked_dir, fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not held back by permission bits, so the refusal cannot be provoked there.
    if (::geteuid() != 0) {
        EXPECT_EQ(pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home(), locked.string()), "failed");
        EXPECT_EQ(testing_support::read_file(locked), uri);
    }
    // Gives the write right back so that the temporary directory can be removed. The checks above
    // are not fatal, so this line is reached even when they fail.
    fs::permissions(locked_dir, fs::perms::owner_all);

    // The rewrite's temporary is its own: a file planted beside the rollout
    // under a fixed name is neither written through nor renamed over it, and
    // the rollout keeps its permission bits.
    const fs::path victim = dir.path() / "victim.txt";
    testing_support::write_file(victim, "not yours");
    const fs::path shared = home() / "shared.jsonl";
    testing_support::write_file(shared, uri);
    fs::permissions(shared,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Writing through this link would change the victim, and renaming it over the rollout would
    // leave a link there; the checks below cover both.
    fs::create_symlink(victim, home() / "shared.jsonl.pavo-sanitize.tmp");
    EXPECT_EQ(pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home(), shared.string()), "sanitized");
    EXPECT_EQ(testing_support::read_file(victim), "not yours");
    // symlink_status does not follow links. With status, a rollout that had become a link to a
    // regular file would pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared)));
    EXPECT_EQ(testing_support::read_file(shared),
              "{\"u\":\"[内嵌媒体已保存为 Pavo artifact；Data URI 已从模型上下文移除。]\"}\r\n");
    // The bits are 0644; a replacement left readable by its owner alone would fail here.
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}
