// A long Codex answer of sections (a heading, a paragraph, a list, a table
// and a code block each) streamed fast into the widget conversation view, on
// a real Tk under Xvfb, on a bare server and under openbox, the screen read
// all the while from a thread of the test's own as a screen grab reads it:
// once the answer fills the column every picture shows its blocks (no band
// taller than the layout's gaps where a block stands undrawn), none of them
// twice or over the code (doubled_blocks.h), through a jump to its end while
// it runs and through its finish, every code strip and table where its text
// places it then; and a reader who went back from the end of the running answer
// stays where they are while it grows, until they come back to the end.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat_view_fixture.h"
#include "doubled_blocks.h"
#include "pavo_app/main_window/app.h"
#include "screen_reader.h"
#include "tests/support/long_answers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_state::Message;
using pavo_state::MessageRef;
using namespace test_support::gui;
using test_support::long_answers::kLastLine;
using test_support::long_answers::line_on_screen;
using test_support::long_answers::sections_answer;
using testing_chat::Bands;
using testing_chat::kWidestLayoutGap;
using testing_chat::ScreenReader;

namespace {

class StreamedBlocks : public testing_chat::ChatPageGui {
protected:
    void every_block_stays_drawn();
    void a_reader_who_left_the_end_stays_there();
    // The agent's message grows from `from` to `to` bytes of `full` in
    // `pieces` pieces 9 ms apart, the window running meanwhile; `after_each`
    // runs once a piece's time is over.
    static void stream_part(
        App& app, MessageRef& answer, const std::string& full, std::size_t from, std::size_t to, std::size_t pieces,
        const std::function<void()>& after_each = [] {}) {
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t piece = 1; piece <= pieces; ++piece) {
            std::size_t cut = from + (to - from) * piece / pieces;
            while (cut < full.size() && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) ++cut;
            write_agent_message(answer, full.substr(0, cut), "inProgress");
            app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
            for (const auto due = began + std::chrono::milliseconds(9 * piece); std::chrono::steady_clock::now() < due;)
                tk::pump(1);
            after_each();
        }
    }
};

class StreamedBlocksUnderOpenbox : public test_support::UnderOpenbox<StreamedBlocks> {};

// The pictures of a part of the screen, read 40 times a second or as fast
// as the machine lets, from the answer's first filling of it on.
class BandRecorder {
public:
    BandRecorder(const std::string& display, XRectangle area, unsigned long background)
        : thread_([this, display, area, background] { run(display, area, background); }) {}
    ~BandRecorder() { stop(); }
    BandRecorder(const BandRecorder&) = delete;
    BandRecorder& operator=(const BandRecorder&) = delete;
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool watching() const { return watching_; }
    int judged() const { return judged_; }
    // The pictures with a band taller than the layout's gaps, by their time
    // since the answer filled the column.
    std::vector<std::string> missing() const {
        std::lock_guard lock(mutex_);
        return missing_;
    }
    // The pictures with a block drawn twice or over the code, by their time
    // since the answer filled the column.
    std::vector<std::string> doubled() const {
        std::lock_guard lock(mutex_);
        return doubled_;
    }

private:
    void run(const std::string& display, XRectangle area, unsigned long background) {
        ScreenReader screen(display);
        if (!screen.open()) return;
        watching_ = true;
        std::chrono::steady_clock::time_point filled_at{};
        auto next = std::chrono::steady_clock::now();
        while (!done_) {
            const Bands now = screen.bands(area, background);
            if (now.widest_gap >= 0) {
                if (filled_at == std::chrono::steady_clock::time_point{} && now.filled)
                    filled_at = std::chrono::steady_clock::now();
                if (filled_at != std::chrono::steady_clock::time_point{}) {
                    ++judged_;
                    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - filled_at)
                                           .count();
                    const std::optional<std::string> wrong = doubled_blocks::judge(screen.pixels(area), area.width);
                    std::lock_guard lock(mutex_);
                    if (now.widest_gap > kWidestLayoutGap)
                        missing_.push_back(fmt::format("{} px at {} ms", now.widest_gap, since));
                    if (wrong) doubled_.push_back(fmt::format("{} at {} ms", *wrong, since));
                }
            }
            next += std::chrono::milliseconds(25);
            std::this_thread::sleep_until(next);
            if (std::chrono::steady_clock::now() > next) next = std::chrono::steady_clock::now();
        }
    }

    std::atomic<bool> done_{false}, watching_{false};
    std::atomic<int> judged_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> missing_, doubled_;
    std::thread thread_;
};

