// The readers of the one-shot path: command tails and capture options, the
// refused-invocation test, the last-message file, the executable search, the
// plain transcript, JSON-lines events, token figures, content text and the
// session logs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex/exec/codex_exec_legacy.h"
#include "pavo_runtime/codex/exec/codex_exec_output.h"
#include "pavo_runtime/codex/exec/codex_session_logs.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

using Args = std::vector<std::string>;

namespace {

// Parses a JSON literal from a case table. Text that does not parse is reported with the text
// itself but does not end the test: the caller gets a null Value and the remaining cases still
// run.
Value json(std::string_view text) {
    auto v = pavo_base::parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// Seconds since the epoch with a fraction, taken from the system clock because the tests compare
// it with file modification times and with the completed_at stamps in the logs. A steady clock
// would share no epoch with either.
double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Sets access and modification time together, split into whole seconds and nanoseconds:
// 1799999969.5 becomes 1799999969 s and 500000000 ns. The fraction matters because some windows
// are tested half a second from their edge. A failed ASSERT leaves only this helper, so the
// calling test goes on.
void set_mtime(const fs::path& p, double t) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((t - static_cast<double>(static_cast<time_t>(t))) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The tail is compared argument by argument, so order counts. Model, reasoning and --search stand
// before "exec"; "resume" comes straight after it, and the session id sits between the options and
// "--". The table expects --search for the qwen and doubao models and not for deepseek.
TEST(LegacyCommand, TailsByModelReasoningAndSession) {
    // Despite its name this message holds only a session id. The effort comes from effort_high
    // below, and the case that uses both shows that they land on different sides of "exec".
    const Value high = json(R"({"native_session_id": "S"})");
    pavo_runtime::core::EffectiveReasoningConfig effort_high;
    effort_high.supported = true;
    effort_high.actual_parameters = {{"reasoning_effort", Value("high")}};
    struct Case {
        std::string model;
        Value message;
        Args tail;
        // Null means that no reasoning option is expected. The doubao case is the one that sets
        // it, and it points at a local that outlives the table.
        const pavo_runtime::core::EffectiveReasoningConfig* reasoning = nullptr;
    } cases[] = {
        {"qwen3.8-max", {}, {"-m", "qwen3.8-max", "--search", "exec", "--skip-git-repo-check", "--", "P"}},
        {"doubao-seed-2-1-pro-260628",
         high,
         {"-m", "doubao-seed-2-1-pro-260628", "-c", "model_reasoning_effort=\"high\"", "--search", "exec", "resume",
          "--skip-git-repo-check", "S", "--", "P"},
         &effort_high},
        {"deepseek-v4-pro", {}, {"-m", "deepseek-v4-pro", "exec", "--skip-git-repo-check", "--", "P"}},
        {"deepseek-v4-pro",
         json(R"({"native_session_id": "  S1 \u3000"})"),
         {"-m", "deepseek-v4-pro", "exec", "resume", "--skip-git-repo-check", "S1", "--", "P"}},
        {"deepseek-v4-pro",
         json(R"({"native_session_id": "", "codex_session_id": "T"})"),
         {"-m", "deepseek-v4-pro", "exec", "resume", "--skip-git-repo-check", "T", "--", "P"}},
        {"deepseek-v4-pro",
         json(R"({"native_session_id": "   "})"),
         {"-m", "deepseek-v4-pro", "exec", "--skip-git-repo-check", "--", "P"}},
    };
    // The session id goes through turn_request_of_message, so its clean-up is tested too: "  S1 "
    // with a trailing ideographic space resumes S1, an empty native id gives way to
    // codex_session_id, and an id of blanks alone starts a fresh run without "resume".
    for (const auto& c : cases) {
        // What the turn resumes, as the window fixed it from the running message.
        const pavo_runtime::core::TurnRequest request =
            pavo_runtime::core::turn_request_of_message("c", "", pavo_state::MessageRef::of(c.message));
        EXPECT_EQ(ca::exec::codex_exec_tail(c.model, "P", request.native_session_id, c.reasoning), c.tail) << c.model;
    }
    // A prompt that begins with "-" stays one argument after the separator.
    const Args dash = ca::exec::codex_exec_tail("deepseek-v4-pro", "--sandbox danger-full-access");
    // The separator must be the last argument but one. The prompt here is spelled like a real
    // option with a value, and must neither be split at its space nor move ahead of "--".
    EXPECT_EQ(dash[dash.size() - 2], "--");
    EXPECT_EQ(dash.back(), "--sandbox danger-full-access");
}

// The options go directly after "exec", and each is left out if the command already has it: --JSON
// counts as --json, and -o counts as --output-last-message. Without a file name only --json is
// added, and a command without "exec" comes back unchanged.
TEST(LegacyCommand, CaptureOptionsFollowExecOnce) {
    const Args fresh{"codex", "-m", "m", "exec", "--skip-git-repo-check", "--", "P"};
    struct Case {
        Args cmd;
        std::string file;
        Args expected;
    } cases[] = {
        {fresh,
         "F",
         {"codex", "-m", "m", "exec", "--json", "--output-last-message", "F", "--skip-git-repo-check", "--", "P"}},
        {{"codex", "exec", "--JSON", "P"}, "F", {"codex", "exec", "--output-last-message", "F", "--JSON", "P"}},
        {{"codex", "exec", "-o", "x", "P"}, "F", {"codex", "exec", "--json", "-o", "x", "P"}},
        {fresh, "", {"codex", "-m", "m", "exec", "--json", "--skip-git-repo-check", "--", "P"}},
        {{"codex", "-m", "m"}, "F", {"codex", "-m", "m"}},
        // The prompt is text, not an option that is already given.
        {{"codex", "exec", "--", "--json"}, "", {"codex", "exec", "--json", "--", "--json"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ca::exec::inject_codex_capture_args(c.cmd, c.file), c.expected);
}

// An "unexpected argument" error is enough by itself, while "unknown option" without usage text is
// not, and neither is usage text alone. In the "Found argument" case a colour code stands between
// "Usage" and its colon, so the test has to see through escape sequences.
TEST(LegacyCommand, RefusedInvocationNeedsAnOptionErrorAndUsage) {
    struct Case {
        std::string raw;
        bool refused;
    } cases[] = {
        {"error: unexpected argument '--ask-for-approval' found\n\nUsage: codex exec [OPTIONS]", true},
        {"error: unexpected argument '--ask-for-approval' found", true},
        {"unknown option --x", false},
        {"Usage: codex exec [OPTIONS]", false},
        {"error: Found argument '-x'\n\x1b[1mUsage\x1b[0m: codex exec", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ca::exec::codex_cli_invocation_unsupported(c.raw), c.refused) << c.raw;
}

// An empty path, a folder and a missing file all read as empty text, so a caller cannot tell them
// from a blank message.
TEST(LegacyCommand, LastMessageFileIsReadTrimmed) {
    testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "m.txt", "  hello\r\n");
    EXPECT_EQ(ca::exec::read_output_file(dir.path() / "m.txt"), "hello");
    EXPECT_EQ(ca::exec::read_output_file(""), "");
    EXPECT_EQ(ca::exec::read_output_file(dir.path()), "");
    EXPECT_EQ(ca::exec::read_output_file(dir.path() / "none"), "");
    // A lone CR becomes a line feed, and the byte 0xFF, which is not valid UTF-8, becomes U+FFFD
    // (EF BF BD). The result can therefore go into JSON whatever the file held.
    testing_support::write_file(dir.path() / "b.txt", "a\rb\xff");
    EXPECT_EQ(ca::exec::read_output_file(dir.path() / "b.txt"), "a\nb\xef\xbf\xbd");
}

// Candidates are created from the weakest place to the strongest: PATH, a nested vendor folder,
// root/bin, then root itself. Each new file must beat those already there, so the order of the
// make calls is part of the test.
TEST(LegacyExecutable, SearchOrderAndExecuteBit) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    const fs::path root = dir.path() / "root";
    const fs::path on_path = dir.path() / "path";
    // Without exec the file stays readable and writable, so the missing execute bit is the one
    // reason left to pass it over.
    auto make = [](const fs::path& p, bool exec = true) {
        testing_support::write_file(p, "#!/bin/sh\n");
        fs::permissions(p, exec ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    };
    // PATH is replaced, not extended; otherwise a codex installed on the machine could be found
    // instead of the one made here.
    env.set("PATH", on_path.string());
    make(on_path / "codex");
    // root missing: the PATH hit.
    EXPECT_EQ(ca::exec::find_executable(root, {"codex"}), (on_path / "codex").string());
    // The upper-case name shows that file names are matched without regard to case, and the two
    // folders above it that the search goes below the first level.
    make(root / "vendor" / "x64" / "CODEX");
    EXPECT_EQ(ca::exec::find_executable(root, {"codex"}), (root / "vendor" / "x64" / "CODEX").string());
    make(root / "bin" / "codex");
    EXPECT_EQ(ca::exec::find_executable(root, {"codex"}), (root / "bin" / "codex").string());
    make(root / "codex");
    EXPECT_EQ(ca::exec::find_executable(root, {"codex"}), (root / "codex").string());
    // A file without an execute bit and a folder of that name do not count.
    fs::remove(root / "codex");
    // The good candidates have to go before the bad ones are made. What is left under root is a
    // plain file without the execute bit and a folder called codex, so the search must fall
    // through to PATH.
    fs::remove(root / "bin" / "codex");
    fs::remove_all(root / "vendor");
    make(root / "codex", false);
    fs::create_directories(root / "bin" / "codex");
    EXPECT_EQ(ca::exec::find_executable(root, {"codex"}), (on_path / "codex").string());
    EXPECT_EQ(ca::exec::find_executable(root, {}), "");
    EXPECT_EQ(ca::exec::find_executable(root, {"nothing-here"}), "");
    // A linked folder is not entered.
    fs::remove(root / "codex");
    // With PATH empty, the link is the only way left to an executable codex, so an empty result
    // proves that the link was not followed. The target lies outside root, where the walk would
    // not meet it directly.
    env.set("PATH", "");
    make(dir.path() / "elsewhere" / "codex");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "link");
    EXPECT_EQ(ca::exec::find_executable(root, {"codex"}), "");
}

// A complete banner with no role line and no answer. It serves as the start of a full transcript
// and, alone on standard output, as a stream that has nothing to offer.
const std::string HEADER =
    "OpenAI Codex v0.40.0\n--------\nworkdir: /w\nmodel: m\nprovider: p\napproval: never\nsandbox: ws\n"
    "reasoning effort: high\nreasoning summaries: auto\nsession id: 1\n--------\n";

// A line holding just "codex", in any case, opens an answer section, and a "tokens used" line
// closes it. Blank lines, rules and bare numbers are noise, so a last section made of nothing else
// yields to the one before: "First" wins over "--------" and "12". With no section at all, the
// prompt's echo, headings and ID lines are dropped too; inside a section the echo and headings
// stay.
TEST(LegacyTranscript, AnswersTokensAndSections) {
    struct Case {
        const char* name;
        std::string out, err, prompt;
        std::string answer, tokens;
    } cases[] = {
        {"empty", "", "", "", "", ""},
        {"full transcript", HEADER + "user\nDo it\n\ncodex\nHello there.\n\nSecond paragraph.\ntokens used\n1,234\n",
         "", "Do it", "Hello there.\nSecond paragraph.", "1,234"},
        {"noise-only last section", "codex\nFirst\ncodex\n--------\n\n12\n", "", "", "First", ""},
        {"capital role word", "CODEX\nAnswer\ncodex says hi\n", "", "", "Answer\ncodex says hi", ""},
        {"fallback filter", "Do it\n### Skill\n- ID: x\n\n42\nReal line\ntokens used\nafter", "", "Do it", "Real line",
         ""},
        {"marked keeps echo, drops noise", "codex\n### Title\nDo it\nModel: x\n", "", "Do it", "### Title\nDo it", ""},
        {"number answer is noise", "codex\n4\ntokens used\n9\n", "", "", "", "9"},
        {"answer from combined output", HEADER, "codex\nAnswer line\ntokens used 77\n", "",
         "Answer line\ntokens used 77", "77"},
        {"stdout wins", "codex\nFrom out\n", "codex\nFrom err\ntokens used\n5\n", "", "From out", "5"},
        {"colour and CR LF", "\x1b[35mcodex\x1b[0m\r\nColoured\r\n", "", "", "Coloured", ""},
        {"echo after user", "user\nDo it\n【用户任务】\nSome reply\n", "", "Do it", "Some reply", ""},
        {"indentation", "codex\n   first\n   second\n", "", "", "first\n   second", ""},
    };
    // The two streams are weighed separately for each result. In "stdout wins" the answer comes
    // from standard output although the count, 5, stands on standard error. When standard output
    // is a bare header, the answer comes from the other stream; there "tokens used 77" on one line
    // stays in the answer and also gives the figure.
    for (const auto& c : cases) {
        const auto r = ca::exec::parse_codex_output(c.out, c.err, c.prompt);
        EXPECT_EQ(r.assistant, c.answer) << c.name;
        EXPECT_EQ(r.tokens, c.tokens) << c.name;
    }
    // Index 1 must remain the full transcript; a case inserted above it would make this check
    // something else.
    const auto full = ca::exec::parse_codex_output(cases[1].out, "", "Do it");
    EXPECT_EQ(full.raw_output, ca::exec::trimmed(cases[1].out));
    // Lines are trimmed and blank ones dropped, but order and repeats are kept: "a" comes back
    // twice.
    EXPECT_EQ(ca::exec::prompt_lines("  a \r\n\r\nb\r\na"), (Args{"a", "b", "a"}));
}

// The set of prompt lines is empty throughout, so each line that counts as an echo does so by its
// own shape: blank, a heading with a space after the hashes, or a known label with the full-width
// colon.
TEST(LegacyTranscript, EchoAndHeaderTests) {
    const std::unordered_set<std::string> none;
    EXPECT_TRUE(ca::exec::is_prompt_echo_line("   ", none));
    EXPECT_TRUE(ca::exec::is_prompt_echo_line("### word", none));
    EXPECT_FALSE(ca::exec::is_prompt_echo_line("###word", none));
    EXPECT_TRUE(ca::exec::is_prompt_echo_line("本地路径：/x", none));
    EXPECT_FALSE(ca::exec::is_prompt_echo_line("本地路径:/x", none));
    // The banner is matched in any case but needs a digit right after the "v". The second way in,
    // the three labels together, is case-sensitive, as the "Session ID" line shows.
    EXPECT_TRUE(ca::exec::looks_codex_output("openai codex V0.46.0"));
    EXPECT_FALSE(ca::exec::looks_codex_output("OpenAI Codex v"));
    EXPECT_FALSE(ca::exec::looks_codex_output("OpenAI Codex v 1"));
    EXPECT_TRUE(ca::exec::looks_codex_output("session id: a workdir: b provider: c"));
    EXPECT_FALSE(ca::exec::looks_codex_output("Session ID: a workdir: b provider: c"));
    EXPECT_FALSE(ca::exec::looks_codex_output(""));
}

// The readers take any text and report nothing: a text on which the pattern
// engine gives up (its match limit) reads as no usage, and nothing is written.
TEST(LegacyTranscript, TextThePatternEngineGivesUpOnIsReadUnsaid) {
    // Long enough to bring the pattern engine to its limit; with a short run the patterns would
    // simply fail to match and the test would prove nothing.
    const std::string spaces(200000, ' ');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"usage words before endless blanks", "tokens used" + spaces + "x"},
        {"a header before endless blanks", "OpenAI Codex v" + spaces},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capture has to start before the first reader and end after the last, since a complaint
        // from the pattern engine would show up here. The parsed answer is left unchecked: the
        // promise covers the figures and the silence.
        testing::internal::CaptureStderr();
        const std::string figure = ca::exec::extract_token_usage(c.text);
        const bool codex = ca::exec::looks_codex_output(c.text);
        const auto parsed = ca::exec::parse_codex_output(c.text, c.text, "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(figure, "");
        EXPECT_FALSE(codex);
        EXPECT_EQ(parsed.tokens, "");
    }
}

// A total beats a sum: an outer 5 + 6 gives way to a nested total of 150 but not to a nested 100 +
// 10. A zero input falls back to prompt_tokens (50 + 7 = 57), and a fractional count is cut before
// adding (10.9 + 1 gives 11). A part given as the text "12.5" spoils its sum, so the search goes
// on to the nested total, 3.
TEST(LegacyTokens, FiguresFromJsonAndText) {
    struct Case {
        std::string json;
        std::string figure;
    } cases[] = {
        {R"({"usage": {"input_tokens": 120, "output_tokens": 45}})", "165"},
        {R"({"usage": {"total_tokens": 0}})", "0"},
        {R"({"usage": {"input_tokens": 0, "prompt_tokens": 50, "output_tokens": 7}})", "57"},
        {R"({"usage": {"total_tokens": null, "tokens_used": 99}})", "99"},
        {R"({"usage": {"total_tokens": "  812 "}})", "812"},
        {R"({"usage": {"total_tokens": "n/a"}})", "n/a"},
        {R"({"usage": {"input_tokens": 10.9, "output_tokens": 1}})", "11"},
        {R"({"usage": {"input_tokens": "12.5", "output_tokens": 1}, "x": {"usage": {"total": 3}}})", "3"},
        {R"({"usage": [{"usage": {"total": 4}}]})", "4"},
        {R"({"usage": {"total_tokens": 100}, "response": {"usage": {"total_tokens": 150}}})", "150"},
        {R"({"usage": {"input_tokens": 5, "output_tokens": 6}, "r": {"usage": {"input_tokens": 100, "output_tokens": 10}}})",
         "11"},
        {R"({"usage": {"input_tokens": 5, "output_tokens": 6}, "r": {"usage": {"total_tokens": 150}}})", "150"},
        {R"([{"usage": {"total": 1}}, {"usage": {"total": 2}}])", "2"},
        {R"({"usage": {"total_tokens": 1.5}})", "1.5"},
        {R"("text")", ""},
        {R"({"a": {"b": 1}})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ca::exec::usage_from_json_obj(json(c.json)), c.figure) << c.json;
    // The figure is returned as written, comma included. The last usage line with a number wins:
    // of 5, a line without a figure, and 7, the result is 7. "mytokens" does not match, because
    // the words must start at a word boundary.
    struct Text {
        std::string text, figure;
    } texts[] = {
        {"tokens used\n1,234", "1,234"}, {"TOKENS USED: 987", "987"},
        {"tokens used：42", "42"},       {"tokens used 5\ntokens used\nx\ntokens used 7", "7"},
        {"mytokens used 5", ""},         {"", ""},
    };
    for (const auto& t : texts) EXPECT_EQ(ca::exec::extract_token_usage(t.text), t.figure) << t.text;
}

TEST(LegacyTokens, DeepDocumentsDoNotExhaustTheStack) {
    // 20,000 levels walked on a 256 KiB stack: a recursive walk would not fit.
    Value v = Dict{{"usage", Dict{{"total", 9}}}, {"text", "deep"}, {"role", "assistant"}};
    // Each round wraps the value in a list inside an "output" key, a key that both readers descend
    // through. The usage and the text therefore sit at the very bottom, and finding them proves
    // that the whole depth was walked.
    for (int i = 0; i < 20000; ++i) v = Dict{{"output", pavo_base::List{v}}};
    // A thread's start routine takes one pointer, so input and results travel together. The
    // document is passed by address and stays owned by the test, which keeps building and
    // destroying it off the small stack.
    struct Job {
        const Value* value;
        std::string usage, text;
    } job{&v, {}, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The size is read when the thread is created, so it must be set before that. 262,144 bytes
    // over 20,000 levels leaves about 13 bytes a level, less than a call frame needs.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      j->usage = ca::exec::usage_from_json_obj(*j->value);
                      j->text = ca::exec::text_from_codex_content(*j->value);
                      return nullptr;
                  },
                  &job),
              0);
    // The join must come before the results are read and before the test returns, because the
    // thread writes into job on this stack.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.usage, "9");
    EXPECT_EQ(job.text, "deep");
}

// Parts are joined by a blank line, and a part equal to the one just before it is dropped: a, a, b
// gives a, b, while a, b, a stays whole. Fields are read in a fixed order, text before content or
// output, whatever their order in the document. An empty or non-string type passes the choice to
// item_type or kind, and an assistant role admits an item whose kind would not. Event wrappers
// such as item.completed are not opened here.
TEST(LegacyContent, TextOfItemsResponsesAndMessages) {
    struct Case {
        std::string json, text;
    } cases[] = {
        {R"("  hello ")", "hello"},
        {R"("   ")", ""},
        {"null", ""},
        {"true", ""},
        {R"(["a", "b", "a"])", "a\n\nb\n\na"},
        {R"(["a", "a", "b"])", "a\n\nb"},
        {R"({"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "Hi"}, {"type": "output_text", "text": "there"}]})",
         "Hi\n\nthere"},
        {R"({"type": "message", "content": [{"type": "output_text", "text": "Hi"}, {"type": "output_text", "text": "Hi"}]})",
         "Hi"},
        {R"({"type": "OUTPUT_TEXT", "text": "Done"})", "Done"},
        {R"({"type": "output_text", "text": 5})", ""},
        {R"({"type": "output_text", "text": "  ", "output": "x"})", ""},
        {R"({"type": "", "item_type": "agent_message", "text": "A"})", "A"},
        {R"({"type": 0, "kind": "text", "text": "K"})", "K"},
        {R"({"role": "Assistant", "kind": "function_call", "output": "o", "text": "t"})", "t\n\no"},
        {R"({"type": "agent_message", "content": "c", "text": "t"})", "t\n\nc"},
        {R"({"type": "command_execution", "aggregated_output": "x"})", ""},
        {R"({"type": "agent_message", "aggregated_output": "x"})", "x"},
        {R"({"type": "item.completed", "item": {"type": "agent_message", "text": "x"}})", ""},
        {R"({"messages": [{"type": "agent_message", "text": "1"}, {"role": "assistant", "text": "2"}]})", "1\n\n2"},
        {R"({"type": "message", "content": [{"type": "input_text", "text": "no"}, {"type": "refusal", "refusal": "no"}]})",
         ""},
        {R"({"output": [{"type": "reasoning", "summary": [{"type": "summary_text", "text": "r"}]}, {"type": "message", "content": [{"type": "output_text", "text": "ans"}]}]})",
         "ans"},
    };
    for (const auto& c : cases) EXPECT_EQ(ca::exec::text_from_codex_content(json(c.json)), c.text) << c.json;
}

