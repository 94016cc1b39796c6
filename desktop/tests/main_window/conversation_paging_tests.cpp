// The conversation view's decisions that need no display: the paged window,
// the render key, size estimates, renderer kinds, row marks and token totals.
#include <gtest/gtest.h>

#include "pavo_app/chat_page/conversation_paging.h"
#include "pavo_app/media_cards/chat_media_view.h"
#include "pavo_app/chat_page/message_row.h"
#include "pavo_base/json.h"

using namespace pavo_app::chat_page::conversation;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::ActivityRowRef;
using pavo_state::ConversationRef;
using pavo_state::MessageRef;

// A page holds 20 messages and an older batch adds 20 more, so 1000 messages start at 980 and one
// request moves the start to 960.
TEST(ConversationPaging, WindowStartsAtTheLastPageAndLoadsOlderBatchesOnRequest) {
    MessageWindow w;
    // Fewer messages than a page all fit, so the start is 0 and load_older reports that it did
    // nothing.
    EXPECT_EQ(w.range("a", 5).start, 0u);
    EXPECT_FALSE(w.load_older("a", 5)) << "nothing hidden";
    // The same window now serves another conversation, and its start is worked out afresh: 1000 -
    // 20 = 980.
    auto r = w.range("b", 1000);
    EXPECT_EQ(r.start, 980u);
    EXPECT_EQ(r.hidden_older(), 980u);
    // New messages at the end keep the start: the window grows with them.
    EXPECT_EQ(w.range("b", 1001).start, 980u);
    // The request must succeed before the next range means anything, hence an assertion that ends
    // the test.
    ASSERT_TRUE(w.load_older("b", 1001));
    EXPECT_EQ(w.range("b", 1001).start, 960u);
    // A conversation that shrank below the start begins again at its last page.
    EXPECT_EQ(w.range("b", 30).start, 10u);
    // Loading to the very first message stops there.
    MessageWindow small;
    // The start is 30 - 20 = 10 here, less than a full batch away from the top, so the load that
    // follows has to stop at 0 instead of going negative.
    small.range("c", 30);
    ASSERT_TRUE(small.load_older("c", 30));
    EXPECT_EQ(small.range("c", 30).start, 0u);
    EXPECT_FALSE(small.load_older("c", 30));
    // A reset forgets the batches already loaded, so the same 30 messages open at their last page
    // again, from 10.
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
    // Wide characters and the emoji count two units and line breaks count none: "😀x" is 2 + 1 = 3,
    // and "a\n\nb" is 2 units over 3 lines because the blank line still takes one. Eleven units at
    // 10 a line need a second line, while empty text still takes one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display_units(c.text), c.units);
        EXPECT_EQ(wrapped_lines(c.text, 10), c.lines_at_10);
    }
    EXPECT_EQ(estimate_box_height("a", 400, 20), 28);
    // However long the text, a box never grows past the bound.
    EXPECT_EQ(estimate_box_height(std::string(200000, 'x'), 400, 20), kMaxBoxPx);
    // Both lengths are compared at the same width, so the taller estimate can come only from the
    // longer text.
    EXPECT_GT(estimate_box_height(std::string(400, 'x'), 400, 20), estimate_box_height(std::string(40, 'x'), 400, 20));
}

