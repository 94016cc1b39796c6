/*
 * Checks the helpers that turn raw session data into display values, along with the session
 * manager's own title, path and JSON functions. The line-reading tests write small files to a
 * temporary folder and compare the first and last lines that come back. Most of the others pass
 * values straight in, with J turning JSON text into the value a helper expects. Exact limits
 * matter throughout, such as the tail window, the 80-character summary and the point where a
 * number stops meaning seconds.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "services/session_manager/providers/reading.h"
#include "services/session_manager/session_manager.h"
#include "session_home.h"

namespace {

using namespace brindle::services::session_manager;
namespace u = brindle::services::session_manager::providers::reading;
namespace json = brindle::json;

// Dereferences the parse result without a check, so the text must be valid JSON.
json::Value J(const std::string& text) {
    return *json::parse(text);
}

TEST(HeadTailLines, SmallFilesGiveTheSameLinesAsHeadAndTail) {
    testing_support::TempDir dir;
    session_test::write(dir / "five", "1\n2\r\n3\n4\n5");
    // Five lines fit within both limits, 10 and 30, so head and tail are the same. The carriage
    // return after "2" is removed, and "5" counts although no line break follows it.
    auto r = u::read_head_tail_lines(dir / "five", 10, 30);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(r->tail, r->head);

    session_test::write(dir / "bad", "one\ntwo\nth\xff"
                                     "ree\nfour\n");
    auto bad = u::read_head_tail_lines(dir / "bad", 10, 30);
    // A byte that is not UTF-8 reads as U+FFFD; the lines after it stay.
    EXPECT_EQ(bad->head, (std::vector<std::string>{"one", "two", "th\xEF\xBF\xBDree", "four"}));
    EXPECT_EQ(bad->tail, bad->head);
    EXPECT_FALSE(u::read_head_tail_lines(dir / "missing", 10, 30));
}

TEST(HeadTailLines, LargeFilesReadTheTailThroughTheLastWindowOnly) {
    testing_support::TempDir dir;
    // Exactly one window: positioned at 0, the first line stays.
    std::string exact = "first\n" + std::string(u::kTailWindow - 12, 'x') + "\nlast\n";
    // 6 bytes, then kTailWindow - 12, then 6 more: the file fills the window exactly. Changing
    // either end of the text means changing the 12.
    ASSERT_EQ(exact.size(), u::kTailWindow);
    session_test::write(dir / "exact", exact);
    auto r = u::read_head_tail_lines(dir / "exact", 1, 3);
    EXPECT_EQ(r->head, std::vector<std::string>{"first"});
    ASSERT_EQ(r->tail.size(), 3u);
    EXPECT_EQ(r->tail.front(), "first");

    // One byte more: the window starts inside the first line, which is dropped.
    session_test::write(dir / "plus", "0" + exact);
    r = u::read_head_tail_lines(dir / "plus", 1, 3);
    // The head is read from the start of the file, so it still has the line that the tail had to
    // drop.
    EXPECT_EQ(r->head, std::vector<std::string>{"0first"});
    EXPECT_EQ(r->tail.size(), 2u);
    EXPECT_EQ(r->tail.back(), "last");

    // A window that begins inside a multi-byte character still yields the lines after it.
    std::string wide;
    while (wide.size() < u::kTailWindow + 100) wide += "\xE4\xB8\xAD\xE6\x96\x87\n";
    session_test::write(dir / "wide", "\xE4" + wide.substr(1));
    r = u::read_head_tail_lines(dir / "wide", 0, 5);
    EXPECT_EQ(r->tail, std::vector<std::string>(5, "\xE4\xB8\xAD\xE6\x96\x87"));
}

TEST(Timestamps, TextsAndNumbersBecomeMilliseconds) {
    // Numbers up to and including 1000000000000 count as seconds and larger ones as milliseconds,
    // so the two neighbouring cases differ by a factor of about 1000. Fractions are cut, not
    // rounded: .123456 gives 123 ms. The largest unsigned value is held at the int64 maximum
    // instead of wrapping to a negative time.
    struct Case {
        const char* json;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {R"("2024-05-01T12:00:00Z")", 1714564800000},
        {R"("2024-05-01T14:00:00+02:00")", 1714564800000},
        {R"("2024-05-01 12:00:00.123456Z")", 1714564800123},
        {R"("2024-05-01t12:00:00.5z")", 1714564800500},
        {R"("yesterday")", std::nullopt},
        {R"("2024-02-30T00:00:00Z")", std::nullopt},
        {"true", std::nullopt},
        {"1000000000000", 1000000000000000},
        {"1000000000001", 1000000000001},
        {"1714564800.9", 1714564800000},
        {"18446744073709551615", 9223372036854775807},
        {"-5", -5000},
    };
    for (const auto& c : cases) EXPECT_EQ(u::parse_timestamp_ms(J(c.json)), c.ms) << c.json;
}

TEST(ExtractText, ArraysKeepTextToolNamesAndToolResults) {
    // A tool result is searched in turn for its own text, which gives "b". The bare string and the
    // image add nothing, not even an empty line.
    auto v = J(R"([{"type":"text","text":"a"},{"type":"tool_use","name":"Read"},
                  {"type":"tool_result","content":[{"type":"text","text":"b"}]},"bare",{"type":"image"}])");
    EXPECT_EQ(u::extract_text(v), "a\n[Tool: Read]\nb");
    EXPECT_EQ(
        u::extract_text(
            J(R"(["x",{"type":"text","text":"  "},{"type":"tool_use","name":"Bash"},{"type":"text","text":"hi"}])")),
        "[Tool: Bash]\nhi");
    EXPECT_EQ(u::extract_text(J(R"({"text":5})")), "");
    EXPECT_EQ(u::extract_text(J(R"([{"type":"tool_use"}])")), "[Tool: unknown]");
    // A part needs no type when it has input_text.
    EXPECT_EQ(u::extract_text(J(R"([{"input_text":"typed"}])")), "typed");
    EXPECT_EQ(u::extract_text(J(R"("as is ")")), "as is ");
    EXPECT_EQ(u::extract_text(J("12")), "");
}

TEST(TruncateSummary, CutsByCharactersAfterTrimming) {
    const std::string eighty(80, 'a');
    EXPECT_EQ(u::truncate_summary("  hello \n", 80), "hello");
    EXPECT_EQ(u::truncate_summary(eighty, 80), eighty);
    EXPECT_EQ(u::truncate_summary(eighty + "b", 80), eighty + "...");
    std::string wide;
    for (int i = 0; i < 81; ++i) wide += "\xE4\xB8\xAD";
    // Each of the 81 characters takes 3 bytes, so 80 of them are 240 bytes. Counting bytes would
    // cut after 26 characters and split the next one.
    EXPECT_EQ(u::truncate_summary(wide, 80), wide.substr(0, 240) + "...");
    EXPECT_EQ(u::truncate_summary("\xE3\x80\x80", 80), ""); // ideographic space only
}

TEST(PathBasename, LastComponentOfEitherSeparator) {
    // Trailing separators are skipped first; otherwise the last component would be empty.
    EXPECT_EQ(u::path_basename("C:\\work\\proj\\"), "proj");
    EXPECT_EQ(u::path_basename(" /home/me/app/ "), "app");
    EXPECT_EQ(u::path_basename("///"), std::nullopt);
    EXPECT_EQ(u::path_basename("   "), std::nullopt);
}

TEST(DisplayTitle, TitleThenFolderThenShortId) {
    SessionMeta m{.provider_id = "claude", .session_id = "0123456789abcdef"};
    // With neither title nor folder, the first 12 characters of the id are shown.
    EXPECT_EQ(display_title(m), "0123456789ab");
    m.project_dir = "C:\\code\\site\\";
    m.title = "  ";
    EXPECT_EQ(display_title(m), "site");
    m.title = " Fix it";
    // Blank titles are passed over, but a title that is used keeps its leading space.
    EXPECT_EQ(display_title(m), " Fix it");
    EXPECT_EQ(display_title(SessionMeta{.provider_id = "x", .session_id = "short"}), "short");
}

TEST(ResolveExistingPath, MissingPathNamesItsLabel) {
    auto r = resolve_existing_path("/nonexistent/brindle/x.jsonl", "session source");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "session source not found: /nonexistent/brindle/x.jsonl");
}

TEST(StrictlyInside, ComparesWholeComponents) {
    EXPECT_TRUE(u::strictly_inside("/a/b/c", "/a/b"));
    // "/a/bc/d" begins with the text "/a/b", so a plain prefix test would wrongly accept it.
    EXPECT_FALSE(u::strictly_inside("/a/bc/d", "/a/b"));
    EXPECT_FALSE(u::strictly_inside("/a/b", "/a/b"));
    // The ".." leads back out to /a/c, so matching the leading components is not enough.
    EXPECT_FALSE(u::strictly_inside("/a/b/../c", "/a/b"));
}

TEST(SessionJson, AbsentFieldsAreLeftOut) {
    SessionMeta m{.provider_id = "codex", .session_id = "s1", .created_at = 5};
    // Comparing the written text also fixes the order of the keys, not just which ones appear.
    EXPECT_EQ(json::to_string(to_json(m)), R"({"providerId":"codex","sessionId":"s1","createdAt":5})");
    EXPECT_EQ(json::to_string(to_json(SessionMessage{"user", "hi", std::nullopt})),
              R"({"role":"user","content":"hi"})");
}

} // namespace
