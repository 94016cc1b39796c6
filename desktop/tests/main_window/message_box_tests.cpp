// The choices of the window's own message boxes and what the file chooser is
// asked for.
#include <gtest/gtest.h>

#include "pavo_app/main_window/message_box.h"
#include "platform_window/file_chooser.h"

namespace {

using tk::MessageButtons;

TEST(MessageBoxChoices, EachKindOffersItsChoicesFirstChoiceFirstAndAWayOut) {
    struct Case {
        MessageButtons kind;
        std::vector<std::string> answers, texts;
        std::string escape;
    };
    const Case cases[] = {
        {MessageButtons::Ok, {"ok"}, {"确定"}, "ok"},
        {MessageButtons::OkCancel, {"ok", "cancel"}, {"确定", "取消"}, "cancel"},
        {MessageButtons::YesNo, {"yes", "no"}, {"是", "否"}, "no"},
        {MessageButtons::YesNoCancel, {"yes", "no", "cancel"}, {"是", "否", "取消"}, "cancel"},
        {MessageButtons::RetryCancel, {"retry", "cancel"}, {"重试", "取消"}, "cancel"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> answers, texts;
        for (const auto& b : pavo_app::message_box_buttons(c.kind)) {
            answers.push_back(b.answer);
            texts.push_back(b.text);
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(pavo_app::message_box_escape_answer(c.kind), c.escape);
    }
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
