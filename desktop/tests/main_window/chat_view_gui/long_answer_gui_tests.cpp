// Answers of a megabyte and more in the widget conversation view (the view a
// user gets when the web view cannot start), on a real Tk under Xvfb, on a
// bare server and under openbox: the window stays up and no window of the
// page is taller than the X server draws; the conversation opens at the
// answer's last line; End, Home and their Control forms reach the last and
// the first line at one press and the wheel reads on through the answer; an
// answer that finishes while the reader is at the end shows its end; select
// all and copy give another program the whole answer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "billing_client/auth.h"
#include "pavo_base/text.h"
#include "chat_view_fixture.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_ui/text_window.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"
#include "tests/support/message_names.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_app::window::register_agent_provider;
using pavo_app::window_state::serialize_state;
using pavo_base::Dict, pavo_base::List;
using namespace test_support::gui;
using namespace test_support::long_answers;

namespace {

class LongAnswers : public testing_chat::ChatPageGui {
protected:
    // One conversation "c": the user's question and, unless empty, an answer "a".
    void seed(const std::string& answer) {
        List messages{Dict{{"role", "user"}, {"message_id", "q"}, {"content", "写长一点"}, {"ts", 1.0}}};
        if (!answer.empty())
            messages.push_back(Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", answer}, {"ts", 2.0}});
        Dict state{
            {"active_session_id", "c"},
            {"sessions", List{Dict{{"id", "c"}, {"title", "长回答"}, {"updated_at", 2}, {"messages", messages}}}}};
        testing_support::write_file(state_file(), serialize_state(state));
    }
    // Over a conversation with a 5 MB answer on the screen: a new task, its
    // words typed, Return; three times at a user's pace.
    void three_new_tasks_after_a_long_answer();
    // The answer "a" runs with its first line (`text` holds it), the page at
    // its end as after a send.
    static MessageRef start_with_first_line(App& app, std::string& text) {
        text = fmt::format("## 第 0 节 {}\n\n", kFirstLine);
        MessageRef answer =
            add_running(app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", text}, {"ts", 2.0}}, "r1");
        app.chat_page().schedule_scroll_bottom(true);
        tk::settle();
        return answer;
    }
    // The answer "a" runs, the page at its end as after a send: `full` streamed
    // in pieces of 4 KB cut anywhere (mid-line too), then finished.
    static void stream_then_finish(App& app, const std::string& full) {
        MessageRef answer = add_running(
            app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", "## 开始"}, {"ts", 2.0}}, "r1");
        app.chat_page().schedule_scroll_bottom(true);
        tk::settle();
        for (std::size_t at = 4096; at < full.size(); at += 4096) {
            answer.set(&Message::content, full.substr(0, at));
            app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
            tk::pump(40);
        }
        // The answer growing left the page where the send put it: the
        // reader goes to its end (End in the answer) before it finishes.
        focus(app.chat_page().message_end_text_path("a"));
        xdotool({"key", "End"});
        tk::settle();
        answer.set(&Message::content, full);
        answer.set(&Message::_running, false);
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    }
};

class LongAnswersUnderOpenbox : public test_support::UnderOpenbox<LongAnswers> {};

// The tallest window of the page.
int tallest_window(App& app) {
    int tallest = 0;
    for (const std::string& p : widget_paths(app.chat_page().messages_frame()->path()))
        tallest = std::max(tallest, height(p));
    return tallest;
}

void press(const std::string& keys) {
    xdotool({"key", keys});
}

// What another program reads from the clipboard.
std::string pasted() {
    testing_support::ChildProcess xclip({.argv = {"xclip", "-selection", "clipboard", "-o"}});
    wait_until([&] { return !xclip.running(); });
    EXPECT_TRUE(xclip.wait(std::chrono::seconds(10)).has_value());
    return xclip.stdout_text();
}

void reads_both_ends_at_one_press(App& app, const std::string& shot) {
    ChatPage& chat = app.chat_page();
    // The answer shows its head and its end, texts of their own with the
    // note of what is left out between them.
    const std::string head = chat.message_text_path("a"), end = chat.message_end_text_path("a");
    ASSERT_FALSE(head.empty());
    ASSERT_NE(head, end);
    // A conversation opens at its newest line.
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, end, kLastLine); }));
    save_screenshot(shot + "_opened.png");
    EXPECT_LT(tallest_window(app), 32767 / 4) << "no window past what the server draws";
    focus(head);
    press("Home");
    EXPECT_TRUE(line_on_screen(app, head, kFirstLine)) << "Home: the first line";
    save_screenshot(shot + "_home.png");
    // The wheel reads on from the page into the answer's text.
    const std::string top_before = tk::call({head, "index", "@0,0"}).str();
    const Point at = centre(app.chat_page().messages_frame()->parent_canvas_path());
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "--repeat", "60", "--delay", "5", "5"});
    EXPECT_NE(tk::call({head, "index", "@0,0"}).str(), top_before) << "the answer scrolled on under the wheel";
    focus(end);
    press("End");
    EXPECT_TRUE(line_on_screen(app, end, kLastLine)) << "End: the last line";
    save_screenshot(shot + "_end.png");
    focus(head);
    press("ctrl+Home");
    EXPECT_TRUE(line_on_screen(app, head, kFirstLine)) << "Ctrl+Home: the first line";
    focus(end);
    press("ctrl+End");
    EXPECT_TRUE(line_on_screen(app, end, kLastLine)) << "Ctrl+End: the last line";
    press("Prior");
    EXPECT_FALSE(line_on_screen(app, end, kLastLine)) << "Page Up: a page back";
    press("Next");
    EXPECT_TRUE(line_on_screen(app, end, kLastLine)) << "Page Down: a page on, the end again";
    EXPECT_LT(tallest_window(app), 32767 / 4);
}

} // namespace