// The page's part of the screen below the question, as wide as the answer's
// column, and the page's own colour there.
XRectangle answer_column(ChatPage& chat) {
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    XRectangle area = ScreenReader::area_of(canvas);
    const std::string row = chat.row_path(chat.drawn_keys().back());
    const int below_question = root_y(row) - area.y;
    area.y = static_cast<short>(area.y + below_question);
    area.height = static_cast<unsigned short>(area.height - below_question);
    return area;
}

// The windows placed in the answers' texts under `top` (code strips,
// tables) that stand off the place their text gives them, once the window's
// pending drawing is done: "path at y, its place y'".
std::vector<std::string> misplaced_windows(const std::string& top) {
    tk::call({"update", "idletasks"});
    std::vector<std::string> out;
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
        const std::string w = todo.back();
        todo.pop_back();
        for (const std::string& child : tk::call({"winfo", "children", w}).str_list()) todo.push_back(child);
        if (tk::call({"winfo", "class", w}).str() != "Text" || !tk::call({"winfo", "ismapped", w}).to_bool()) continue;
        const long text_y = tk::call({"winfo", "rooty", w}).to_int();
        for (const std::string& window : tk::call({w, "window", "names"}).str_list()) {
            if (!tk::call({"winfo", "ismapped", window}).to_bool()) continue;
            const auto box = tk::call({w, "bbox", window}).str_list();
            const long y = tk::call({"winfo", "rooty", window}).to_int() - text_y;
            if (box.size() == 4 && std::abs(y - std::stol(box[1])) <= 1) continue;
            out.push_back(fmt::format("{} at {}, its place {}", window, y, box.size() == 4 ? box[1] : "out of view"));
        }
    }
    return out;
}

} // namespace

void StreamedBlocks::every_block_stays_drawn() {
    seed_question("写一份长的说明");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    MessageRef answer = start_answer(app);
    const XRectangle column = answer_column(chat);
    unsigned long background = 0;
    {
        ScreenReader screen(display());
        ASSERT_TRUE(screen.open());
        tk::call({"update", "idletasks"});
        background = screen.pixel(column.x + 2, column.y + column.height - 3);
    }
    BandRecorder recorder(display(), column, background);
    ASSERT_TRUE(wait_until([&] { return recorder.watching(); }));
    const std::string full = sections_answer(std::size_t{1} << 20);
    // Halfway, the reader goes to the end of what is drawn (End), as the
    // answer keeps growing below it; the answer growing left the page where
    // the send put it, at its start.
    stream_part(app, answer, full, 0, full.size() / 2, 200);
    focus(chat.message_end_text_path("a"));
    xdotool({"key", "End"});
    stream_part(app, answer, full, full.size() / 2, full.size() - 1, 200);
    // The agent's last words, then the turn's end: the message's own text,
    // drawn again where the reader reads.
    write_agent_message(answer, full, "completed");
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
    answer.set(&Message::content, full);
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    tk::pump(1500); // its fit and the page's settling
    recorder.stop();
    // End: the answer's last line.
    focus(chat.message_end_text_path("a"));
    xdotool({"key", "End"});
    EXPECT_TRUE(wait_until([&] { return line_on_screen(app, chat.message_end_text_path("a"), kLastLine); }))
        << "End: the answer's last line on the screen";
    save_screenshot("streamed_blocks_end.png");
    // Every code strip and table stands where the text keeps its place, once
    // the move has settled.
    tk::pump(300);
    const std::vector<std::string> misplaced = misplaced_windows(chat.messages_frame()->path());
    EXPECT_TRUE(misplaced.empty()) << fmt::format("{}", fmt::join(misplaced, "; "));
    EXPECT_GT(recorder.judged(), 0) << "pictures of the column filled by the answer";
    const std::vector<std::string> missing = recorder.missing();
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << recorder.judged()
                                 << " pictures with a band where a block stands undrawn: "
                                 << fmt::format("{}", fmt::join(missing, "; "));
    const std::vector<std::string> doubled = recorder.doubled();
    EXPECT_TRUE(doubled.empty()) << doubled.size() << " of " << recorder.judged()
                                 << " pictures with a block drawn twice or over the code: "
                                 << fmt::format("{}", fmt::join(doubled, "; "));
    app.destroy();
}

TEST_F(StreamedBlocks, EveryBlockOfALongStreamedAnswerStaysDrawnInEveryPicture) {
    every_block_stays_drawn();
}

TEST_F(StreamedBlocksUnderOpenbox, EveryBlockOfALongStreamedAnswerStaysDrawnInEveryPicture) {
    every_block_stays_drawn();
}