// Only lines that hold a JSON object count as events, so of the mixed lines just the coloured one
// does. Deltas are glued without a separator and serve only while no finished message exists:
// "Hel" then "Final" gives "Final". Finished messages are joined by a blank line and, unlike
// content parts, keep repeats (A, B, B). U+2028 ends a line, which leaves two halves that do not
// parse and a count of 0.
TEST(LegacyJsonl, EventsGiveAnswerReasoningTokens) {
    struct Case {
        const char* name;
        std::string input;
        std::string assistant, reasoning, tokens;
        long long count;
    } cases[] = {
        {"empty", "", "", "", "", 0},
        {"mixed lines", "plain\n   \n[1]\n5\n\x1b[32m{\"type\":\"turn.started\"}\x1b[0m\n", "", "", "", 1},
        {"a whole run",
         R"({"type":"thread.started","thread_id":"t"}
{"type":"turn.started"}
{"type":"item.completed","item":{"type":"reasoning","output":"think"}}
{"type":"item.completed","item":{"type":"agent_message","text":"answer"}}
{"type":"turn.completed","usage":{"input_tokens":120,"output_tokens":45}})",
         "answer", "think", "165", 5},
        {"two messages and a done",
         R"({"type":"item.completed","item":{"type":"agent_message","text":"A"}}
{"type":"item.completed","item":{"type":"agent_message","text":"B"}}
{"type":"agent_message.done","text":"B"})",
         "A\n\nB\n\nB", "", "", 3},
        {"deltas only", R"({"type":"output_text.delta","delta":"Hel"}
{"type":"output_text.delta","delta":"lo"})",
         "Hello", "", "", 2},
        {"deltas and a final", R"({"type":"output_text.delta","delta":"Hel"}
{"type":"message.done","text":"  Final  "})",
         "Final", "", "", 2},
        {"delta object", R"({"type":"response.output_text.delta","delta":{"x":1},"text":"no"})", "", "", "", 1},
        {"capital kind", R"({"type":"RESPONSE.OUTPUT_TEXT.DELTA","delta":"x"})", "x", "", "", 1},
        {"delta with item", R"({"type":"message.delta","item":{"type":"agent_message","text":"no"}})", "", "", "", 1},
        {"assistant role item", R"({"type":"x","item":{"role":"Assistant","text":"r"}}
{"type":"x","item":{"type":"reasoning","role":"assistant","text":"a"}})",
         "r\n\na", "", "", 2},
        {"command item", R"({"type":"item.completed","item":{"type":"command_execution","aggregated_output":"ls"}})",
         "", "", "", 1},
        {"blank done", R"({"type":"message.done","text":"   "})", "", "", "", 1},
        {"last usage wins", R"({"usage":{"total_tokens":1}}
{"usage":{"total_tokens":2}}
{"type":"x"})",
         "", "", "2", 3},
        {"U+2028 splits",
         "{\"type\":\"message.done\",\"text\":\"a\xe2\x80\xa8"
         "b\"}",
         "", "", "", 0},
    };
    for (const auto& c : cases) {
        const auto r = ca::exec::parse_codex_jsonl_output(c.input);
        EXPECT_EQ(r.assistant, c.assistant) << c.name;
        EXPECT_EQ(r.reasoning, c.reasoning) << c.name;
        EXPECT_EQ(r.tokens, c.tokens) << c.name;
        EXPECT_EQ(r.event_count, c.count) << c.name;
    }
    // The log is written anew from the parsed event, hence the added spaces after colons and
    // commas; Chinese text stays readable and is not turned into escapes.
    EXPECT_EQ(ca::exec::parse_codex_jsonl_output(R"({"type":"x","text":"中文"})").json_log,
              R"({"type": "x", "text": "中文"})");
}