TEST_F(LongAnswers, AnAnswerOfAMegabyteOrFiveOpensAtItsEndAndOneKeyReachesEitherEnd) {
    for (std::size_t megabytes : {1, 5}) {
        SCOPED_TRACE(megabytes);
        seed(long_answer(megabytes << 20));
        test_support::ShownWindow on_screen(options(), with_extensions);
        reads_both_ends_at_one_press(on_screen.app, fmt::format("long_answer_{}mb", megabytes));
        on_screen.app.destroy();
    }
}

TEST_F(LongAnswersUnderOpenbox, AnAnswerOfFiveMegabytesOpensAtItsEndAndOneKeyReachesEitherEnd) {
    seed(long_answer(5 << 20));
    test_support::ShownWindow on_screen(options(), with_extensions);
    reads_both_ends_at_one_press(on_screen.app, "long_answer_openbox");
    on_screen.app.destroy();
}

TEST_F(LongAnswers, AnAnswerThatFinishesWhileTheReaderIsAtTheEndShowsItsLastLine) {
    // Each as the agent hands it over: the whole answer in its first words
    // and then finished, or finished from its first words on.
    for (const std::size_t bytes : {std::size_t{47 * 1024}, std::size_t{1} << 20}) {
        for (const bool first_as_stream : {true, false}) {
            SCOPED_TRACE(fmt::format("{} bytes, {}", bytes, first_as_stream ? "one delta" : "at once"));
            seed("");
            test_support::ShownWindow on_screen(options(), with_extensions);
            App& app = on_screen.app;
            MessageRef answer =
                add_running(app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", ""}, {"ts", 2.0}}, "r1");
            app.chat_page().schedule_scroll_bottom(true); // as a send does
            tk::settle();
            const std::string text = long_answer(bytes);
            answer.set(&Message::content, text);
            if (first_as_stream) {
                app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
                tk::pump(200);
                // The answer drawn did not move the page: the reader goes to
                // its end.
                focus(app.chat_page().message_end_text_path("a"));
                press("End");
                tk::settle();
            }
            answer.set(&Message::_running, false);
            app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
            const std::string box = app.chat_page().message_end_text_path("a");
            EXPECT_TRUE(wait_until([&] { return line_on_screen(app, box, kLastLine); }));
            tk::pump(1500); // its fit and the page's settling
            EXPECT_TRUE(line_on_screen(app, box, kLastLine)) << "the end, once settled, with no key";
            save_screenshot(fmt::format("long_answer_finished_{}_{}.png", bytes, first_as_stream));
            EXPECT_LT(tallest_window(app), 32767 / 4);
            app.destroy();
        }
    }
}

// The longest answer the view shows whole (a longer one shows its head and
// its end, and 打开全文 gives the rest: answer_parts_gui_tests.cpp).
TEST_F(LongAnswers, SelectAllAndCopyGiveAnotherProgramTheWholeAnswer) {
    const std::string answer = long_answer(pavo_ui::text_window::kShownTextMax - 1024);
    seed(answer);
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    const std::string text = app.chat_page().message_text_path("a");
    ASSERT_FALSE(text.empty());
    focus(text);
    press("ctrl+a");
    press("ctrl+c");
    const std::string copied = pasted();
    EXPECT_EQ(copied.size(), tk::call({text, "get", "1.0", "end-1c"}).str().size());
    EXPECT_NE(copied.find(kFirstLine), std::string::npos);
    EXPECT_NE(copied.rfind(kLastLine), std::string::npos);
    app.destroy();
}

namespace {

// The line of the Tk text `text` holding `mark` (with `regexp`, the first
// that matches it) is on the screen, drawn whole (searched anywhere in the
// text).
bool mark_on_screen(App& app, const std::string& text, const std::string& mark, bool regexp = false) {
    if (text.empty() || !tk::call({"winfo", "exists", text}).to_bool()) return false;
    const std::string at = tk::call({text, "search", regexp ? "-regexp" : "-exact", "--", mark, "1.0", "end"}).str();
    if (at.empty()) return false;
    auto box = tk::call({text, "bbox", at}).list();
    if (box.size() != 4) return false;
    if (box[1].to_int() < 0 || box[1].to_int() + box[3].to_int() > height(text)) return false; // whole
    const std::string canvas = app.chat_page().messages_frame()->parent_canvas_path();
    const long y = root_y(text) + box[1].to_int();
    return y >= root_y(canvas) && y + box[3].to_int() <= root_y(canvas) + height(canvas);
}

// The middle of the part of `path` the page's view shows.
Point visible_centre(App& app, const std::string& path) {
    const std::string canvas = app.chat_page().messages_frame()->parent_canvas_path();
    const int top = std::max(root_y(path), root_y(canvas));
    const int bottom = std::min(root_y(path) + height(path), root_y(canvas) + height(canvas));
    return Point{root_x(path) + width(path) / 2, (top + bottom) / 2};
}

// Wheel notches over the shown part of `path` (4 up, 5 down), `n` of them.
void wheel(App& app, const std::string& path, int button, int n) {
    const Point at = visible_centre(app, path);
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "--repeat", std::to_string(n), "--delay",
             "2", std::to_string(button)});
    tk::settle();
}

