// The live run log: what compaction keeps, folds and counts, the same result
// when the text arrives piece by piece, and the fields written on the newest
// segment of the run.
#include "pavo_runtime/codex/codex_live_log.h"

#include <gtest/gtest.h>

#include "tests/support/quiet_conversation_app.h"
#include "tests/support/window_road.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

namespace {

std::string lines(int n, const std::string& prefix = "line ") {
    std::string out;
    for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
    return out;
}

} // namespace

TEST(CodexLiveLog, CompactionCases) {
    const std::string noise(ca::CODEX_ERROR_NOISE);
    struct Case {
        std::string text;
        std::string expected;
    };
    // Each row isolates one rule. A "user" line hides what follows until the end marker or a
    // "codex" or "assistant" line; with none of these, the rest of the log is gone, as in the row
    // that ends in "". Role lines match with any case and padding. Noise lines are counted into
    // one notice at the end, here 3, while the lower-case spelling vanishes uncounted. Of the
    // timestamped lines just the codex_tui ERROR stays. A lone carriage return is removed, but
    // vertical tab, U+0085 and U+2028 end a line.
    const std::vector<Case> cases = {
        {"", ""},
        {"\n\n  \n", ""},
        {"OpenAI Codex v0.177.3\n--------\nworkdir: /w\nmodel: m\nprovider: custom\napproval: never\nsandbox: "
         "ro\nreasoning effort: high\nreasoning summaries: auto\nsession id: 1\n",
         ""},
        {"user\nmy prompt\nmore\n[END_PAVO_CURRENT_USER_PROMPT_V1]\nthe answer\n", "the answer"},
        {"user\nmy prompt\ncodex\nthe answer\n", "the answer"},
        {"user\nmy prompt\nthe answer\n", ""},
        {"  USER  \nprompt\n Assistant \nreply", "reply"},
        {"a\n" + noise + " 1\nb\nx " + noise + "\n" + noise + "\n", "a\nb\n[已隐藏 3 条 Codex OutputTextDelta 噪音]"},
        {"a\noutputtextdelta without active item\nb", "a\nb"},
        {"12,345\n12 apples\n", "12 apples"},
        {"2026-01-02T03:04:05Z  DEBUG codex_core::x: y\n2026-01-02T03:04:05Z warn codex_tui::z\n"
         "2026-01-02T03:04:05Z ERROR codex_core::q\n2026-01-02T03:04:05Z ERROR codex_tui::q\nkept",
         "2026-01-02T03:04:05Z ERROR codex_tui::q\nkept"},
        {"see [PAVO_AGENT_HANDOFF_CONTEXT_V1] here\n[END_PAVO_AGENT_HANDOFF_CONTEXT_V1]\n",
         "[END_PAVO_AGENT_HANDOFF_CONTEXT_V1]"},
        {"   indented first\n   indented second  \n", "indented first\n   indented second"},
        {"\x1b[32mgreen\x1b[0m\r\nline\rmore\x0bvt\xc2\x85nel\xe2\x80\xa8ls", "green\nlinemore\nvt\nnel\nls"},
    };
    // The input is printed on a mismatch, since the rows carry no name of their own.
    for (const auto& c : cases) EXPECT_EQ(ca::compact_execution_log(c.text), c.expected) << c.text;
}

TEST(CodexLiveLog, LongLogsFoldToHeadAndTail) {
    // 900 lines is the longest log left whole by default; the result differs from the input just
    // by the final newline, which compaction trims.
    EXPECT_EQ(ca::compact_execution_log(lines(900)), lines(900).substr(0, lines(900).size() - 1));
    const std::string folded = ca::compact_execution_log(lines(901));
    EXPECT_TRUE(folded.starts_with("line 1\nline 2\n"));
    // The fold keeps 80 lines at each end: 901 - 160 = 741 are hidden, and the tail starts at 901
    // - 80 + 1 = 822.
    EXPECT_NE(folded.find("line 80\n...（中间已折叠 741 行）...\nline 822\n"), std::string::npos);
    EXPECT_TRUE(folded.ends_with("line 901"));
    // 80 head lines, the fold line and 80 tail lines make 161 lines, hence 160 newlines with none
    // at the end.
    EXPECT_EQ(std::count(folded.begin(), folded.end(), '\n'), 160);
    // The noise has no newline after it and is still counted. Its notice comes after the folded
    // text, so the last real line, 1300, stays directly above it.
    const std::string with_notice = ca::compact_execution_log(lines(1300) + std::string(ca::CODEX_ERROR_NOISE), 1200);
    EXPECT_TRUE(with_notice.ends_with("line 1300\n[已隐藏 1 条 Codex OutputTextDelta 噪音]"));
}

