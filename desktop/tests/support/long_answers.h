// Long Markdown answers for the widget conversation view's window tests and
// benchmarks, and whether a line of one stands on the screen.
#pragma once

#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "pavo_app/main_window/app.h"
#include "tests/support/gui_driver.h"
#include "tk/tk.h"

namespace test_support::long_answers {

inline constexpr const char* kFirstLine = "Section 0 FIRST";
inline constexpr const char* kLastLine = "END-OF-ANSWER";

// A Markdown answer of about `bytes`: sections of headings, paragraphs with
// inline code and lists, its first heading and its last line marked.
inline std::string long_answer(std::size_t bytes) {
    std::string out = fmt::format("## 第 0 节 {}\n\n", kFirstLine);
    for (int section = 1; out.size() < bytes; ++section) {
        for (int p = 0; p < 3; ++p)
            out += fmt::format("这是第 {} 节的第 {} 段，有一些 **加粗** 的字和 `code` 以及普通的文字 plain words "
                               "to fill the line and wrap it once or twice in the view.\n\n",
                               section, p);
        out += "- 列表一\n- 列表二\n- list three\n\n";
        out += fmt::format("## 第 {} 节 Section {}\n\n", section, section);
    }
    return out + fmt::format("最后一行 {}\n", kLastLine);
}

// A Markdown answer of about `bytes` of sections as a model writes them: a
// heading, a paragraph with inline code, a list, a two-row table and a code
// block each, its last line marked.
inline std::string sections_answer(std::size_t bytes) {
    std::string out;
    for (int n = 1; out.size() < bytes; ++n)
        out += fmt::format("## 第 {0} 节\n\n这是第 {0} 节的 **粗体** 文字，带有 `code_span()`，后面还有一句说明。\n\n"
                           "- 列表第一项\n- 列表第二项，稍长一些的文字\n\n| 名称 | 数值 |\n|---|---|\n| 甲 | {0} |\n"
                           "| 乙 | {1} |\n\n```python\ndef section_{0}(x):\n    return x + {0}\n```\n\n",
                           n, 2 * n);
    return out + fmt::format("最后一行 {}\n", kLastLine);
}

// An answer with a picture of about `bytes` of Base64 inside its data:
// address between two lines of text, its last line marked.
inline std::string inline_picture_answer(std::size_t bytes) {
    std::string payload;
    while (payload.size() < bytes)
        payload += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9aw";
    return "这是图片：\n\n![大图](data:image/png;base64," + payload + ")\n\n最后一行 " + std::string(kLastLine) + "\n";
}

// Whether the line holding `mark` in the Tk text `text` is on the screen:
// whole inside the text's window and inside the chat page's view.
inline bool line_on_screen(pavo_app::main_window::App& app, const std::string& text, const std::string& mark) {
    if (text.empty() || !tk::call({"winfo", "exists", text}).to_bool()) return false;
    // The marks stand in the first and the last lines: only there is searched
    // (a search of the whole text at each look costs more than the drawing).
    const bool first = mark == std::string(kFirstLine);
    const std::string at =
        tk::call({text, "search", "--", mark, first ? "1.0" : "end - 3 lines", first ? "4.0" : "end"}).str();
    if (at.empty()) return false;
    auto box = tk::call({text, "bbox", at}).list();
    if (box.size() != 4) return false;
    // Drawn whole inside its text: a line scrolled part-way out shows only a
    // strip of itself.
    if (box[1].to_int() < 0 || box[1].to_int() + box[3].to_int() > gui::height(text)) return false;
    const std::string canvas = app.chat_page().messages_frame()->parent_canvas_path();
    const long y = gui::root_y(text) + box[1].to_int();
    return y >= gui::root_y(canvas) && y + box[3].to_int() <= gui::root_y(canvas) + gui::height(canvas);
}

// Whether the page's view shows none of the drawn messages: no row reaches
// into it, or only rows whose texts show no line where they are in view.
inline bool column_blank(pavo_app::main_window::App& app) {
    pavo_app::chat_page::ChatPage& chat = app.chat_page();
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    const long top = gui::root_y(canvas), bottom = top + gui::height(canvas);
    for (const std::string& key : chat.drawn_keys()) {
        const std::string row = chat.row_path(key);
        const long y = gui::root_y(row);
        if (y >= bottom || y + gui::height(row) <= top) continue;
        const std::string text = chat.message_text_path(key);
        if (text.empty()) return false;
        const long ty = gui::root_y(text), tb = ty + gui::height(text);
        // Outside its text the row shows its bubble, time or buttons.
        if (ty > top || tb < bottom) return false;
        // The text fills the view: a line of it at the view's middle.
        const long middle = (top + bottom) / 2 - ty;
        if (!tk::call({text, "dlineinfo", "@0," + std::to_string(middle)}).list().empty()) return false;
    }
    return true;
}

} // namespace test_support::long_answers