// Notches of the wheel until `reached` holds, at most `limit`; how many it took
// (`limit` + 1 when it never held).
int notches_until(App& app, const std::string& path, int button, int limit, const std::function<bool()>& reached) {
    for (int n = 0; n <= limit; n += 10) {
        if (reached()) return n;
        wheel(app, path, button, 10);
    }
    return reached() ? limit : limit + 1;
}

// A piece of a streamed answer: sections as the long answers have, ending in
// its own marked line.
std::string streamed_piece(int piece, std::size_t bytes) {
    std::string out;
    for (int p = 0; out.size() < bytes; ++p)
        out += fmt::format("第 {} 块的第 {} 段：流式回答里的一段普通文字 with some **bold** words and `code`, long "
                           "enough to wrap in the view once or twice.\n\n",
                           piece, p);
    return out + fmt::format("PIECE-{}-END\n\n", piece);
}

// A piece of a streamed answer of sections as a model writes them (a
// heading, a paragraph, a list, a two-row table, a code block), every line
// of it its own, ending in its own marked line.
std::string sections_piece(int piece, std::size_t bytes) {
    std::string out;
    for (int n = 1; out.size() < bytes; ++n)
        out += fmt::format(
            "## 第 {0}.{1} 节\n\n这是第 {0}.{1} 节的 **粗体** 文字，带有 `code_span()`，后面还有一句说明。\n\n"
            "- 第 {0}.{1} 节的第一项\n- 第 {0}.{1} 节的第二项，稍长一些的文字\n\n| 名称 | 数值 |\n|---|---|\n"
            "| 甲 {0}.{1} | {0} |\n| 乙 {0}.{1} | {1} |\n\n```python\ndef section_{0}_{1}(x):\n    return x * {0} "
            "+ {1} # {0}.{1}\n```\n\n",
            piece, n);
    return out + fmt::format("PIECE-{}-END\n\n", piece);
}

} // namespace

TEST_F(LongAnswersUnderOpenbox, AStreamedAnswerShowsItsLatestTextAsItGrowsAndKeepsWhatItShowed) {
    seed("");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    std::string text;
    MessageRef answer = start_with_first_line(app, text);
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const double top = tk::call({canvas, "canvasy", 0}).to_double();
    // A megabyte in pieces of 64 KB, each handed over as the agent's deltas
    // come. The answer growing never moves the reader: after every redraw
    // the page stands where the send put it, the answer's first line on the
    // screen, and no redraw takes back the text an earlier one had drawn.
    constexpr int kPieces = 16;
    for (int piece = 1; piece <= kPieces; ++piece) {
        SCOPED_TRACE(piece);
        text += streamed_piece(piece, 64 * 1024);
        answer.set(&Message::content, text);
        ASSERT_TRUE(stream_until_drawn(app, answer));
        const std::string box = chat.message_end_text_path("a");
        ASSERT_FALSE(box.empty());
        if (piece > 1) {
            EXPECT_FALSE(
                tk::call({box, "search", "--", fmt::format("PIECE-{}-END", piece - 1), "1.0", "end"}).str().empty())
                << "the text drawn before is still there right after the redraw";
        }
        // The newest text, drawn in the redraw's steps.
        EXPECT_TRUE(wait_until([&] {
            return !tk::call({box, "search", "--", fmt::format("PIECE-{}-END", piece), "1.0", "end"}).str().empty();
        })) << "the newest text drawn";
        tk::settle();
        EXPECT_EQ(tk::call({canvas, "canvasy", 0}).to_double(), top) << "the page did not move";
        EXPECT_TRUE(line_on_screen(app, chat.message_text_path("a"), kFirstLine)) << "the reader's place";
        if (piece == kPieces / 2) save_screenshot("streamed_answer_half.png");
    }
    // End brings the newest text.
    focus(chat.message_end_text_path("a"));
    press("End");
    EXPECT_TRUE(wait_until([&] {
        return mark_on_screen(app, chat.message_end_text_path("a"), fmt::format("PIECE-{}-END", kPieces));
    })) << "End: the newest text on the screen";
    // Half a megabyte more at the agent's pace, the page never waited for,
    // then the answer finishes: End shows its last line.
    for (int piece = kPieces + 1; piece <= kPieces + 16; ++piece) {
        text += streamed_piece(piece, 32 * 1024);
        answer.set(&Message::content, text);
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
        tk::pump(130);
    }
    text += fmt::format("最后一行 {}\n", kLastLine);
    answer.set(&Message::content, text);
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    tk::pump(1000); // its fit and the page's settling
    const std::string box = chat.message_end_text_path("a");
    focus(box);
    press("End");
    EXPECT_TRUE(wait_until([&] { return line_on_screen(app, box, kLastLine); })) << "the finished answer's end";
    save_screenshot("streamed_answer_end.png");
    EXPECT_LT(tallest_window(app), 32767 / 4);
    app.destroy();
}

