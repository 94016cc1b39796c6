// What the page gets of a very long text: its head, the note's line and its
// end, cut where the page's blocks begin.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pavo_ui/text_window.h"
#include "testing/temp_env.h"

namespace mc = pavo_ui::text_window;
using mc::kOmittedMark;

namespace {

std::string repeat(const std::string& piece, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
}

// The lines that open or close a code block before `at`.
int fences_before(const std::string& text, std::size_t at) {
    int n = 0;
    for (std::size_t line = 0; line < at;) {
        if (text.compare(line, 3, "```") == 0) ++n;
        const std::size_t nl = text.find('\n', line);
        if (nl == std::string::npos) break;
        line = nl + 1;
    }
    return n;
}

bool valid_utf8_cut(const std::string& text, std::size_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

} // namespace

TEST(TextWindow, CutsLongTextsWhereThePagesBlocksBegin) {
    struct Case {
        const char* name;
        std::string text;
        bool windowed;
        bool head_at_block; // the head ends before a line that follows a blank one
    };
    const std::string paragraphs = repeat("一段文字 with **bold** words.\n\n", 3u << 20);
    const Case cases[] = {
        {"short", repeat("一段文字。\n\n", mc::kShownTextMax - 64), false, false},
        {"paragraphs", paragraphs, true, true},
        {"one code block", "前言\n\n```python\n" + repeat("print('x')\n", 2u << 20) + "```\n\n结尾\n", true, false},
        {"one line", repeat("长", 1u << 20), true, false},
        {"crlf lines", repeat("line\r\n", 1u << 20), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = mc::window_of(c.text);
        ASSERT_EQ(window.has_value(), c.windowed);
        if (!window) continue;
        EXPECT_LE(window->head_end, mc::kHeadBytes);
        EXPECT_GT(window->head_end, mc::kHeadBytes / 2);
        EXPECT_TRUE(valid_utf8_cut(c.text, window->head_end));
        EXPECT_TRUE(valid_utf8_cut(c.text, window->end_start));
        const std::size_t end = c.text.size() - window->end_start;
        EXPECT_GE(end + 1, mc::kEndBytes - mc::kEndStep / 2);
        EXPECT_LT(end, mc::kEndBytes + mc::kEndStep);
        if (c.head_at_block) {
            EXPECT_EQ(c.text.compare(window->head_end - 2, 2, "\n\n"), 0);
        }
        std::int64_t chars = 0;
        for (std::size_t i = window->head_end; i < window->end_start; ++i)
            chars += (static_cast<unsigned char>(c.text[i]) & 0xC0) != 0x80;
        EXPECT_EQ(window->omitted, chars);
        const std::string shown = mc::windowed_text(c.text, *window);
        EXPECT_EQ(shown.compare(0, window->head_end, c.text, 0, window->head_end), 0);
        EXPECT_TRUE(shown.ends_with(c.text.substr(window->end_start)));
        // The note's line stands outside any code block, on a line of its own.
        const std::string line = "\n\n" + std::string(kOmittedMark) + "\n\n";
        const std::size_t mark = shown.find(line);
        ASSERT_NE(mark, std::string::npos);
        EXPECT_EQ(shown.find(kOmittedMark, mark + line.size()), std::string::npos);
        EXPECT_EQ(fences_before(shown, mark) % 2, 0);
    }
}

// A text that grows keeps its head, and its end's start moves only in steps:
// between them the page text of an update goes on from the last one's.
TEST(TextWindow, AGrowingTextOnlyAppendsBetweenSteps) {
    const std::string text = repeat("## 小节\n\n内容 content 内容。\n\n", 4u << 20);
    std::string last;
    std::size_t last_start = 0, moves = 0;
    for (std::size_t size = mc::kShownTextMax + 1; size <= text.size(); size += 7001) {
        std::size_t at = size;
        while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        const std::string so_far = text.substr(0, at);
        const auto window = mc::window_of(so_far);
        ASSERT_TRUE(window);
        const std::string shown = mc::windowed_text(so_far, *window);
        if (!last.empty() && window->end_start == last_start) {
            EXPECT_TRUE(shown.starts_with(last)) << size;
        }
        if (!last.empty() && window->end_start != last_start) ++moves;
        EXPECT_GE(window->end_start, last_start);
        last = shown;
        last_start = window->end_start;
    }
    const std::size_t steps = (text.size() - mc::kShownTextMax) / mc::kEndStep;
    EXPECT_LE(moves, steps + 1);
    EXPECT_GE(moves + 1, steps);
}

TEST(TextWindow, SavesTheWholeTextForTheSystemToOpen) {
    const testing_support::TempDir dir;
    const std::string text = repeat("全文 whole text\n", 100000);
    const auto file = mc::save_whole_text(dir.path() / "texts", "answer-1", text);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->extension(), ".txt");
    EXPECT_EQ(testing_support::read_file(*file), text);
    EXPECT_EQ(mc::save_whole_text(dir.path() / "texts", "answer-1", "again"), file) << "one file per message";
    EXPECT_EQ(testing_support::read_file(*file), "again");
    EXPECT_NE(mc::save_whole_text(dir.path() / "texts", "answer-2", "other"), file);
    testing_support::write_file(dir.path() / "blocked", "a file where the folder would be");
    EXPECT_FALSE(mc::save_whole_text(dir.path() / "blocked", "answer-1", text));
}

// An account's whole texts after conversations and messages went: what a
// message still holds stays (whoever has it open), the rest goes; nothing of
// another account's folder, nor a file the view did not write, is touched.
TEST(TextWindow, WholeTextsGoWithTheirConversationAndMessage) {
    namespace fs = std::filesystem;
    const testing_support::TempDir dir;
    const fs::path mine = dir.path() / "texts" / "account-a", theirs = dir.path() / "texts" / "account-b";
    const fs::path kept = mc::whole_texts_folder(mine, "conversation-kept");
    const fs::path deleted = mc::whole_texts_folder(mine, "conversation-deleted");
    ASSERT_NE(kept, deleted);
    const auto still = mc::save_whole_text(kept, "message-still", "仍在的全文");
    const auto gone = mc::save_whole_text(kept, "message-gone", "已删消息的全文");
    const auto of_deleted = mc::save_whole_text(deleted, "message-of-deleted", "已删会话的全文");
    const auto other_account = mc::save_whole_text(mc::whole_texts_folder(theirs, "conversation-x"), "m", "别人的");
    ASSERT_TRUE(still && gone && of_deleted && other_account);
    const fs::path half = fs::path(*gone).concat(".part");
    testing_support::write_file(half, "a write that never finished");
    testing_support::write_file(kept / "notes.txt", "the user's own file");
    fs::create_directories(mine / "not-a-conversation");

    mc::prune_whole_texts(mine, {{"conversation-kept", {"message-still", "message-new"}}, {"conversation-empty", {}}});

    EXPECT_EQ(testing_support::read_file(*still), "仍在的全文");
    EXPECT_FALSE(fs::exists(*gone));
    EXPECT_FALSE(fs::exists(half));
    EXPECT_FALSE(fs::exists(deleted)) << "the deleted conversation's folder goes whole";
    EXPECT_TRUE(fs::exists(kept / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(mine / "not-a-conversation"));
    EXPECT_EQ(testing_support::read_file(*other_account), "别人的");

    mc::prune_whole_texts(dir.path() / "nowhere", {}); // no folder yet: nothing to do
    mc::prune_whole_texts(mine, {});
    EXPECT_FALSE(fs::exists(kept)) << "a document without conversations names none of them";
    EXPECT_TRUE(fs::exists(kept.parent_path() / "not-a-conversation"));
}