TEST(CodexLiveLog, PiecesGiveTheSameLogAsTheWhole) {
    const std::string text = "OpenAI Codex v1\nuser\nprompt\n[END_PAVO_CURRENT_USER_PROMPT_V1]\n" + lines(50) +
                             std::string(ca::CODEX_ERROR_NOISE) + "\nnel\xc2\x85ls\xe2\x80\xa8" + "tail without end";
    // The small steps cut through the end marker, the noise phrase and the multi-byte line breaks,
    // so a match may not depend on a piece holding a whole line or character.
    for (std::size_t step : {1u, 2u, 3u, 7u, 64u}) {
        ca::LogCompactor compactor;
        // One compactor lives through the whole text and is read after every piece, so text() must
        // not disturb what later appends build on. The reference is the compaction of the prefix
        // so far, which includes an unfinished last line; min() covers the shorter last piece.
        for (std::size_t i = 0; i < text.size(); i += step) {
            compactor.append(std::string_view(text).substr(i, step));
            EXPECT_EQ(compactor.text(), ca::compact_execution_log(text.substr(0, std::min(text.size(), i + step))))
                << "step " << step << " at " << i;
        }
    }
}

TEST(CodexLiveLog, TheNewestSegmentGetsTheLogOnceTheWindowAppliesIt) {
    struct App : test_support::QuietConversationApp {
        std::vector<std::string> refreshed;
        void message_changed(const pavo_state::MessageRef& m, pavo_runtime::core::MessageChange change) override {
            if (change != pavo_runtime::core::MessageChange::stream) return;
            refreshed.push_back(pavo_base::text_form(m.tree().get("run_id")));
        }
    } app;
    // Two segments of one run: they differ in run_id but share root_run_id "r1", and just the
    // second is marked as running. That shared root is what lets a log sent for the first land on
    // the second.
    Dict first{{"role", "assistant"}, {"run_id", "r1"}, {"root_run_id", "r1"}, {"conversation_id", "c"}};
    Dict second{
        {"role", "assistant"}, {"run_id", "r2"}, {"root_run_id", "r1"}, {"conversation_id", "c"}, {"_running", true}};
    app.state = Dict{{"sessions", List{Dict{{"id", "c"}, {"messages", List{first, second}}}}}};
    const pavo_state::MessageRef first_segment = app.messages().at(0);
    const pavo_state::MessageRef newest = app.messages().at(1);
    test_support::WindowRoad window(app);
    // Sends the whole raw text so far, not just the new part, as an event addressed to the given
    // message. Nothing is applied until window.settle().
    auto log = [&](const pavo_state::MessageRef& message, std::string_view raw) {
        window.to(message)(ca::live_log_event(pavo_runtime::core::running_message_of(message), raw));
    };
    log(first_segment, "user\nq\ncodex\nhello\n");
    // The runner's thread only handed it over: the message is the window's.
    EXPECT_FALSE(newest.tree().contains("execution_log"));
    window.settle();
    EXPECT_EQ(newest.tree().get("execution_log"), Value("hello"));
    EXPECT_EQ(newest.tree().get("run_log"), Value("hello"));
    // raw_output keeps the prompt echo and the final newline that the compacted fields drop.
    EXPECT_EQ(newest.tree().get("raw_output"), Value("user\nq\ncodex\nhello\n"));
    EXPECT_EQ(newest.tree().get("agent_event_open"), Value(true));
    EXPECT_FALSE(first_segment.tree().contains("execution_log"));
    // The log grows: the same fields, recomputed from the new whole text.
    log(first_segment, "user\nq\ncodex\nhello\nworld\n");
    window.settle();
    EXPECT_EQ(newest.tree().get("execution_log"), Value("hello\nworld"));
    EXPECT_EQ(newest.tree().get("raw_output"), Value("user\nq\ncodex\nhello\nworld\n"));
    // A text that does not continue the last one starts again.
    log(first_segment, "other\n");
    window.settle();
    EXPECT_EQ(newest.tree().get("execution_log"), Value("other"));
    EXPECT_EQ(newest.tree().get("raw_output"), Value("other\n"));
    // The kept lines stay as the agent wrote them (an event line, a command
    // result), and the noise count is the compaction's own line.
    const std::string agent_lines =
        "{\"type\": \"thread.started\"}\nsucceeded in 12ms:\n" + std::string(ca::CODEX_ERROR_NOISE) + "\n";
    log(first_segment, agent_lines);
    window.settle();
    EXPECT_EQ(newest.tree().get("execution_log"),
              Value("{\"type\": \"thread.started\"}\nsucceeded in 12ms:\n[已隐藏 1 条 Codex OutputTextDelta 噪音]"));

    // A message of no run: the log is its own.
    const pavo_state::MessageRef loose = app.messages().append(pavo_state::MessageRef(
        Dict{{"role", "assistant"}, {"content", ""}, {"message_id", "loose"}, {"conversation_id", "c"}}));
    log(loose, "x\n");
    window.settle();
    EXPECT_EQ(loose.tree().get("execution_log"), Value("x"));
    // This message has no _running mark, and the flag is expected false, where the running segment
    // above had it true.
    EXPECT_EQ(loose.tree().get("agent_event_open"), Value(false));
}