// A reader who pressed End in a long answer while it streams, and stayed
// there or paged back, stays where they read when it finishes: at the line
// they read where the finished answer still draws it, else at the note that
// stands for the part left out, which grew over it. Never at an unrelated
// place. End comes before the answer is long enough to be cut (a reader
// early in a megabyte's stream), or once it shows its head and its end.
TEST_F(LongAnswersUnderOpenbox, AReaderInsideAVeryLongAnswerStaysAtTheirLineOrItsNoteWhenItFinishes) {
    const struct {
        const char* name;
        bool sections;         // pieces of sections as a model writes them
        int pieces_before_end; // of 16 KB, streamed before End
        int pages_up;          // Page Up presses from the end while it streams
        std::size_t more_kb;   // what streams after that before the finish
        bool line_still_drawn;
    } cases[] = {{"End before the cut, stayed", true, 12, 0, 832, false},
                 {"End before the cut, two pages back", true, 12, 2, 832, false},
                 {"near the end", false, 40, 2, 8, true},
                 {"far back", false, 40, 60, 400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed("");
        test_support::ShownWindow on_screen(options(), with_extensions);
        App& app = on_screen.app;
        ChatPage& chat = app.chat_page();
        std::string text;
        MessageRef answer = start_with_first_line(app, text);
        auto stream = [&](int first, int pieces) {
            for (int piece = first; piece < first + pieces; ++piece) {
                text += c.sections ? sections_piece(piece, 16 * 1024) : streamed_piece(piece, 16 * 1024);
                answer.set(&Message::content, text);
                app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
                tk::pump(130);
            }
        };
        stream(1, c.pieces_before_end);
        ASSERT_TRUE(stream_until_drawn(app, answer));
        const std::string end = chat.message_end_text_path("a");
        if (c.sections) ASSERT_EQ(end, chat.message_text_path("a")) << "one text: not cut yet";
        else ASSERT_NE(end, chat.message_text_path("a")) << "the head, the note and the end";
        // The reader clicks into the answer, goes to its last line and back.
        focus(end);
        press("End");
        const std::string last = fmt::format("PIECE-{}-END", c.pieces_before_end);
        ASSERT_TRUE(wait_until([&] { return mark_on_screen(app, end, last); }));
        for (int i = 0; i < c.pages_up; ++i) press("Prior");
        tk::settle();
        const std::string canvas = chat.messages_frame()->parent_canvas_path();
        const long third = root_y(canvas) + height(canvas) / 3;
        ASSERT_TRUE(root_y(end) <= third && third < root_y(end) + height(end)) << "reading the end";
        // The line read there, or the next with words.
        std::string index = tk::call({end, "index", "@0," + std::to_string(third - root_y(end))}).str();
        std::string words = tk::call({end, "get", index + " linestart", index + " lineend"}).str();
        for (int tries = 0; tries < 4 && pavo_base::strip(words).empty(); ++tries) {
            index = tk::call({end, "index", index + " +1 lines"}).str();
            words = tk::call({end, "get", index + " linestart", index + " lineend"}).str();
        }
        ASSERT_FALSE(pavo_base::strip(words).empty());
        auto line = tk::call({end, "dlineinfo", index}).list();
        ASSERT_EQ(line.size(), 5u);
        const long was_at = root_y(end) + line[1].to_int();
        stream(c.pieces_before_end + 1, static_cast<int>(c.more_kb / 16));
        text += fmt::format("最后一行 {}\n", kLastLine);
        answer.set(&Message::content, text);
        answer.set(&Message::_running, false);
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
        tk::pump(1000);
        tk::settle();
        const std::string now_head = chat.message_text_path("a"), now_end = chat.message_end_text_path("a");
        ASSERT_NE(now_head, now_end) << "the finished answer shows its head and its end";
        // Found by its first words (the finished end may keep a line's
        // Markdown marks standing further on).
        const std::string lead = words.substr(0, words.find("："));
        auto found_in = [&](const std::string& box) {
            return tk::call({box, "search", "-exact", "--", lead, "1.0", "end"}).str();
        };
        if (c.line_still_drawn) {
            const std::string found = found_in(now_end);
            ASSERT_FALSE(found.empty()) << "the line is still drawn: " << words;
            EXPECT_TRUE(mark_on_screen(app, now_end, lead)) << "the line read on the screen: " << words;
            auto box = tk::call({now_end, "bbox", found}).list();
            ASSERT_EQ(box.size(), 4u);
            EXPECT_NEAR(root_y(now_end) + box[1].to_int(), was_at, 40) << "where it stood";
        } else {
            EXPECT_TRUE(found_in(now_end).empty() && found_in(now_head).empty())
                << "the line read went into the part left out: " << words;
            auto open = find_text<ctk::CTkButton>(chat.row_path("a"), "打开全文");
            ASSERT_TRUE(open);
            const long y = root_y(open->path());
            EXPECT_TRUE(y >= root_y(canvas) && y + height(open->path()) <= root_y(canvas) + height(canvas))
                << "the note of the part left out on the screen";
        }
        save_screenshot(fmt::format("reader_at_finish_{}_{}.png", c.line_still_drawn ? "line" : "note", c.pages_up));
        app.destroy();
    }
}

// The running answer's live view fails to take its next text (here its Tk
// text went from under it): the answer is drawn afresh, and the finished
// answer stands whole on the screen instead of what the failed view held.
TEST_F(LongAnswers, AnAnswerWhoseLiveViewFailsIsDrawnAfreshAndFinishesWhole) {
    seed("");
    test_support::ShownWindow on_screen(options(), with_extensions);
    std::string text;
    MessageRef answer = start_with_first_line(on_screen.app, text);
    App& app = on_screen.app;
    text += test_support::long_answers::sections_answer(8 * 1024);
    answer.set(&Message::content, text);
    ASSERT_TRUE(stream_until_drawn(app, answer));
    ChatPage& chat = app.chat_page();
    const std::string live = chat.message_text_path("a");
    ASSERT_FALSE(live.empty());
    tk::call({"destroy", live});
    text += "\n\n最后的话 FINAL-WORDS\n";
    answer.set(&Message::content, text);
    answer.set(&Message::_running, false);
    EXPECT_NO_THROW(app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content));
    tk::settle();
    const std::string drawn = chat.message_text_path("a");
    ASSERT_FALSE(drawn.empty()) << "the answer is drawn";
    ASSERT_TRUE(tk::call({"winfo", "exists", drawn}).to_bool());
    EXPECT_TRUE(wait_until([&] {
        return !tk::call({drawn, "search", "--", "FINAL-WORDS", "1.0", "end"}).str().empty() &&
               !tk::call({drawn, "search", "--", kFirstLine, "1.0", "end"}).str().empty();
    })) << "the finished answer, whole";
    focus(drawn);
    press("ctrl+End");
    EXPECT_TRUE(wait_until([&] { return mark_on_screen(app, drawn, "FINAL-WORDS"); })) << "on the screen";
    app.destroy();
}