TEST(ConversationPaging, RenderKeyFollowsTheLastMessageOnly) {
    // The parse result is dereferenced without a check, so each literal passed in must be valid
    // JSON with an object at the top.
    auto parse = [](const char* json) { return ConversationRef(pavo_base::parse_json(json)->as_dict()); };
    ConversationRef empty = parse(R"({"id": "a", "messages": []})");
    ConversationRef one = parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi", "created_at": 5}]})");
    // Three characters against the two in one; everything else in the message is the same.
    ConversationRef grown = parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi!", "created_at": 5}]})");
    ConversationRef events =
        parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi", "created_at": 5, "agent_events": [{}]}]})");
    ConversationRef other = parse(R"({"id": "b", "messages": [{"role": "user", "content": "hi", "created_at": 5}]})");
    ConversationRef media = parse(
        R"({"id": "a", "messages": [{"role": "user", "content": "hi", "created_at": 5, "media_status": "running"}]})");
    // Two conversations parsed separately from the same text share a key, so the key rests on
    // content and not on object identity.
    EXPECT_EQ(render_key(one),
              render_key(parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi", "created_at": 5}]})")));
    // Each variant departs from one in a single respect: no message, a longer text, one agent
    // event, another conversation id, or a media status. A key that left out any of these would
    // fail here.
    for (const ConversationRef* d : {&empty, &grown, &events, &other, &media})
        EXPECT_NE(render_key(one), render_key(*d));
    // The text's length counts characters; the Codex item rows are not agent events.
    EXPECT_EQ(render_key(one),
              render_key(parse(R"({"id": "a", "messages": [{"role": "user", "content": "你好", "created_at": 5}]})")));
    EXPECT_EQ(render_key(one), render_key(parse(R"({"id": "a", "messages": [{"role": "user", "content": "hi",
                                                   "created_at": 5, "codex_events": [{}]}]})")));
    EXPECT_EQ(render_key(parse(R"({"id": "a"})")), render_key(empty)) << "no list counts as empty";
}

// The key counts a message's media as the rows' media view counts them: a
// picture that arrives with nothing else of the answer changed still tells
// the page to draw it.
TEST(ConversationPaging, RenderKeyCountsTheMediaTheRowsShow) {
    auto parse = [](const char* json) { return ConversationRef(pavo_base::parse_json(json)->as_dict()); };
    const ConversationRef bare =
        parse(R"({"id": "a", "messages": [{"role": "assistant", "content": "done", "created_at": 5}]})");
    const ConversationRef picture = parse(R"({"id": "a", "messages": [{"role": "assistant", "content": "done",
        "created_at": 5, "media": [{"type": "image", "url": "https://example.com/a.png"}]}]})");
    const ConversationRef unknown = parse(R"({"id": "a", "messages": [{"role": "assistant", "content": "done",
        "created_at": 5, "media": [{"type": "hologram", "url": "https://example.com/a.bin"}]}]})");
    // The media view is set on the class and not on a row, so it must be in place before the
    // counts and keys below are computed.
    pavo_app::chat_page::MessageRow::set_media_view(pavo_app::media_cards::chat_media_view());
    // This pins the count first, so that the differing keys below are known to come from a picture
    // the view really counts.
    EXPECT_EQ(media_count(picture.rows(&pavo_state::Conversation::messages).at(0)), 1u);
    EXPECT_NE(render_key(bare), render_key(picture));
    EXPECT_EQ(render_key(bare), render_key(unknown)) << "an item the cards do not show is no media";
    // The view is cleared both for the next check and because it is shared state that would
    // otherwise stay set for tests run later in the same process.
    pavo_app::chat_page::MessageRow::set_media_view({});
    EXPECT_EQ(render_key(bare), render_key(picture)) << "without a media view no message shows media";
}

TEST(ConversationPaging, MessageKeysRowMarksAndTokens) {
    // The id is trimmed before use. A blank or absent id falls back to the message's position,
    // written with a hash sign, so index 0 gives "#0".
    EXPECT_EQ(message_key(MessageRef(Dict{{"message_id", " m1 "}}), 3), "m1");
    EXPECT_EQ(message_key(MessageRef(Dict{{"message_id", ""}}), 3), "#3");
    EXPECT_EQ(message_key(MessageRef(Dict{}), 0), "#0");
    struct Mark {
        Value status;
        RowMark mark;
    } marks[] = {{Value(), RowMark::spinner},
                 {Value(""), RowMark::spinner},
                 {Value("inProgress"), RowMark::spinner},
                 {Value("done"), RowMark::spinner}, // not one of the terminal statuses
                 {Value("Completed"), RowMark::spinner},
                 {Value("completed"), RowMark::done},
                 {Value("declined"), RowMark::done},
                 {Value("cancelled"), RowMark::done},
                 {Value("canceled"), RowMark::done},
                 {Value("failed"), RowMark::failed}};
    // Statuses are matched exactly, so "Completed" with a capital still spins, as do null, empty
    // and unknown values. Declined and both spellings of cancelled count as finished, not as
    // failed.
    for (const auto& m : marks)
        EXPECT_EQ(row_mark(ActivityRowRef(Dict{{"status", m.status}})), m.mark) << pavo_base::to_str(m.status);
}

