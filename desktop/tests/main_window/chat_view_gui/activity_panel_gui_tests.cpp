// The live panel of a running answer in the widget conversation view, on a
// real Tk under Xvfb, on a bare server and under openbox: a row whose text is
// longer than the column (a long command the agent runs) wraps inside the
// column, every word of it on the screen, at the window's usual size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using pavo_state::Message;
using namespace test_support::gui;

namespace {

class ActivityPanel : public testing_chat::ChatPageGui {
protected:
    void long_command_wraps_inside_the_column();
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
    app.conversation().view().message_changed(answer, pavo_runtime::MessageChange::stream);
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

} // namespace

TEST_F(ActivityPanel, ALongCommandWrapsInsideTheColumn) {
    long_command_wraps_inside_the_column();
}

TEST_F(ActivityPanelUnderOpenbox, ALongCommandWrapsInsideTheColumn) {
    long_command_wraps_inside_the_column();
}