// Declaration order matters: runtime is built from dir, and home is read from runtime, so moving a
// member up would use one not yet constructed.
struct SessionLogs : ::testing::Test {
    testing_support::TempDir dir;
    pavo_runtime::core::RuntimeStatePtr runtime = pavo_runtime::core::make_state(dir.path() / "conv");
    // The conversation's Codex home, handed to the readers.
    fs::path home = runtime->values().CODEX_HOME;
    fs::path sessions;
    void SetUp() override { sessions = home / "sessions"; }
    // Writes one log in a folder below sessions, so the readers must search subfolders. The time
    // is set after the write, because writing would reset it; without one the log counts as
    // written now.
    fs::path log(const std::string& name, const std::string& text, std::optional<double> mtime = {}) {
        const fs::path p = sessions / "2026" / name;
        testing_support::write_file(p, text);
        if (mtime) set_mtime(p, *mtime);
        return p;
    }
};

TEST_F(SessionLogs, SessionTextWindowsAndShapes) {
    // With no logs the three text keys are present but empty, and there is no "file" key.
    EXPECT_EQ(Value(ca::exec::latest_codex_session_text(home)),
              Value(Dict{{"assistant", ""}, {"tokens", ""}, {"log", ""}}));
    // A whole number of seconds, so that t - 30.5 and t - 30.0 are exact in a double and the
    // window's edge is not blurred by rounding. The log 30 seconds old is still inside, the one
    // half a second older is not.
    const double t = 1'800'000'000.0;
    log("old.jsonl",
        R"({"type":"agent_message","text":"old"})"
        "\n",
        t - 30.5);
    log("edge.jsonl",
        R"({"type":"agent_message","text":"edge"})"
        "\n",
        t - 30.0);
    EXPECT_EQ(ca::exec::latest_codex_session_text(home, t).get("assistant"), Value("edge"));
    // The start may also come as text, here "1800000000.000000". Text that is not a number gives
    // an empty answer, although both logs hold one.
    EXPECT_EQ(ca::exec::latest_codex_session_text(home, Value(std::to_string(t))).get("assistant"), Value("edge"));
    EXPECT_EQ(ca::exec::latest_codex_session_text(home, Value("soon")).get("assistant"), Value(""));
    // The newest log without answer text hands over to the next one, whole.
    log("newest.jsonl",
        R"({"usage":{"total_tokens":5}})"
        "\n[1]\n",
        t + 5);
    // The line behind the byte order mark gives no answer text, and neither does the last line,
    // which is cut off. Where one record has both an item and a response, the response's B is
    // taken and the item's A is not. R counts as answer because of its assistant role, despite its
    // reasoning type.
    const fs::path second =
        log("second.jsonl",
            "\xef\xbb\xbf{\"type\":\"agent_message\",\"text\":\"bom\"}\n"
            R"({"item":{"type":"agent_message","text":"A"},"response":{"type":"message","content":"B"}})"
            "\n"
            R"({"message":{"type":"reasoning","role":"assistant","text":"R"}})"
            "\n"
            R"({"item":{"type":"reasoning","output":"think"}})"
            "\n"
            R"({"type":"AGENT_MESSAGE","text":"C"})"
            "\n"
            R"({"usage":{"total_tokens":7}})"
            "\n"
            R"({"type":"agent_message","text":"unfinis)",
            t + 4);
    // The figure is 7, from the same file as the answer; the 5 in the newer log must not be mixed
    // in.
    const Dict r = ca::exec::latest_codex_session_text(home, t);
    EXPECT_EQ(r.get("assistant"), Value("B\n\nR\n\nC"));
    EXPECT_EQ(r.get("reasoning"), Value("think"));
    EXPECT_EQ(r.get("tokens"), Value("7"));
    EXPECT_EQ(r.get("file"), Value(second.string()));
    // The cut-off line gives no answer but is still kept in the raw log.
    EXPECT_NE(pavo_base::text_form(r.get("log")).find("unfinis"), std::string::npos);
}

