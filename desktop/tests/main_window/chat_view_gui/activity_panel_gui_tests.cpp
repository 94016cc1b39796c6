// The live panel of a running answer in the widget conversation view, on a
// real Tk under Xvfb, on a bare server and under openbox: a row whose text is
// longer than the column (a long command the agent runs) wraps inside the
// column, every word of it on the screen, at the window's usual size; and
// the rows stand on the screen in every picture while they change.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chat_view_fixture.h"
#include "screen_reader.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_base::Dict;
using pavo_base::List;
using pavo_state::Message;
using namespace test_support::gui;

namespace {

class ActivityPanel : public testing_chat::ChatPageGui {
protected:
    void long_command_wraps_inside_the_column();
    void rows_stay_on_the_screen_while_they_change();
};

class ActivityPanelUnderOpenbox : public test_support::UnderOpenbox<ActivityPanel> {};

// The Tk labels under `widget` whose text holds `part`.
void labels_with(const std::string& widget, const std::string& part, std::vector<std::string>& found) {
    for (const std::string& child : tk::call({"winfo", "children", widget}).str_list()) {
        if (tk::call({"winfo", "class", child}).str() == "Label" &&
            tk::call({child, "cget", "-text"}).str().find(part) != std::string::npos)
            found.push_back(child);
        labels_with(child, part, found);
    }
}

long right_edge(const std::string& widget, const char* size) {
    return tk::call({"winfo", "rootx", widget}).to_int() + tk::call({"winfo", size, widget}).to_int();
}

void ActivityPanel::long_command_wraps_inside_the_column() {
    seed_question("把这些文件都列出来");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    pavo_state::MessageRef answer = start_answer(app);
    std::string command = "ls -la";
    for (int i = 0; i < 40; ++i) command += " folder_" + std::to_string(i);
    answer.set_rows(
        &Message::codex_events,
        List{Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", command}, {"status", "inProgress"}}});
    app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
    const std::string row = app.chat_page().row_path("a");
    ASSERT_FALSE(row.empty());
    std::vector<std::string> labels;
    ASSERT_TRUE(wait_until([&] {
        labels.clear();
        labels_with(row, "正在运行命令：ls -la", labels);
        return labels.size() == 1;
    }));
    const std::string label = labels.front();
    const std::string canvas = app.chat_page().messages_frame()->parent_canvas_path();
    const long column_right = right_edge(canvas, "width");
    // The row's own box: the text draws no further than it.
    const std::string box = tk::call({"winfo", "parent", label}).str();
    ASSERT_LT(right_edge(box, "width"), column_right + 1) << "the row itself stands inside the column";
    ASSERT_TRUE(wait_until([&] { return right_edge(label, "reqwidth") <= right_edge(box, "width"); }))
        << "the text runs " << right_edge(label, "reqwidth") - right_edge(box, "width")
        << " px past its row, cut at the column's edge; wraplength " << tk::call({label, "cget", "-wraplength"}).str();
    EXPECT_LE(right_edge(label, "reqwidth"), column_right);
    const long line = tk::call({"font", "metrics", tk::call({label, "cget", "-font"}).str(), "-linespace"}).to_int();
    EXPECT_GE(tk::call({"winfo", "reqheight", label}).to_int(), 2 * line) << "the long command wraps";
    EXPECT_EQ(tk::call({label, "cget", "-text"}).str(), "正在运行命令：" + command) << "all of it is shown";
    save_screenshot("activity_panel_long_command.png");
    app.destroy();
}

// The agent's activity as it goes on: a command it runs, the file it
// changes (`step` names which), and its thinking, all under way.
pavo_base::List activity(int step) {
    return List{Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", "inProgress"}},
                Dict{{"id", "f1"},
                     {"type", "fileChange"},
                     {"text", "正在修改 文件_" + std::to_string(step) + ".txt"},
                     {"status", "inProgress"}},
                Dict{{"id", "r1"}, {"type", "reasoning"}, {"text", "正在思考"}, {"status", "inProgress"}}};
}

// The panel's rows change 40 times (a new file each time) while pictures of
// the panel are taken one after the other from a thread of the test's own,
// as a screen grab takes them: every picture holds the rows' text.
void ActivityPanel::rows_stay_on_the_screen_while_they_change() {
    seed_question("把这些文件都改一下");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    pavo_state::MessageRef answer = start_answer(app);
    answer.set_rows(&Message::codex_events, activity(0));
    ASSERT_TRUE(stream_until_drawn(app, answer));
    const std::string row = app.chat_page().row_path("a");
    std::vector<std::string> labels;
    ASSERT_TRUE(wait_until([&] {
        labels.clear();
        labels_with(row, "正在修改 文件_0.txt", labels);
        return labels.size() == 1;
    }));
    // The panel: the nearest frame around the file's row that holds the
    // other two rows too.
    std::string panel = labels.front();
    for (std::vector<std::string> others; others.size() < 2;) {
        panel = tk::call({"winfo", "parent", panel}).str();
        others.clear();
        labels_with(panel, "正在运行命令：ls", others);
        labels_with(panel, "正在思考", others);
    }
    tk::settle();
    testing_chat::ScreenReader screen(display());
    ASSERT_TRUE(screen.open());
    const XRectangle area = testing_chat::ScreenReader::area_of(panel);
    const int settled = screen.read(area).light;
    ASSERT_GT(settled, 450) << "the three rows' text on the screen";
    std::atomic<int> pictures{0}, least{-1};
    std::jthread grab([&](const std::stop_token& stop) {
        testing_chat::ScreenReader reader(display());
        if (!reader.open()) return;
        while (!stop.stop_requested())
            if (const int light = reader.read(area).light; light >= 0) {
                ++pictures;
                if (least < 0 || light < least) least = light;
            }
    });
    ASSERT_TRUE(wait_until([&] { return pictures > 3; }));
    for (int step = 1; step <= 40; ++step) {
        answer.set_rows(&Message::codex_events, activity(step));
        ASSERT_TRUE(stream_until_drawn(app, answer));
    }
    labels.clear();
    labels_with(row, "正在修改 文件_40.txt", labels);
    EXPECT_EQ(labels.size(), 1u) << "the last change is drawn";
    tk::settle();
    const int taken = pictures;
    ASSERT_TRUE(wait_until([&] { return pictures > taken + 3; }));
    grab.request_stop();
    grab.join();
    // A row's text is some hundred light pixels: a picture with less
    // than half of the rows' light showed the panel without rows.
    EXPECT_GT(least.load(), settled / 2) << "of " << pictures << " pictures the emptiest held " << least
                                         << " light pixels where the rows hold " << settled;
    app.destroy();
}

} // namespace

TEST_F(ActivityPanel, TheRowsStayOnTheScreenWhileTheyChange) {
    rows_stay_on_the_screen_while_they_change();
}

TEST_F(ActivityPanelUnderOpenbox, TheRowsStayOnTheScreenWhileTheyChange) {
    rows_stay_on_the_screen_while_they_change();
}

TEST_F(ActivityPanel, ALongCommandWrapsInsideTheColumn) {
    long_command_wraps_inside_the_column();
}

TEST_F(ActivityPanelUnderOpenbox, ALongCommandWrapsInsideTheColumn) {
    long_command_wraps_inside_the_column();
}
