// The choices of the window's own message boxes and what the file chooser is
// asked for.
#include <gtest/gtest.h>

#include "pavo_app/main_window/message_box.h"
#include "pavo_base/text.h"
#include "platform_window/file_chooser.h"

namespace {

using tk::MessageButtons;

TEST(MessageBoxChoices, EachKindOffersItsChoicesFirstChoiceFirstAnEnterAnswerAndAWayOut) {
    struct Case {
        MessageButtons kind;
        std::vector<std::string> answers, texts;
        std::string enter, escape;
    };
    const Case cases[] = {
        {MessageButtons::Ok, {"ok"}, {"确定"}, "ok", "ok"},
        {MessageButtons::OkCancel, {"ok", "cancel"}, {"确定", "取消"}, "ok", "cancel"},
        {MessageButtons::YesNo, {"yes", "no"}, {"是", "否"}, "yes", "no"},
        {MessageButtons::YesNoDefaultNo, {"yes", "no"}, {"是", "否"}, "no", "no"},
        {MessageButtons::YesNoCancel, {"yes", "no", "cancel"}, {"是", "否", "取消"}, "yes", "cancel"},
        {MessageButtons::RetryCancel, {"retry", "cancel"}, {"重试", "取消"}, "retry", "cancel"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> answers, texts;
        for (const auto& b : pavo_app::main_window::message_box_buttons(c.kind)) {
            answers.push_back(b.answer);
            texts.push_back(b.text);
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(pavo_app::main_window::message_box_default_answer(c.kind), c.enter);
        EXPECT_EQ(pavo_app::main_window::message_box_escape_answer(c.kind), c.escape);
    }
}

// A width as a fixed-pitch font gives it: a wide (CJK) character takes two
// columns, any other one.
int columns(std::string_view line) {
    int n = 0;
    for (std::size_t pos = 0; pos < line.size();) n += pavo_base::decode_utf8(line, pos) >= 0x2E80 ? 2 : 1;
    return n;
}

// Chinese text breaks between any two characters, so a line before a run of
// Chinese is as full as the width allows; Latin words stay whole, closing
// punctuation stays with what it closes, the text's own breaks stay.
TEST(MessageBoxLines, BreakBetweenChineseCharactersAndKeepLatinWordsWhole) {
    struct Case {
        const char* text;
        int width;
        const char* lines;
    };
    const Case cases[] = {
        {"完全控制允许 Agent 在授权工作区内直接执行变更，不再逐项询问。", 24,
         "完全控制允许 Agent 在授\n权工作区内直接执行变更，\n不再逐项询问。"},
        {"对 Codex 而言，命令将在沙箱之外运行（danger-full-access），执行前", 20,
         "对 Codex 而言，命令\n将在沙箱之外运行\n（danger-full-access\n），执行前"},
        {"a short line", 40, "a short line"},
        {"two words here", 9, "two words\nhere"},
        {"第一段。\n\n第二段", 6, "第一\n段。\n\n第二段"},
        {"", 10, ""},
        {"averyveryverylongword", 8, "averyver\nyverylon\ngword"},
        {"看https://example.com/a/b", 12, "看\nhttps://exam\nple.com/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pavo_app::main_window::message_box_lines(c.text, c.width, columns), c.lines) << c.text;
}

TEST(FileChooserArguments, CarryTheModeTheParentTheStartAndEachFilter) {
    platform_window::ChooserRequest r;
    r.mode = platform_window::ChooserRequest::Mode::OpenMany;
    r.title = "添加文档、参考图片或参考视频";
    r.filters = {{"参考图片", {"*.jpg", "*.png"}}, {"所有文件", {"*.*"}}};
    EXPECT_EQ(platform_window::file_chooser_arguments(r, 0x2a),
              (std::vector<std::string>{"--mode", "open-multiple", "--parent", "42", "--title",
                                        "添加文档、参考图片或参考视频", "--filter", "参考图片\t*.jpg\t*.png",
                                        "--filter", "所有文件\t*.*"}));
    // A folder chooser takes no file filter; a save starts with its name.
    r.mode = platform_window::ChooserRequest::Mode::Folder;
    r.title.clear();
    r.folder = "/home/u/项目";
    EXPECT_EQ(platform_window::file_chooser_arguments(r, 0),
              (std::vector<std::string>{"--mode", "folder", "--folder", "/home/u/项目"}));
    r.mode = platform_window::ChooserRequest::Mode::Save;
    r.folder.clear();
    r.filters.clear();
    r.name = "报告.docx";
    EXPECT_EQ(platform_window::file_chooser_arguments(r, 7),
              (std::vector<std::string>{"--mode", "save", "--parent", "7", "--name", "报告.docx"}));
}

} // namespace