namespace {

// The line of the Tk text `text` drawn at the screen's height `y`.
std::string line_at(const std::string& text, int y) {
    const std::string at = tk::call({text, "index", fmt::format("@4,{}", y - root_y(text))}).str();
    return tk::call({text, "get", at + " linestart", at + " lineend"}).str();
}

} // namespace

void StreamedBlocks::a_reader_who_left_the_end_stays_there() {
    seed_question("写一份长的说明");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    MessageRef answer = start_answer(app);
    const std::string full = sections_answer(std::size_t{3} << 19);
    // Far past what the view shows whole: its head, the note, its end.
    stream_part(app, answer, full, 0, full.size() / 2, 150);
    std::string box;
    // A piece that came inside the redraw interval is drawn by the next change
    // after it, as the agent's next update would bring.
    ASSERT_TRUE(wait_until([&] {
        app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
        box = chat.message_end_text_path("a");
        return box != chat.message_text_path("a") &&
               !tk::call({box, "search", "--", "节", "end - 3 lines", "end"}).str().empty();
    }));
    // The answer growing left the page where the send put it: the reader
    // goes to its end first.
    focus(box);
    xdotool({"key", "End"});
    tk::settle();
    // A click in the answer's end, then Page Up: the reader goes back.
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const int top = std::max(root_y(box), root_y(canvas));
    const int bottom = std::min(root_y(box) + height(box), root_y(canvas) + height(canvas));
    ASSERT_GT(bottom - top, 100);
    // (The place is given from the box's centre, far below the page's view.)
    click(box, 40 - width(box) / 2, (top + bottom) / 2 - (root_y(box) + height(box) / 2));
    // The text takes the keyboard, a table where the press fell on one, or
    // the page where it fell on a code header: each moves the conversation.
    ASSERT_TRUE(wait_until([&] {
        const std::string holder = tk::call({"focus"}).str();
        return holder == box || holder == canvas ||
               (holder.starts_with(box.substr(0, box.rfind('.')) + ".") && holder.ends_with(".canvas"));
    })) << "the keyboard in the answer, not "
        << tk::call({"focus"}).str();
    const std::string before = tk::call({box, "index", "@0,0"}).str();
    xdotool({"key", "Prior"});
    ASSERT_TRUE(wait_until([&] { return tk::call({box, "index", "@0,0"}).str() != before; })) << "Page Up moved";
    tk::settle();
    // The line of text the reader sees nearest the middle of the page (the
    // middle may fall on a table or a code strip, whose line holds no text).
    const int view_top = std::max(root_y(box), root_y(canvas));
    const int view_bottom = std::min(root_y(box) + height(box), root_y(canvas) + height(canvas));
    const int middle = (view_top + view_bottom) / 2;
    int y = middle;
    std::string read;
    for (int step = 0; read.size() < 12 && step < (view_bottom - view_top) / 4; ++step) {
        y = middle + (step % 2 == 0 ? 4 * (step / 2) : -4 * (step / 2 + 1));
        if (y > view_top && y < view_bottom) read = line_at(box, y);
    }
    ASSERT_GE(read.size(), 12u) << "a line of text on the page";
    // The answer goes on growing: what the reader reads stays in place.
    int looks = 0, moved = 0;
    stream_part(app, answer, full, full.size() / 2, full.size() - 1, 120, [&] {
        ++looks;
        if (chat.message_end_text_path("a") != box || line_at(box, y) != read) ++moved;
    });
    EXPECT_EQ(moved, 0) << "of " << looks << " looks, the line the reader read left its place";
    // End: back to the end, which has gone on meanwhile.
    xdotool({"key", "End"});
    EXPECT_TRUE(wait_until([&] { return line_on_screen(app, chat.message_end_text_path("a"), kLastLine); }))
        << "End shows the newest text";
    save_screenshot("streamed_reader_end.png");
    write_agent_message(answer, full, "completed");
    answer.set(&Message::content, full);
    answer.set(&Message::_running, false);
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::content);
    EXPECT_TRUE(wait_until([&] { return line_on_screen(app, chat.message_end_text_path("a"), kLastLine); }));
    app.destroy();
}

TEST_F(StreamedBlocks, AReaderWhoLeftTheEndOfARunningAnswerStaysWhereTheyAreUntilTheyComeBack) {
    a_reader_who_left_the_end_stays_there();
}

TEST_F(StreamedBlocksUnderOpenbox, AReaderWhoLeftTheEndOfARunningAnswerStaysWhereTheyAreUntilTheyComeBack) {
    a_reader_who_left_the_end_stays_there();
}
