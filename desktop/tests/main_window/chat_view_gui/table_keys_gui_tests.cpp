// A table of an answer in the widget conversation view keeps its own mouse
// and keys, on a real Tk under Xvfb, on a bare server and under openbox:
// Shift+wheel over a table wider than the column scrolls the table sideways
// (the page stays), and after a click or a double-click in a cell Ctrl+C,
// Ctrl+A and Escape act on the table while what the reader types reaches
// neither the table nor the composer; Page Up and End move the conversation.
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat_view_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_ui/markdown_message.h"
#include "tk/clipboard.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using namespace test_support::gui;
using pavo_ui::markdown_message::RoundedMarkdownTable;

namespace {

class TableKeys : public testing_chat::ChatPageGui {
protected:
    void the_tables_own_mouse_and_keys_are_the_tables();
};

class TableKeysUnderOpenbox : public test_support::UnderOpenbox<TableKeys> {};

// An answer taller than the conversation's view that ends with a 14-column
// table, wider than the conversation's column; its second body row holds
// "120" in the second column.
std::string wide_table_answer() {
    std::string before = "表格如下：\n\n";
    for (int paragraph = 1; paragraph <= 40; ++paragraph)
        before += fmt::format("第 {} 段：表格之前的说明文字。\n\n", paragraph);
    std::string header = "| 水果 | 数量 |", rule = "|---|---|";
    std::string rows[] = {"| 苹果 | 3 |", "| 西瓜 | 120 |", "| 梨 | 7 |"};
    for (int col = 3; col <= 14; ++col) {
        header += fmt::format(" 第{}列的较长标题 |", col);
        rule += "---|";
        for (std::string& row : rows) row += fmt::format(" 单元格内容{} |", col);
    }
    return before + header + "\n" + rule + "\n" + rows[0] + "\n" + rows[1] + "\n" + rows[2] + "\n\n完。";
}

// The table drawn in the answer under `row`.
std::shared_ptr<RoundedMarkdownTable> table_in(const std::string& row) {
    for (const std::string& w : widget_paths(row))
        if (auto table = std::dynamic_pointer_cast<RoundedMarkdownTable>(ctk::Widget::find(w))) return table;
    return nullptr;
}

double x_view_first(const std::string& canvas) {
    return tk::call({canvas, "xview"}).list().at(0).to_double();
}

void press(const std::string& keys) {
    xdotool({"key", keys});
}

// The screen point `dx` pixels into the first line of the cell showing `text`.
std::optional<std::pair<int, int>> cell_point(const RoundedMarkdownTable& table, const std::u32string& text, int dx) {
    const auto cell = std::find_if(table._cell_regions.begin(), table._cell_regions.end(),
                                   [&](const RoundedMarkdownTable::Region& r) { return r.text == text; });
    if (cell == table._cell_regions.end() || cell->lines.empty()) return std::nullopt;
    const RoundedMarkdownTable::Line& line = table._rendered_lines.at(cell->lines.front());
    const std::string& canvas = table.canvas;
    return std::pair{root_x(canvas) + line.x + dx - static_cast<int>(tk::call({canvas, "canvasx", 0}).to_double()),
                     root_y(canvas) + line.y + line.height / 2};
}

} // namespace