// Links to the headings of a long answer (60 sections, far taller than its
// box): a click on one brings its heading into the column, the page moving
// with the answer's view, for a heading in the box's first part (which the
// box shows without moving) as for one far down the text.
TEST_F(LongAnswersUnderOpenbox, AHeadingLinkBringsItsHeadingIntoTheColumn) {
    std::string answer = "[跳到第 5 节](#section-5) 与 [跳到第 40 节](#section-40)\n\n";
    for (int n = 1; n <= 60; ++n) {
        answer += fmt::format("## Section {}\n\n", n);
        for (int p = 0; p < 4; ++p)
            answer += fmt::format("第 {} 节的第 {} 段：一段足够长的文字 words to fill the line and wrap it once or "
                                  "twice in the view of the answer.\n\n",
                                  n, p);
    }
    seed(answer);
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    ASSERT_TRUE(wait_until([&] { return !chat.message_text_path("a").empty(); }));
    const std::string text = chat.message_text_path("a");
    ASSERT_EQ(chat.message_end_text_path("a"), text) << "one text: the answer is not cut";
    ASSERT_TRUE(wait_until([&] {
        tk::settle();
        return height(text) >= 1000 && !tk::call({text, "search", "--", "Section 60", "1.0", "end"}).str().empty();
    })) << "the answer drawn and fitted";
    for (const int section : {5, 40}) {
        SCOPED_TRACE(section);
        // The reader at the answer's first line, where the links are.
        focus(text);
        press("Home");
        tk::settle();
        ASSERT_TRUE(wait_until([&] { return mark_on_screen(app, text, "跳到第 5 节"); }));
        const std::string heading = fmt::format("^Section {}$", section);
        ASSERT_FALSE(mark_on_screen(app, text, heading, true)) << "the heading starts out of view";
        const std::string link = fmt::format("跳到第 {} 节", section);
        const std::string at = tk::call({text, "search", "--", link, "1.0", "4.0"}).str();
        ASSERT_FALSE(at.empty());
        auto box = tk::call({text, "bbox", at + " +2c"}).list();
        ASSERT_EQ(box.size(), 4u);
        xdotool({"mousemove", std::to_string(root_x(text) + box[0].to_int() + 2),
                 std::to_string(root_y(text) + box[1].to_int() + box[3].to_int() / 2), "click", "1"});
        EXPECT_TRUE(wait_until([&] { return mark_on_screen(app, text, heading, true); }))
            << "the heading the link names in the column";
        save_screenshot(fmt::format("heading_link_{}.png", section));
    }
    app.destroy();
}