TEST(AnswerText, TokenCountsFromTextAndFields) {
    const std::pair<const char*, const char*> texts[] = {
        {"tokens used\n1,234\n", "1,234"},
        {"Tokens Used: 99", "99"},
        {"tokens used：12", "12"},
        {"tokens used\n5\nlater: tokens used: 7", "7"}, // the last count wins
        {"no count here", ""},
        {"", ""}};
    // The phrase matches in any letter case, and the number may follow a space, a line break, or
    // an ASCII or full-width colon. Its thousands comma is kept, and text without a count gives an
    // empty string.
    for (const auto& [text, tokens] : texts) EXPECT_EQ(extract_tokens_from_text(text), tokens) << text;
    // An empty token_usage counts as unset, so tokens_used is read next and its number turned into
    // text.
    EXPECT_EQ(message_tokens(MessageRef(Dict{{"token_usage", ""}, {"tokens_used", 321}}), ""), "321");
    // Zero is a real count and ends the search, so tokens with its 5 is not consulted.
    EXPECT_EQ(message_tokens(MessageRef(Dict{{"token_usage", 0}, {"tokens", 5}}), ""), "0");
    // With no usable field the count comes from the text in the second argument. That also works
    // for a value that is no message at all, as in the next check.
    EXPECT_EQ(message_tokens(MessageRef(Dict{{"token_usage", nullptr}}), "tokens used 8"), "8");
    EXPECT_EQ(message_tokens(MessageRef::of(Value("not a message")), "tokens used: 1,000"), "1,000");
}

TEST(AnswerText, RawCodexOutputIsReducedToItsAnswer) {
    // Two header lines are not enough to call text raw, but three are. The product banner or the
    // OutputTextDelta message is enough alone, the latter even in the middle of a line.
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
    // In the long case the second marker, CODEX in capitals, replaces the answer begun by the
    // first. The timestamped error line and the OutputTextDelta line are dropped, and "user" ends
    // the answer. Outer blanks are trimmed but the indent of "more" stays. Output with no marker,
    // or nothing between the marker and the token count, gives the fallback, whereas blank input
    // gives an empty string.
    for (const auto& [raw, answer] : cases) EXPECT_EQ(render_clean_raw_codex(raw), answer) << raw;

    // This message is still running and has no answer marker yet, so the fallback text stands in
    // for its raw content.
    MessageRef raw_running{Dict{{"role", "assistant"}, {"content", "OpenAI Codex v1\nworking…"}, {"_running", true}}};
    EXPECT_EQ(visible_ai_content(raw_running), fallback);
    EXPECT_TRUE(final_answer_started(raw_running)) << "no thinking panel for raw output";
    // Content made only of blanks and line breaks does not count as a started answer.
    EXPECT_FALSE(final_answer_started(MessageRef(Dict{{"content", "  \n "}})));
    EXPECT_EQ(visible_ai_content(MessageRef(Dict{{"content", "plain answer"}})), "plain answer");
}

