/*
 * Shows a failed start in a bare root window, and turns the exception behind such a failure into
 * Chinese words. The two public functions do not call each other: start_failure_words makes the
 * text and show_start_notice displays whatever text it gets. The notice uses the root window "."
 * itself, so destroying "." both closes it and ends the wait that keeps the call from returning.
 */
#include "pavo_app/main_window/start_notice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "ctk/ctk.h"
#include "pavo_app/dialog/palette.h"
#include "pavo_app/main_window/message_box.h"
#include "pavo_base/errors.h"
#include "pavo_base/file_error.h"
#include "pavo_data/disk_space.h"
#include "tk/commands.h"
#include "tk/fonts.h"
#include "tk/tk.h"
#include "tk/ui.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::main_window {

using dialog::C;

namespace {

// Needs a live interpreter, and blocks in tkwait until "." is destroyed.
void build_notice(const std::string& message) {
    // Appearance, theme and font family are set before the first widget, so that the widgets are
    // created with them.
    ctk::set_appearance_mode("dark");
    ctk::set_default_color_theme("blue");
    ctk::set_theme_font_family(std::string(palette::FONT));
    tk::call({"wm", "title", ".", std::string(kStartNoticeTitle)});
    tk::call({".", "configure", "-background", C(dialog::PANEL)});
    tk::call({"wm", "resizable", ".", 0, 0});
    auto body = ctk::CTkFrame::create(".", {{"fg_color", C(dialog::PANEL)}, {"corner_radius", 0}});
    body->pack({{"fill", "both"}, {"expand", 1}});
    auto badge = ctk::CTkLabel::create(*body, {{"text", "×"},
                                               {"width", 34},
                                               {"height", 34},
                                               {"corner_radius", 17},
                                               {"fg_color", C(dialog::RED)},
                                               {"text_color", C(dialog::PANEL)},
                                               {"font", palette::font(16, "bold")}});
    // Sticking to the north keeps the badge beside the first line when the message wraps onto
    // several.
    badge->grid({{"row", 0}, {"column", 0}, {"sticky", "n"}, {"padx", ctk::Pad{24, 14}}, {"pady", ctk::Pad{22, 0}}});
    constexpr int kTextWidth = 380;
    const ctk::Font text_font = palette::font(12);
    const std::string tk_font = ctk::tk_font(text_font);
    // The limit has to be in real pixels, because the lines are measured in pixels: at a scaling
    // of 1.5 it is 570 - 1 = 569. The lower bound of 1 keeps it positive.
    const int width_px = std::max(1, static_cast<int>(kTextWidth * ctk::widget_scaling()) - 1);
    const std::string lines = message_box_lines(
        message, width_px, [&tk_font](std::string_view line) { return tk::font_measure(tk_font, std::string(line)); });
    auto text = ctk::CTkLabel::create(
        *body,
        {{"text", lines}, {"font", text_font}, {"text_color", C(dialog::TEXT)}, {"justify", "left"}, {"anchor", "w"}});
    text->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", ctk::Pad{0, 24}}, {"pady", ctk::Pad{22, 0}}});
    auto ok = ctk::CTkButton::create(*body, {{"text", "确定"},
                                             {"width", 84},
                                             {"height", 32},
                                             {"corner_radius", 10},
                                             {"font", palette::font(12, "bold")},
                                             {"fg_color", C(dialog::ACCENT)},
                                             {"hover_color", C(dialog::ACCENT_HOVER)},
                                             {"text_color", C(dialog::PANEL)},
                                             {"command", ctk::Command([] {
                                                  tk::try_call({"destroy", "."});
                                              })}});
    ok->grid({{"row", 1}, {"column", 0}, {"columnspan", 2}, {"sticky", "e"}, {"padx", 24}, {"pady", ctk::Pad{18, 20}}});
    // Bound on the toplevel, the keys work whichever widget inside has the focus. The keypad's
    // Enter is a keysym of its own, so Return does not cover it.
    for (const char* key : {"<Return>", "<KP_Enter>", "<Escape>"})
        tk::bind(".", key, [](const tk::Event&) { tk::try_call({"destroy", "."}); });
    // In the middle of the screen, as tall as the text needs.
    tk::call({"update", "idletasks"});
    // The requested size is current only after the idle tasks have run the grid and pack layout.
    const long long width = tk::call({"winfo", "reqwidth", "."}).to_int();
    const long long height = tk::call({"winfo", "reqheight", "."}).to_int();
    // A 500 pixel wide window on a 1920 pixel screen starts at 710. A window larger than the
    // screen would give a negative offset, so 0 keeps its top left corner visible.
    const long long x = std::max(0LL, (tk::call({"winfo", "screenwidth", "."}).to_int() - width) / 2);
    const long long y = std::max(0LL, (tk::call({"winfo", "screenheight", "."}).to_int() - height) / 2);
    // Only a position is given, so the window keeps the size its content asks for.
    tk::call({"wm", "geometry", ".", "+" + std::to_string(x) + "+" + std::to_string(y)});
    tk::try_call({"focus", "-force", "."});
    // The widgets live with their Tk windows until the window is closed.
    tk::call({"tkwait", "window", "."});
}

} // namespace