TEST_F(LongAnswersUnderOpenbox, AFinishedStreamedAnswerShowsItsEndAndTheWheelAndKeysOverItReachBothEnds) {
    seed("");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    // Its first line bold words and block characters, which once showed as
    // a strip of the blocks alone.
    const std::string full = "**TOP OF ANSWER** ████\n\n" + long_answer(47 * 1024);
    stream_then_finish(app, full);
    const std::string text = chat.message_text_path("a");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, text, kLastLine); })) << "the finished answer's end";
    // Once its height is fitted (as tall as a view gets: the answer is
    // taller), the end is still there, with no blank tail below it: the
    // answer's last line sits near the bottom of the page's view.
    ASSERT_TRUE(wait_until([&] { return height(text) >= 3000; }));
    tk::settle();
    EXPECT_TRUE(line_on_screen(app, text, kLastLine)) << "the end, once fitted";
    {
        const std::string canvas = chat.messages_frame()->parent_canvas_path();
        const std::string at = tk::call({text, "search", "--", kLastLine, "end - 3 lines", "end"}).str();
        auto box = tk::call({text, "bbox", at}).list();
        ASSERT_EQ(box.size(), 4u);
        const long below = root_y(canvas) + height(canvas) - (root_y(text) + box[1].to_int() + box[3].to_int());
        EXPECT_LT(below, height(canvas) / 3) << "the view ends at the answer's last line, not below it";
    }
    save_screenshot("finished_streamed_end.png");
    EXPECT_EQ(tk::call({text, "get", "1.0", "end-1c"}).str().find(kFirstLine) != std::string::npos, true);

    // The wheel over the reply: up to its first line, then on to the page
    // (the question above it), and down again to its last line.
    const long pixels = tk::call({text, "count", "-update", "-ypixels", "1.0", "end"}).to_int();
    const int limit = static_cast<int>(pixels / 20) + 200;
    const int up = notches_until(app, text, 4, limit, [&] { return line_on_screen(app, text, kFirstLine); });
    EXPECT_LE(up, limit) << "the wheel reaches the first line";
    save_screenshot("finished_streamed_wheel_top.png");
    const std::string question = chat.message_text_path("q");
    ASSERT_FALSE(question.empty());
    EXPECT_LE(notches_until(app, text, 4, 200, [&] { return mark_on_screen(app, question, "写长一点"); }), 200)
        << "past the reply's first line the wheel moves the page";
    const int down = notches_until(app, text, 5, limit + 200, [&] { return line_on_screen(app, text, kLastLine); });
    EXPECT_LE(down, limit + 200) << "the wheel reaches the last line";

    // The keys act on the reply the reader clicked.
    {
        const Point at = visible_centre(app, text);
        xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
    }
    // Each key at its first press: the line it brings (or moves away from).
    const struct {
        const char* key;
        const char* line;
        bool shown;
    } keys[] = {{"Home", kFirstLine, true},  {"Next", kFirstLine, false},     {"End", kLastLine, true},
                {"Prior", kLastLine, false}, {"ctrl+Home", kFirstLine, true}, {"ctrl+End", kLastLine, true}};
    for (const auto& k : keys) {
        press(k.key);
        tk::settle();
        EXPECT_EQ(line_on_screen(app, text, k.line), k.shown) << k.key;
        if (k.line == kFirstLine && k.shown) {
            EXPECT_TRUE(mark_on_screen(app, text, "TOP OF ANSWER")) << k.key;
            EXPECT_TRUE(mark_on_screen(app, text, "████")) << k.key;
        }
    }
    save_screenshot("finished_streamed_keys_end.png");
    app.destroy();
}

TEST_F(LongAnswersUnderOpenbox, AUserBubbleStandsOnOneLineWhenItFitsAndWrapsLongerTextByCharacter) {
    seed("");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    const std::vector<std::string> messages{
        "Please read the second chapter",
        "请总结 the second chapter",
        "A longer question that goes on and on about the second chapter and the third chapter and what the "
        "author meant by every single word of the fourth chapter, which surely takes more than one line",
    };
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Dict m{{"role", "user"},
               {"message_id", fmt::format("u{}", i)},
               {"content", messages[i]},
               {"ts", 3.0 + static_cast<double>(i)}};
        app.conversation()
            .session()
            .ensure_rows(&pavo_state::Conversation::messages)
            .append(MessageRef::adopt(std::move(m)));
    }
    pavo_runtime::core::tell_list_changed(app.conversation().view());
    tk::settle();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        const std::string text = app.chat_page().message_text_path(fmt::format("u{}", i));
        ASSERT_FALSE(text.empty());
        ASSERT_TRUE(wait_until([&] { return width(text) > 1; }));
        const long lines = tk::call({text, "count", "-update", "-displaylines", "1.0", "end-1c"}).to_int() + 1;
        if (i < 2) EXPECT_EQ(lines, 1) << "a short message on one line";
        else EXPECT_GT(lines, 1);
        // The bubble is as wide as its estimate and wraps by character.
        EXPECT_EQ(tk::call({text, "cget", "-wrap"}).str(), "char");
        // The whole text shows in the bubble.
        const std::string last = tk::call({text, "index", "end-1c"}).str();
        EXPECT_EQ(tk::call({text, "bbox", last + " - 1 chars"}).list().size(), 4u) << "its last character shows";
    }
    save_screenshot("user_bubbles.png");
    app.destroy();
}

namespace {

// What every Tk text of the row at `row` shows, one after the other.
std::string texts_in_row(const std::string& row) {
    std::string out;
    for (const std::string& p : widget_paths(row))
        if (tk::call({"winfo", "class", p}).str() == "Text") out += tk::call({p, "get", "1.0", "end-1c"}).str();
    return out;
}

} // namespace

TEST_F(LongAnswers, APictureOfTwentyMegabytesInsideItsAddressIsItsStandInWhileItStreamsAndAfter) {
    const std::string full = inline_picture_answer(20u << 20);
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "at once");
        seed("");
        test_support::ShownWindow on_screen(options(), with_extensions);
        App& app = on_screen.app;
        ChatPage& chat = app.chat_page();
        MessageRef answer = add_running(
            app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", "这是图片："}, {"ts", 2.0}}, "r1");
        chat.schedule_scroll_bottom(true);
        tk::settle();
        if (streamed) {
            // Pieces as the agent's deltas bring them, the address cut anywhere;
            // after each redraw no part of it shows.
            constexpr std::size_t kPiece = 1u << 20;
            for (std::size_t at = kPiece / 3; at < full.size(); at += kPiece) {
                SCOPED_TRACE(at);
                answer.set(&Message::content, full.substr(0, at));
                ASSERT_TRUE(stream_until_drawn(app, answer));
                const std::string shown = texts_in_row(chat.row_path("a"));
                EXPECT_LT(shown.size(), 4096u);
                EXPECT_EQ(shown.find("iVBOR"), std::string::npos);
                EXPECT_EQ(shown.find("base64"), std::string::npos);
            }
        }
        answer.set(&Message::content, full);
        answer.set(&Message::_running, false);
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
        const std::string box = chat.message_end_text_path("a");
        ASSERT_TRUE(wait_until([&] { return line_on_screen(app, box, kLastLine); })) << "the answer's end";
        const std::string shown = texts_in_row(chat.row_path("a"));
        EXPECT_NE(shown.find("\U0001F5BC\uFE0F [大图]"), std::string::npos) << "its stand-in";
        EXPECT_EQ(shown.find("iVBOR"), std::string::npos) << "no Base64 as text";
        EXPECT_EQ(shown.find("data:"), std::string::npos);
        save_screenshot(streamed ? "inline_picture_streamed.png" : "inline_picture_at_once.png");
        app.destroy();
    }
}