TEST(ActivityRows, EachKindOfStepIsDescribedInChinese) {
    const std::pair<Dict, const char*> cases[] = {
        {Dict{{"type", "commandExecution"}, {"command", List{"git", "status"}}, {"text", "ignored"}},
         "正在运行命令：git status"},
        {Dict{{"type", "commandExecution"}}, "正在运行命令"},
        {Dict{{"type", "mcpToolCall"}, {"tool", "search_docs"}}, "正在调用 search_docs"},
        {Dict{{"type", "mcpToolCall"}, {"name", "named"}}, "正在调用 named"},
        {Dict{{"type", "mcpToolCall"}}, "正在调用 工具"},
        {Dict{{"type", "webSearch"}, {"query", "上海天气"}}, "正在搜索网络：上海天气"},
        {Dict{{"type", "webSearch"}, {"query", "问：："}}, "正在搜索网络：问"},
        {Dict{{"type", "webSearch"}}, "正在搜索网络"},
        {Dict{{"type", "fileChange"}}, "正在修改文件"},
        {Dict{{"type", "fileChange"}, {"output", " a.txt "}}, "a.txt"},
        {Dict{{"type", "reasoning"}}, "正在思考"},
        {Dict{{"type", "error"}}, "执行失败"},
        {Dict{{"type", "error"}, {"message", "超时"}}, "超时"},
        {Dict{{"type", "agentMessage"}}, "正在处理"},
        {Dict{}, "正在处理"},
        {Dict{{"type", "activity"}, {"summary", "整理中"}}, "整理中"}};
    // A step's own details beat the stock phrase: a command list is joined with spaces and wins
    // over text, and tool or name fills in the call before the generic word does. Trailing colons
    // are stripped from a query, so "问：：" ends as "问". Missing or undescribed types read as being
    // processed.
    for (const auto& [item, text] : cases) EXPECT_EQ(event_text(ActivityRowRef(item)), text) << pavo_base::to_str(item);
}

TEST(ActivityRows, TheLastThirtyStepsStandAndARunWithoutStepsShowsOneRow) {
    // A running message with no step lists at all still gets one spinning placeholder row.
    MessageRef m(Dict{{"_running", true}});
    auto rows = activity_rows(m);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "正在处理");
    EXPECT_EQ(rows[0].mark, RowMark::spinner);
    // The user's own message is no step; a plain value becomes a titled step.
    List events{Dict{{"type", "userMessage"}, {"text", "hi"}}, Value("loose")};
    // The 45 commands and the loose value make 46 rows once the user's message is dropped. The
    // last thirty are therefore commands 15 to 44, and only the final one has failed.
    for (int i = 0; i < 45; ++i)
        events.push_back(Dict{{"id", std::to_string(i)},
                              {"type", "commandExecution"},
                              {"command", std::to_string(i)},
                              {"status", i == 44 ? "failed" : "completed"}});
    m.set_rows(&pavo_state::Message::codex_events, events);
    rows = activity_rows(m);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front().text, "正在运行命令：15");
    EXPECT_EQ(rows.back().mark, RowMark::failed);
    // A change among the first fifteen changes nothing that is drawn.
    const std::string before = activity_signature(m);
    const auto stored = m.rows(&pavo_state::Message::codex_events);
    // Writes through stored reach the message itself. Position 3 is one of the earliest commands,
    // before the drawn rows, while position 40 falls among them, so only the second change alters
    // the signature.
    stored.at(3).set(&pavo_state::ActivityRow::status, "failed");
    EXPECT_EQ(activity_signature(m), before);
    stored.at(40).set(&pavo_state::ActivityRow::status, "inProgress");
    EXPECT_NE(activity_signature(m), before);
    // The lists are read in order of preference; a set value that is no list ends the search.
    EXPECT_EQ(
        event_list(MessageRef(Dict{{"codex_events", List()}, {"agent_events", List{Dict{{"type", "x"}}}}})).size(), 1u);
    EXPECT_TRUE(event_list(MessageRef(Dict{{"codex_events", Dict{{"a", 1}}}, {"agent_events", List{Dict{}}}})).empty());
    // The number in a made-up title is the entry's position in the original list, counting the
    // dropped one: the empty second entry becomes "事件 2". Its absent status is filled in as
    // "done".
    const auto listed = event_list(MessageRef(Dict{{"events", List{Dict{{"title", "  "}}, Dict{}}}}));
    ASSERT_EQ(listed.size(), 1u) << "a blank title drops the step";
    EXPECT_EQ(*listed[0].string(&pavo_state::ActivityRow::title), "事件 2");
    EXPECT_EQ(*listed[0].string(&pavo_state::ActivityRow::status), "done");
}