// Goes from the most specific source to the least: the file layer's text, plain what() when no
// path is known, a full disk, known error codes, then the code's name.
std::string start_failure_words(const std::exception& error) {
    // The file layer's own words already name the file and say what is wrong.
    if (const auto* layer = dynamic_cast<const pavo_base::FileError*>(&error))
        return "Pavo 无法启动：" + std::string(layer->what());
    const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
    if (!file || file->path1().empty()) return "Pavo 无法启动：" + std::string(error.what());
    // Asked before the switch, which has no case for ENOSPC and would end in the general words.
    if (pavo_data::disk_full(error)) return "Pavo 无法启动：" + pavo_data::full_disk_words(file->path1());
    const std::string name = "“" + file->path1().string() + "”";
    switch (file->code().value()) {
        case EROFS: return "Pavo 无法启动：" + name + " 所在的磁盘是只读的。请把这块磁盘重新挂载为可写后再启动 Pavo。";
        case EACCES:
        case EPERM: return "Pavo 无法启动：没有权限使用 " + name + "。请把它交还给当前用户后再启动 Pavo。";
        case ENOTDIR:
        case EEXIST:
            // The path itself is tried first, then its parent, and the first that is a link gets
            // named. is_symlink does not follow the link, so one with a missing target is found
            // too; with `ec` a failed check counts as no link instead of throwing.
            for (const std::filesystem::path& at : {file->path1(), file->path1().parent_path()})
                if (std::error_code ec; std::filesystem::is_symlink(at, ec))
                    return "Pavo 无法启动：“" + at.string() + "”" +
                           " 是一个符号链接，它指向的位置不存在或不是文件夹。请删除或修正这个链接后再启动 Pavo。";
            return "Pavo 无法启动：" + name +
                   " 的位置上（或它的上一级）有一个文件，而 Pavo 要在那里建立文件夹。请移走它后再启动 Pavo。";
        case ELOOP: return "Pavo 无法启动：" + name + " 经过一个循环的符号链接。请删除或修正这个链接后再启动 Pavo。";
        default: break;
    }
    // Gives the symbolic name, such as "EIO", or null for a number glibc does not know; the error
    // code's own message then takes its place.
    const char* code = ::strerrorname_np(file->code().value());
    return "Pavo 无法启动：无法使用 " + name + "（" + (code ? code : file->code().message()) +
           "）。请检查这个文件和它所在的磁盘后再启动 Pavo。";
}

bool show_start_notice(const std::string& message) {
    try {
        // Must exist before build_notice makes its first Tk call and outlive its wait, hence a
        // local of the same block.
        tk::Interp interp;
        build_notice(message);
        return true;
    } catch (const std::exception& e) {
        pavo_base::drop_error(e, "the line on standard error says it");
        return false;
    }
}

} // namespace pavo_app::main_window