TEST_F(LongAnswers, TheColumnIsNeverBlankWhileAFiveMegabyteAnswerDraws) {
    const std::string full = long_answer(5 << 20);
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "at once");
        seed("");
        test_support::ShownWindow on_screen(options(), with_extensions);
        App& app = on_screen.app;
        ChatPage& chat = app.chat_page();
        MessageRef answer =
            add_running(app, Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", ""}, {"ts", 2.0}}, "r1");
        chat.schedule_scroll_bottom(true); // as a send does
        tk::settle();
        int blank = 0, frames = 0;
        // Between any two events of the window: what its next redraw shows.
        auto sample = [&](int ms) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < until) {
                tk::pump(1);
                ++frames;
                if (column_blank(app) && blank++ == 0) save_screenshot("blank_column.png");
            }
        };
        if (streamed)
            for (std::size_t at = 256 * 1024; at < full.size(); at += 256 * 1024) {
                std::size_t cut = at;
                while ((static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) ++cut;
                answer.set(&Message::content, full.substr(0, cut));
                app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
                sample(130);
            }
        if (streamed) {
            // The answer growing left the page where the send put it: the
            // reader goes to its end before it finishes.
            focus(chat.message_end_text_path("a"));
            xdotool({"key", "End"});
            sample(200);
        }
        answer.set(&Message::content, full);
        answer.set(&Message::_running, false);
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
        // However long a loaded machine takes to draw it, sampling all the while.
        for (const auto until = std::chrono::steady_clock::now() + test_support::gui::kStepLimit;
             std::chrono::steady_clock::now() < until &&
             !line_on_screen(app, chat.message_end_text_path("a"), kLastLine);)
            sample(50);
        sample(3000);
        EXPECT_EQ(blank, 0) << "of " << frames << " samples";
        EXPECT_TRUE(line_on_screen(app, chat.message_end_text_path("a"), kLastLine))
            << "the end, with no key after the reader's own move";
        app.destroy();
    }
}

namespace {

// An agent that answers every turn at once with the words it was asked.
class EchoAgent : public test_support::StandInAgent {
public:
    using StandInAgent::StandInAgent;
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string&,
                                                 const pavo_runtime::core::TurnRequest& request,
                                                 pavo_runtime::core::AgentEventCallback emit) override {
        const std::string answer = "收到 " + request.user_text;
        emit(pavo_runtime::core::AgentEvent::message(answer));
        return {true, answer, ""};
    }
};

// The sidebar's "新建任务" entry (the empty page's title shows the same words).
std::string new_task_entry(App& app) {
    const std::string page = app.chat_page().messages_frame()->path();
    for (const auto& label : widgets_in<ctk::CTkLabel>(app.chrome().root()->path()))
        if (label->text() == "新建任务" && label->path().rfind(page, 0) != 0) return label->path();
    return {};
}

// Each conversation's messages (role and text), newest conversation first.
std::vector<std::vector<std::string>> conversations(App& app) {
    std::vector<std::vector<std::string>> out;
    for (const pavo_state::ConversationRef s :
         app.conversation().app_state().rows(&pavo_state::AccountState::sessions)) {
        std::vector<std::string> said;
        for (const MessageRef m : s.rows(&pavo_state::Conversation::messages)) {
            const std::string text = m.text(&Message::content);
            said.push_back(m.text(&Message::role) + ": " + (text.size() > 64 ? std::string("(long)") : text));
        }
        out.push_back(said);
    }
    return out;
}

} // namespace

void LongAnswers::three_new_tasks_after_a_long_answer() {
    register_agent_provider("codex",
                            [](pavo_runtime::core::ConversationApp& a) { return std::make_shared<EchoAgent>(a); });
    install_composer_icons();
    seed(long_answer(5 << 20));
    {
        test_support::ShownWindow on_screen(options(), with_extensions);
        App& app = on_screen.app;
        ASSERT_TRUE(
            wait_until([&] { return line_on_screen(app, app.chat_page().message_end_text_path("a"), kLastLine); }));
        const std::string entry = new_task_entry(app);
        ASSERT_FALSE(entry.empty());
        const Point at = centre(entry);
        // At a user's pace, one script for all three, whatever the window is
        // doing meanwhile (it runs beside the window, which handles its events).
        std::string script;
        for (const char* word : {"PIC", "DISK", "ADDR"})
            script += fmt::format("xdotool mousemove {} {} click 1 && sleep 0.3 && xdotool type --delay 40 {} && "
                                  "sleep 0.1 && xdotool key Return && sleep 0.3 && ",
                                  at.x, at.y, word);
        run_x_tool({"sh", "-c", script + "true"});
        const std::vector<std::vector<std::string>> expected{
            {"user: ADDR", "assistant: 收到 ADDR"},
            {"user: DISK", "assistant: 收到 DISK"},
            {"user: PIC", "assistant: 收到 PIC"},
            {"user: 写长一点", "assistant: (long)"},
        };
        EXPECT_TRUE(wait_until([&] { return conversations(app) == expected; }))
            << testing::PrintToString(conversations(app));
        EXPECT_EQ(app.composer().text(), "") << "nothing typed is left over";
        save_screenshot("three_tasks_after_long_answer.png");
        app.destroy();
        app.wait_turns();
    }
    register_agent_provider("codex", nullptr);
}

