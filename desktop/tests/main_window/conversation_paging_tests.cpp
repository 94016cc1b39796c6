// The conversation view's decisions that need no display: the paged window,
// the render key, size estimates, renderer kinds, row marks and token totals.
#include <gtest/gtest.h>

#include "pavo_app/conversation_paging.h"
#include "pavo_base/json.h"

using namespace pavo_app::conversation;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

TEST(ConversationPaging, WindowStartsAtTheLastPageAndLoadsOlderBatchesOnRequest) {
    MessageWindow w;
    EXPECT_EQ(w.range("a", 5).start, 0u);
    EXPECT_FALSE(w.load_older("a", 5)) << "nothing hidden";
    auto r = w.range("b", 1000);
    EXPECT_EQ(r.start, 980u);
    EXPECT_EQ(r.hidden_older(), 980u);
    // New messages at the end keep the start: the window grows with them.
    EXPECT_EQ(w.range("b", 1001).start, 980u);
    ASSERT_TRUE(w.load_older("b", 1001));
    EXPECT_EQ(w.range("b", 1001).start, 960u);
    // A conversation that shrank below the start begins again at its last page.
    EXPECT_EQ(w.range("b", 30).start, 10u);
    // Loading to the very first message stops there.
    MessageWindow small;
    small.range("c", 30);
    ASSERT_TRUE(small.load_older("c", 30));
    EXPECT_EQ(small.range("c", 30).start, 0u);
    EXPECT_FALSE(small.load_older("c", 30));
    small.reset("c");
    EXPECT_EQ(small.range("c", 30).start, 10u);
    EXPECT_EQ(older_messages_hint(980), "上滑到顶部自动加载更早消息（还有 980 条）");
}

TEST(ConversationPaging, VisualUnitsAndSizeEstimates) {
    struct Case {
        const char* text;
        std::size_t units;
        std::size_t lines_at_10;
    } cases[] = {
        {"", 0, 1},       {"abc", 3, 1}, {"你好", 4, 1}, {"0123456789a", 11, 2}, {"一二三四五六", 12, 2},
        {"a\n\nb", 2, 3}, {"😀x", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display_units(c.text), c.units);
        EXPECT_EQ(wrapped_lines(c.text, 10), c.lines_at_10);
    }
    EXPECT_EQ(estimate_box_height("a", 400, 20), 28);
    // However long the text, a box never grows past the bound.
    EXPECT_EQ(estimate_box_height(std::string(200000, 'x'), 400, 20), kMaxBoxPx);
    EXPECT_GT(estimate_box_height(std::string(400, 'x'), 400, 20), estimate_box_height(std::string(40, 'x'), 400, 20));
}

TEST(ConversationPaging, RenderKeyFollowsTheLastMessageOnly) {
    auto parse = [](const char* json) { return pavo_base::parse_json(json)->as_dict(); };
    Dict empty = parse(R"({"id": "a", "messages": []})");
    Dict one = parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi", "created_at": 5}]})");
    Dict grown = parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi!", "created_at": 5}]})");
    Dict events =
        parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi", "created_at": 5, "codex_events": [{}]}]})");
    Dict other = parse(R"({"id": "b", "messages": [{"role": "user", "content": "hi", "created_at": 5}]})");
    EXPECT_EQ(render_key(one),
              render_key(parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi", "created_at": 5}]})")));
    for (const Dict* d : {&empty, &grown, &events, &other}) EXPECT_NE(render_key(one), render_key(*d));
    EXPECT_EQ(render_key(parse(R"({"id": "a"})")), render_key(empty)) << "no list counts as empty";
}

TEST(ConversationPaging, MessageKeysRowMarksAndTokens) {
    EXPECT_EQ(message_key(Dict{{"message_id", " m1 "}}, 3), "m1");
    EXPECT_EQ(message_key(Dict{{"message_id", ""}}, 3), "#3");
    EXPECT_EQ(message_key(Dict{}, 0), "#0");
    struct Mark {
        Value status;
        RowMark mark;
    } marks[] = {{Value(), RowMark::still},
                 {Value(""), RowMark::still},
                 {Value("  "), RowMark::still},
                 {Value("inProgress"), RowMark::spinner},
                 {Value("completed"), RowMark::done},
                 {Value("failed"), RowMark::failed},
                 {Value("declined"), RowMark::failed},
                 {Value("whatever"), RowMark::still}};
    for (const auto& m : marks) EXPECT_EQ(row_mark(m.status), m.mark) << pavo_base::to_str(m.status);
}

TEST(AnswerText, TokenCountsFromTextAndFields) {
    const std::pair<const char*, const char*> texts[] = {
        {"tokens used\n1,234\n", "1,234"},
        {"Tokens Used: 99", "99"},
        {"tokens used：12", "12"},
        {"tokens used\n5\nlater: tokens used: 7", "7"}, // the last count wins
        {"no count here", ""},
        {"", ""}};
    for (const auto& [text, tokens] : texts) EXPECT_EQ(extract_tokens_from_text(text), tokens) << text;
    EXPECT_EQ(message_tokens(Value(Dict{{"token_usage", ""}, {"tokens_used", 321}}), ""), "321");
    EXPECT_EQ(message_tokens(Value(Dict{{"token_usage", 0}, {"tokens", 5}}), ""), "0");
    EXPECT_EQ(message_tokens(Value(Dict{{"token_usage", nullptr}}), "tokens used 8"), "8");
    EXPECT_EQ(message_tokens(Value("not a message"), "tokens used: 1,000"), "1,000");
}

TEST(AnswerText, RawCodexOutputIsReducedToItsAnswer) {
    EXPECT_FALSE(looks_codex_raw("session id: 1\nworkdir: /x"));
    EXPECT_TRUE(looks_codex_raw("session id: 1\nworkdir: /x\nprovider: p"));
    EXPECT_TRUE(looks_codex_raw("OpenAI Codex v0.177"));
    EXPECT_TRUE(looks_codex_raw("x OutputTextDelta without active item"));
    const std::string fallback(CODEX_EMPTY_ANSWER);
    const std::pair<std::string, std::string> cases[] = {
        {"  \r\n ", ""},
        {"OpenAI Codex v1\nno marker here", fallback},
        {"OpenAI Codex v1\ncodex\ntokens used\n12", fallback},
        {"OpenAI Codex v1\r\ncodex\r\nfirst\r\nCODEX\r\n  second answer  \r\n"
         "2026-01-02T03:04:05Z ERROR codex_core::x: boom\nOutputTextDelta without active item\n  more\nuser\nignored",
         "second answer\n  more"},
        {"workdir: /a\nAssistant\nhello\ntokens used\n5", "hello"},
    };
    for (const auto& [raw, answer] : cases) EXPECT_EQ(render_clean_raw_codex(raw), answer) << raw;

    Dict raw_running{{"role", "assistant"}, {"content", "OpenAI Codex v1\nworking…"}, {"_running", true}};
    EXPECT_EQ(visible_ai_content(raw_running), fallback);
    EXPECT_TRUE(final_answer_started(raw_running)) << "no thinking panel for raw output";
    EXPECT_FALSE(final_answer_started(Dict{{"content", "  \n "}}));
    EXPECT_EQ(visible_ai_content(Dict{{"content", "plain answer"}}), "plain answer");
}