void TableKeys::the_tables_own_mouse_and_keys_are_the_tables() {
    seed_question("列一张表", wide_table_answer());
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    ChatPage& chat = app.chat_page();
    std::shared_ptr<RoundedMarkdownTable> table;
    ASSERT_TRUE(wait_until([&] { return (table = table_in(chat.row_path("a"))) != nullptr; }));
    const std::string canvas = table->canvas;
    ASSERT_TRUE(wait_until([&] { return tk::call({"winfo", "viewable", canvas}).to_bool(); }));
    tk::settle();
    ASSERT_GT(table->table_width, width(canvas)) << "the table is wider than its view";
    const std::string page = chat.messages_frame()->parent_canvas_path();
    const std::string composer = app.composer().input()->textbox_path();
    auto page_top = [&] { return tk::call({page, "yview"}).list().at(0).to_double(); };

    // Shift+wheel over the table scrolls it sideways; the page stays.
    move_to(canvas);
    const double page_before = page_top();
    ASSERT_EQ(x_view_first(canvas), 0.0);
    xdotool({"keydown", "shift"});
    for (int notch = 0; notch < 3; ++notch) xdotool({"click", "5"});
    xdotool({"keyup", "shift"});
    EXPECT_TRUE(wait_until([&] { return x_view_first(canvas) > 0.0; }, std::chrono::seconds(10)))
        << "Shift+wheel scrolled the table";
    EXPECT_EQ(page_top(), page_before) << "the page did not move";
    xdotool({"keydown", "shift"});
    for (int notch = 0; notch < 3; ++notch) xdotool({"click", "4"});
    xdotool({"keyup", "shift"});
    ASSERT_TRUE(wait_until([&] { return x_view_first(canvas) == 0.0; }, std::chrono::seconds(10))) << "and back";

    // A double-click on "120", the keyboard in the composer before.
    focus(composer);
    // On the middle of the cell's text "120".
    const auto point = cell_point(*table, U"120", 12);
    ASSERT_TRUE(point.has_value());
    const auto [x, y] = *point;
    tk::clipboard_set("剪贴板原来的内容");
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(wait_until([&] { return table->selected_text() == "120"; }, std::chrono::seconds(10)))
        << "selected: " << table->selected_text();
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == canvas; }))
        << "the table holds the keyboard (focus: " << tk::call({"focus"}).str() << ")";
    press("ctrl+c");
    EXPECT_TRUE(wait_until([&] { return tk::clipboard_get() == std::optional<std::string>("120"); }))
        << tk::clipboard_get().value_or("(none)");
    // What the reader types goes nowhere: not into the composer.
    press("z");
    press("q");
    press("Return");
    tk::settle();
    EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "") << "nothing typed into the composer";
    EXPECT_EQ(table->selected_text(), "120") << "typing changes no selection";
    // Ctrl+A takes the whole table, Escape clears it.
    press("ctrl+a");
    ASSERT_TRUE(wait_until([&] { return table->selected_text().starts_with("水果\t数量\t"); }))
        << table->selected_text();
    press("ctrl+c");
    EXPECT_TRUE(wait_until([&] {
        return tk::clipboard_get().value_or("").find("西瓜\t120\t单元格内容3") != std::string::npos;
    })) << tk::clipboard_get().value_or("(none)");
    press("Escape");
    ASSERT_TRUE(wait_until([&] { return table->selected_text().empty(); }));
    tk::clipboard_set("剪贴板原来的内容");
    press("ctrl+c");
    tk::settle();
    EXPECT_EQ(tk::clipboard_get(), std::optional<std::string>("剪贴板原来的内容")) << "nothing left to copy";

    // A single click in a cell keeps the keyboard with the table too.
    focus(composer);
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == canvas; }))
        << "focus: " << tk::call({"focus"}).str();
    press("z");
    tk::settle();
    EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "");
    save_screenshot("table_keys.png");
    // The keys that move through the conversation move it from the table:
    // Page Up goes back through the answer, End comes back to its end.
    const double at_end = page_top();
    press("Prior");
    EXPECT_TRUE(wait_until([&] { return page_top() < at_end; })) << "Page Up from the table moved the page";
    press("End");
    EXPECT_TRUE(wait_until([&] { return page_top() >= at_end - 1e-9; })) << "End from the table came back to the end";
    app.destroy();
}

TEST_F(TableKeys, AWideTablesShiftWheelAndKeysAreItsOwnAfterAClickInACell) {
    the_tables_own_mouse_and_keys_are_the_tables();
}

TEST_F(TableKeysUnderOpenbox, AWideTablesShiftWheelAndKeysAreItsOwnAfterAClickInACell) {
    the_tables_own_mouse_and_keys_are_the_tables();
}

// An underscore inside a word is the text's own: the cell shows "apple_1",
// and Ctrl+A then Ctrl+C copies it so; one that marks (at a word's edge) goes.
TEST_F(TableKeys, AnUnderscoreInsideAWordIsShownAndCopiedAsWritten) {
    seed_question("列一张表", "| 名称 | 数量 |\n|---|---|\n| apple_1 | 10 |\n| _斜体_ | 2 |\n\n完。");
    test_support::ShownWindow on_screen(options(), with_extensions);
    App& app = on_screen.app;
    std::shared_ptr<RoundedMarkdownTable> table;
    ASSERT_TRUE(wait_until([&] { return (table = table_in(app.chat_page().row_path("a"))) != nullptr; }));
    const std::string canvas = table->canvas;
    ASSERT_TRUE(wait_until([&] { return tk::call({"winfo", "viewable", canvas}).to_bool(); }));
    tk::settle();
    std::vector<std::u32string> shown;
    for (const RoundedMarkdownTable::Region& r : table->_cell_regions) shown.push_back(r.text);
    EXPECT_EQ(shown, (std::vector<std::u32string>{U"名称", U"数量", U"apple_1", U"10", U"斜体", U"2"}));
    const auto point = cell_point(*table, U"10", 6);
    ASSERT_TRUE(point.has_value());
    const auto [x, y] = *point;
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == canvas; }))
        << "focus: " << tk::call({"focus"}).str();
    tk::clipboard_set("剪贴板原来的内容");
    press("ctrl+a");
    ASSERT_TRUE(wait_until([&] { return table->selected_text().starts_with("名称\t数量"); })) << table->selected_text();
    press("ctrl+c");
    std::string copied;
    EXPECT_TRUE(wait_until([&] {
        return (copied = tk::clipboard_get().value_or("")).find("apple_1\t10") != std::string::npos;
    })) << copied;
    EXPECT_NE(copied.find("斜体\t2"), std::string::npos) << copied;
    app.destroy();
}