TEST_F(LongAnswers, ThreeNewTasksAfterAFiveMegabyteAnswerGetTheirOwnMessages) {
    three_new_tasks_after_a_long_answer();
}

TEST_F(LongAnswersUnderOpenbox, ThreeNewTasksAfterAFiveMegabyteAnswerGetTheirOwnMessages) {
    three_new_tasks_after_a_long_answer();
}

// Enter sends once its input-method check is over (a few tens of
// milliseconds): a new task asked for within that time still gets the message
// where it was typed, and the new conversation starts empty.
TEST_F(LongAnswers, AMessageSentJustBeforeANewTaskStaysInTheConversationItWasTypedIn) {
    register_agent_provider("codex",
                            [](pavo_runtime::core::ConversationApp& a) { return std::make_shared<EchoAgent>(a); });
    install_composer_icons();
    seed("short");
    {
        test_support::ShownWindow on_screen(options(), with_extensions);
        App& app = on_screen.app;
        const std::string box = app.composer().input()->textbox_path();
        tk::call({box, "insert", "end", "FIRST"});
        // The key and the new task's shortcut come together, before the check's timer.
        tk::call({"event", "generate", box, "<Return>"});
        tk::call({"event", "generate", app.chrome().root()->path(), "<Control-n>"});
        const std::vector<std::vector<std::string>> expected{
            {},
            {"user: 写长一点", "assistant: short", "user: FIRST", "assistant: 收到 FIRST"},
        };
        EXPECT_TRUE(wait_until([&] { return conversations(app) == expected; }))
            << testing::PrintToString(conversations(app));
        app.destroy();
        app.wait_turns();
    }
    register_agent_provider("codex", nullptr);
}

TEST_F(LongAnswersUnderOpenbox, AStreamedAnswersTextsAndTablesAnswerKeysAndCopyThroughTagsSharedByThePage) {
    // Each window of a long answer once held a dozen bindings of its own,
    // and Tk keeps an entry for every window binding it ever held at once:
    // a long answer left megabytes behind. The page's texts and tables carry
    // tags the page binds once; keys and copy still work over them.
    seed("");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    std::string full = fmt::format("## {}\n\n", kFirstLine);
    for (int n = 1; full.size() < 40 * 1024; ++n)
        full += fmt::format(
            "## 第 {0} 节\n\n这是第 {0} 节的 **粗体** 文字。\n\n| 名称 | 数值 |\n|---|---|\n| 甲{0} | {0} |\n\n"
            "```python\nx = {0}\n```\n\n",
            n);
    full += fmt::format("最后一行 {}\n", kLastLine);
    stream_then_finish(app, full);
    const std::string text = chat.message_text_path("a");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(wait_until([&] { return line_on_screen(app, text, kLastLine); }));
    tk::settle();
    // No window of the answer's row binds a key, a drag or the wheel for
    // itself: what stays its own is its size and, on its text, the click that
    // gives the text the keyboard focus.
    const std::string inner = chat.messages_frame()->inner_path() + ".";
    ASSERT_EQ(text.rfind(inner, 0), 0u);
    const std::string row = text.substr(0, text.find('.', inner.size()));
    const std::set<std::string> own{"<Configure>", "<Button-1>", "<ButtonRelease-1>"};
    std::vector<std::string> bound, tables;
    for (const std::string& p : widget_paths(row)) {
        for (const std::string& sequence : tk::call({"bind", p}).str_list())
            if (!own.count(sequence) || (p != text && sequence != "<Configure>")) bound.push_back(p + " " + sequence);
        const auto tags = tk::call({"bindtags", p}).str_list();
        if (std::find(tags.begin(), tags.end(), "PavoRoundedTable") != tags.end()) tables.push_back(p);
    }
    EXPECT_TRUE(bound.empty()) << testing::PrintToString(bound);
    ASSERT_FALSE(tables.empty()) << "the answer's tables are drawn";
    // The keys over the answer's text reach both ends.
    focus(text);
    press("ctrl+Home");
    EXPECT_TRUE(line_on_screen(app, text, kFirstLine)) << "Ctrl+Home: the first line";
    press("ctrl+End");
    EXPECT_TRUE(line_on_screen(app, text, kLastLine)) << "Ctrl+End: the last line";
    // Select-all and copy in a table give another program its cells.
    const std::string table = tables.back();
    focus(table);
    press("ctrl+a");
    press("ctrl+c");
    EXPECT_NE(pasted().find("名称"), std::string::npos);
}