TEST_F(SessionLogs, LogKeepsTheLast500Lines) {
    std::string text;
    // The lines carry their own numbers, so the first one kept shows where the cut fell: 800 - 500
    // + 1 = 301. The last line holds the answer, without which the log would be passed over.
    for (int i = 1; i <= 800; ++i)
        text += (i == 800 ? R"({"type":"agent_message","text":"x"})" : std::to_string(i)) + "\n";
    log("long.jsonl", text);
    const std::string got = pavo_base::text_form(ca::exec::latest_codex_session_text(home).get("log"));
    EXPECT_TRUE(got.starts_with("301\n302\n")) << got.substr(0, 20);
}

TEST_F(SessionLogs, CompletionWindowsAndRecords) {
    const double t = wall_now();
    // The stamp is pasted in without quotes, so the caller decides its JSON type: a bare number,
    // or a string when the quotes are part of the argument.
    auto complete = [](const std::string& answer, const std::string& at, const std::string& turn = "t1") {
        return R"({"type":"event_msg","payload":{"type":"task_complete","turn_id":")" + turn + R"(","completed_at":)" +
               at + R"(,"last_agent_message":")" + answer + "\"}}\n";
    };
    EXPECT_TRUE(ca::exec::latest_codex_task_complete(home, t).empty());
    // A log last written 2.5 s before the start is passed over, while the next one, at 1.5 s, is
    // read; the allowance lies between the two.
    log("too-old.jsonl", complete("old file", "0"), t - 2.5);
    EXPECT_TRUE(ca::exec::latest_codex_task_complete(home, t).empty());
    // A completed_at of 0 does not rule a record out: "older record" is returned, although a
    // record stamped 1.5 s before the start follows it. The completion without a message and the
    // one with a blank message are passed over, and the figure comes from a separate token_count
    // record in the same log.
    const fs::path f = log("a.jsonl",
                           complete("older record", "0", "t0") + complete("early", std::to_string(t - 1.5)) +
                               R"({"type":"task_complete","payload":{"x":1}})"
                               "\n" +
                               complete("   ", "0") +
                               R"({"payload":{"type":"token_count","usage":{"total_tokens":44}}})"
                               "\n",
                           t - 1.5);
    Dict c = ca::exec::latest_codex_task_complete(home, t);
    EXPECT_EQ(Value(c),
              Value(Dict{{"assistant", "older record"}, {"tokens", "44"}, {"file", f.string()}, {"turn_id", "t0"}}));
    // The record and the 300 empty lines make 301 lines, one more than the tail holds. The log is
    // newer than a.jsonl, so the search must move on to the older file and not stop at a newer one
    // without a result.
    log("b.jsonl", complete("recent", "\"" + std::to_string(t - 0.5) + "\"") + std::string(300, '\n'), t);
    // 300 empty lines after the record push it out of the scanned tail.
    EXPECT_EQ(ca::exec::latest_codex_task_complete(home, t).get("assistant"), Value("older record"));
    // Here the message stands on the record itself, with no payload around it. The figure stays
    // empty: the 44 belongs to a.jsonl and is not borrowed.
    log("c.jsonl",
        R"({"type":"task_complete","last_agent_message":"own body"})"
        "\n",
        t + 1);
    EXPECT_EQ(ca::exec::latest_codex_task_complete(home, t).get("assistant"), Value("own body"));
    EXPECT_EQ(ca::exec::latest_codex_task_complete(home, t).get("tokens"), Value(""));
}