TEST(MessageBoxes, SizesFollowTheVisualWidthOfTheText) {
    EXPECT_EQ(visual_units(""), 0.0);
    // A tab counts four units, so the sum is 1 + 4 + 1 = 6.
    EXPECT_EQ(visual_units("a\tb"), 6.0);
    EXPECT_EQ(visual_units("中文"), 4.0);
    EXPECT_EQ(visual_units("café"), 5.0); // an ambiguous-width letter counts 2
    EXPECT_EQ(message_text_width(""), 44);
    EXPECT_EQ(message_text_width("hello"), 47);
    EXPECT_EQ(message_text_width(std::string(100, 'x')), 690);
    EXPECT_EQ(message_text_height("", 300), 30);
    EXPECT_EQ(message_text_height("hello", 47), 50);
    EXPECT_EQ(message_text_height("a\n\nb", 300), 72);
    // Four units fit in one row here, which gives the same 30 as empty text.
    EXPECT_EQ(message_text_height("abcd", 0), 30) << "no width still fits four units a row";
    EXPECT_EQ(text_height(""), 47);
    // A row holds 72 units by default, so the 73rd opens a second row and adds 23 to the height.
    EXPECT_EQ(text_height(std::string(72, 'a')), 47);
    EXPECT_EQ(text_height(std::string(73, 'a')), 70);
    EXPECT_EQ(text_height("line\n"), 47) << "a final break opens no line";
    EXPECT_EQ(text_height("a\r\nb"), 70) << "CR LF is one break";
    std::string rows59, rows60;
    // The heights follow 24 + 23 per row: 59 rows give 1381, and 60 would give 1404 but are held
    // at the 1400 bound. The final break in rows59 opens no row, so the added "x" is exactly the
    // sixtieth.
    for (int i = 0; i < 59; ++i) rows59 += "x\n";
    rows60 = rows59 + "x";
    EXPECT_EQ(text_height(rows59), 1381);
    EXPECT_EQ(text_height(rows60), 1400);
    EXPECT_EQ(text_height(std::string(2001, 'a'), 2000), 47);
    // The control character 0x1C and the Unicode line separator both break lines. The literal is
    // split after \x1c because the hex escape would otherwise take in the following b as another
    // digit.
    EXPECT_EQ(split_lines("a\x1c"
                          "b\u2028c")
                  .size(),
              3u);
}

TEST(AnswerText, TheTokenLineNeedsACountAndAnAnswerThatRanToItsEnd) {
    EXPECT_EQ(token_line(MessageRef(Dict{{"content", "答案"}, {"token_usage", 1200}})), "Tokens: 1200");
    // Empty content does not hold the line back when a count is present.
    EXPECT_EQ(token_line(MessageRef(Dict{{"content", ""}, {"tokens_used", "7"}})), "Tokens: 7");
    // Content that opens with a stopped or paused notice suppresses the line even though a count
    // is set, and leading blanks before the notice are ignored.
    EXPECT_EQ(token_line(MessageRef(Dict{{"content", "已停止：用户取消"}, {"token_usage", 1200}})), "");
    EXPECT_EQ(token_line(MessageRef(Dict{{"content", "  已暂停"}, {"token_usage", 1200}})), "");
    EXPECT_EQ(token_line(MessageRef(Dict{{"content", "执行失败：网关不可达"}})), "");
    // Without a count field the number is taken from the message's own content.
    EXPECT_EQ(token_line(MessageRef(Dict{{"content", "答案\ntokens used: 9"}})), "Tokens: 9");
}