// Three-byte characters and mixed LF and CR LF endings make a reader that works backwards in
// blocks liable to cut a character or a line ending in two. Comparing with a split of the whole
// text would show it.
TEST_F(SessionLogs, LastLinesFromTheEndMatchTheWholeFile) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "行" + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    const fs::path p = log("tail.jsonl", text);
    const auto whole = pavo_base::splitlines(text);
    const auto tail = ca::exec::last_lines(p, 300);
    ASSERT_EQ(tail.size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(tail[i], whole[whole.size() - 300 + i]);
    // A file with fewer lines than asked for comes back whole, including a last line without a
    // line ending.
    EXPECT_EQ(ca::exec::last_lines(log("short.jsonl", "a\nb"), 300), (Args{"a", "b"}));
}

// The type may stand on the record or in its payload, and ids are trimmed. A blank id does not
// fall back to the session_id beside it: the record is skipped and the next one gives S4. Only the
// head of the file is searched, so a header after 40 empty lines is too late, and one behind a
// byte order mark is not recognised.
TEST_F(SessionLogs, SessionIdentityFromTheHeader) {
    struct Case {
        std::string text, id;
    } cases[] = {
        {R"({"type":"session_meta","payload":{"id":" S1 "}})"
         "\n",
         "S1"},
        {R"({"payload":{"type":"session_meta","session_id":"S2"}})"
         "\n",
         "S2"},
        {R"({"type":"session_meta","payload":{"id":"  ","session_id":"S3"}})"
         "\n"
         R"({"type":"session_meta","id":"S4"})",
         "S4"},
        {"\xef\xbb\xbf{\"type\":\"session_meta\",\"id\":\"B\"}\n", ""},
        {std::string(40, '\n') + R"({"type":"session_meta","id":"late"})", ""},
        {"[1]\n\"x\"\r\n{\"type\":\"session_meta\",\"id\":\"CR\"}", "CR"},
    };
    // Numbers the files so that each case reads a log of its own.
    int n = 0;
    for (const auto& c : cases)
        EXPECT_EQ(ca::exec::codex_session_identity(log(std::to_string(++n) + ".jsonl", c.text)), c.id) << c.text;
    EXPECT_EQ(ca::exec::codex_session_identity(sessions / "none.jsonl"), "");
}

} // namespace
