/*
 * Draws the program's modal message box and runs the file choosers, with Tk's own choosers as the
 * fallback. For a box, one button table per kind decides the choices, the answer of Enter and the
 * answer of Escape, and the text is broken into lines before it reaches the label. The handlers
 * share one answer string: each writes its choice there and then destroys the dialog, which ends
 * the wait that show_message_box blocks in. For a chooser, the options become a request for the
 * desktop's chooser program, and Tk is asked when that gives no result at all. Both ways tie the
 * dialog to the top-level window of the given parent.
 */
#include "pavo_app/main_window/message_box.h"

#include <algorithm>

#include "pavo_app/dialog/modal.h"
#include "pavo_app/dialog/palette.h"
#include "platform_window/desktop.h"
#include "platform_window/file_chooser.h"
#include "tk/commands.h"
#include "pavo_base/text.h"
#include "tk/fonts.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::main_window {

namespace {

using dialog::C;

// `colour` is a view, so it must refer to text that outlives the struct.
struct IconLook {
    const char* glyph;
    std::string_view colour;
};

// Info leaves the switch and shares the last return with any value outside the enumerators, so a
// badge is drawn for those too.
IconLook icon_look(tk::MessageIcon icon) {
    switch (icon) {
        case tk::MessageIcon::Warning: return {"!", dialog::YELLOW};
        case tk::MessageIcon::Error: return {"×", dialog::RED};
        case tk::MessageIcon::Question: return {"?", dialog::ACCENT};
        case tk::MessageIcon::Info: break;
    }
    return {"i", dialog::ACCENT};
}

// Turns any widget path into the window a dialog can belong to. An empty parent means the root
// ".", and so does a path Tk cannot resolve, such as that of a widget already destroyed.
std::string owner_of(const std::string& parent) {
    const std::string path = parent.empty() ? std::string(".") : parent;
    auto top = tk::try_call({"winfo", "toplevel", path});
    return top ? top->str() : std::string(".");
}

// Leaves `program` unset: the callers fill it in before they run the chooser.
platform_window::ChooserRequest request_of(const tk::FileDialogOptions& o, platform_window::ChooserRequest::Mode mode) {
    platform_window::ChooserRequest r;
    r.mode = mode;
    r.title = o.title;
    r.folder = o.initial_dir;
    r.name = o.initial_file;
    for (const auto& t : o.types) r.filters.push_back({t.label, t.patterns});
    r.parent = owner_of(o.parent);
    return r;
}

// Ideographs, kana, Hangul, CJK punctuation and full-width forms: each one is
// a place where a line may break.
bool breaks_around(char32_t c) {
    // Characters outside these ranges flow like Latin letters. An emoji such as U+1F600 lies below
    // 0x20000, so it gives no break of its own.
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation that stays with the character before it.
bool closes(char32_t c) {
    static constexpr std::u32string_view kClosing = U"，。、；：？！）》」』】〉〕”’…·．］｝,.;:!?)]}%";
    return kClosing.find(c) != std::u32string_view::npos;
}

// Punctuation that stays with the character after it.
bool opens(char32_t c) {
    static constexpr std::u32string_view kOpening = U"（《「『【〈〔“‘([{";
    return kOpening.find(c) != std::u32string_view::npos;
}

// A paragraph's pieces that never break inside: a Latin word (with the
// punctuation around it) or one CJK character (with its punctuation), and
// whether a blank stood before it.
struct Piece {
    std::string text;
    // Lets the joiner put back one blank between two pieces on the same line and drop it where the
    // line breaks.
    bool after_blank = false;
};

// Splits by one pass that remembers the last character and whether a blank or an opening mark came
// just before. "Hi 你好，ok" gives "Hi", "你" (after a blank), "好，" and "ok": the comma binds to 好,
// and the CJK comma then lets "ok" start afresh.
std::vector<Piece> pieces_of(std::string_view paragraph) {
    std::vector<Piece> out;
    bool blank = false, open_piece = false, keep_with_next = false;
    char32_t last = 0;
    for (std::size_t pos = 0; pos < paragraph.size();) {
        // decode_utf8 moves `pos` on; the loop header has no step of its own.
        const char32_t c = pavo_base::decode_utf8(paragraph, pos);
        if (c == U' ' || c == U'\t' || c == 0x3000) {
            // Blanks at the start of a paragraph are dropped, as no piece stands before them, and
            // a run of blanks counts as one. An ideographic space (0x3000) is treated the same
            // way, so it comes back as a plain space.
            blank = !out.empty() || blank;
            open_piece = keep_with_next = false;
            continue;
        }
        // A new piece starts after a blank, at a CJK character and after
        // one, unless punctuation binds the two together.
        const bool starts = out.empty() || blank || !open_piece ||
                            (!keep_with_next && !closes(c) && (breaks_around(c) || breaks_around(last)));
        if (starts) out.push_back({"", blank});
        pavo_base::append_utf8(out.back().text, c);
        open_piece = true;
        keep_with_next = opens(c);
        blank = false;
        last = c;
    }
    return out;
}

// Cuts `word` (wider than a line) into parts that fit, a character at least each.
std::vector<std::string> cut_word(const std::string& word, int width,
                                  const std::function<int(std::string_view)>& measure) {
    // Starting with one empty part keeps back() valid and means the result has at least one
    // element, which message_box_lines relies on.
    std::vector<std::string> parts(1);
    for (std::size_t pos = 0; pos < word.size();) {
        std::string c;
        pavo_base::append_utf8(c, pavo_base::decode_utf8(word, pos));
        // An empty part takes its character without measuring, so a character wider than the line
        // still goes through. With width 3 and one unit per character, "abcdefgh" becomes "abc",
        // "def", "gh".
        if (!parts.back().empty() && measure(parts.back() + c) > width) parts.emplace_back();
        parts.back() += c;
    }
    return parts;
}

} // namespace

// Fills lines greedily; `width` is in whatever unit `measure` returns. With width 5 and one unit
// per character, "ab cd ef" becomes "ab cd" and "ef". Line breaks already in the text are kept.
std::string message_box_lines(std::string_view text, int width, const std::function<int(std::string_view)>& measure) {
    std::string out;
    std::size_t start = 0;
    // `<=` lets a text that ends in a line break have its empty last line, and lets an empty text
    // pass through once.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (start > 0) out += '\n';
        std::string line;
        for (const Piece& piece : pieces_of(text.substr(start, end - start))) {
            const std::string joined = line.empty() ? piece.text : line + (piece.after_blank ? " " : "") + piece.text;
            if (line.empty() || measure(joined) <= width) {
                line = joined;
            } else {
                out += line + '\n';
                line = piece.text;
            }
            // A joined line has already passed the width test, so what is too wide here is a
            // single piece standing alone.
            if (measure(line) > width) {
                std::vector<std::string> parts = cut_word(line, width, measure);
                for (std::size_t i = 0; i + 1 < parts.size(); ++i) out += parts[i] + '\n';
                // The last part stays open, so the following pieces can still fill up its line.
                line = parts.back();
            }
        }
        out += line;
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

// The order carries meaning: the first entry is the default answer, unless the kind says
// otherwise, and stands rightmost in the box. YesNoDefaultNo shows the same buttons as YesNo and
// differs only in what Enter answers.
std::vector<MessageBoxButton> message_box_buttons(tk::MessageButtons buttons) {
    switch (buttons) {
        case tk::MessageButtons::OkCancel: return {{"ok", "确定"}, {"cancel", "取消"}};
        case tk::MessageButtons::YesNo:
        case tk::MessageButtons::YesNoDefaultNo: return {{"yes", "是"}, {"no", "否"}};
        case tk::MessageButtons::YesNoCancel: return {{"yes", "是"}, {"no", "否"}, {"cancel", "取消"}};
        case tk::MessageButtons::RetryCancel: return {{"retry", "重试"}, {"cancel", "取消"}};
        case tk::MessageButtons::Ok: break;
    }
    return {{"ok", "确定"}};
}

std::string message_box_default_answer(tk::MessageButtons buttons) {
    if (buttons == tk::MessageButtons::YesNoDefaultNo) return "no";
    return message_box_buttons(buttons).front().answer;
}

// "cancel" is looked for before "no", so YesNoCancel gives "cancel" while YesNo gives "no". A box
// with just OK answers "ok" even when it is dismissed.
std::string message_box_escape_answer(tk::MessageButtons buttons) {
    const auto all = message_box_buttons(buttons);
    for (const char* way_out : {"cancel", "no"})
        if (std::any_of(all.begin(), all.end(), [&](const MessageBoxButton& b) { return b.answer == way_out; }))
            return way_out;
    return "ok";
}

// Blocks until the dialog is gone, while Tk goes on handling events, and returns the answer word
// of the chosen button, such as "yes" or "retry".
std::string show_message_box(const std::string& title, const std::string& message, tk::MessageIcon icon,
                             tk::MessageButtons buttons, const std::string& parent) {
    const std::string owner = owner_of(parent);
    const std::string escape = message_box_escape_answer(buttons);
    // Preset to the escape answer, so a dialog that disappears without any handler running still
    // counts as dismissed.
    auto answer = std::make_shared<std::string>(escape);
    // The dialog's own handlers reach it through this (they outlive no call).
    auto weak = std::make_shared<std::weak_ptr<dialog::ModalDialog>>();
    // This handler is passed in before the dialog exists, so `weak` is filled just after; until
    // then lock() yields nothing. A strong pointer here would let the dialog's own handlers keep
    // it alive.
    auto d = dialog::make_modal(owner, title, "460x210", [weak, answer, escape] {
        *answer = escape;
        if (auto self = weak->lock()) self->destroy();
    });
    *weak = d;
    auto& body = *d->body;
    body.grid_columnconfigure(1, {{"weight", 1}});
    const IconLook look = icon_look(icon);
    // The corner radius is half the side of 34, which makes the badge a circle.
    auto badge = ctk::CTkLabel::create(body, {{"text", look.glyph},
                                              {"width", 34},
                                              {"height", 34},
                                              {"corner_radius", 17},
                                              {"fg_color", C(look.colour)},
                                              {"text_color", C(dialog::PANEL)},
                                              {"font", palette::font(16, "bold")}});
    badge->grid({{"row", 0}, {"column", 0}, {"sticky", "n"}, {"padx", ctk::Pad{24, 14}}, {"pady", ctk::Pad{14, 0}}});
    // Tk's own wrapping breaks only at blanks, which leaves a short line
    // before every run of Chinese text: the lines are broken here instead.
    constexpr int kTextWidth = 320;
    const ctk::Font text_font = palette::font(12);
    const std::string tk_font = ctk::tk_font(text_font);
    // The font is measured in screen pixels, so the text width is scaled first: at a scaling of
    // 1.5, 320 becomes 480, less one is 479. The spare pixel keeps the lines broken here below the
    // label's own wrap length, so that Tk does not wrap them again.
    const int width_px = std::max(1, static_cast<int>(kTextWidth * ctk::widget_scaling()) - 1);
    const std::string lines = message_box_lines(
        message, width_px, [&tk_font](std::string_view line) { return tk::font_measure(tk_font, std::string(line)); });
    auto text = ctk::CTkLabel::create(body, {{"text", lines},
                                             {"font", text_font},
                                             {"text_color", C(dialog::TEXT)},
                                             {"justify", "left"},
                                             {"anchor", "w"},
                                             {"wraplength", kTextWidth}});
    text->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", ctk::Pad{0, 24}}, {"pady", ctk::Pad{14, 0}}});
    auto row = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    row->grid({{"row", 1}, {"column", 0}, {"columnspan", 2}, {"sticky", "e"}, {"padx", 20}, {"pady", ctk::Pad{18, 4}}});
    const auto all = message_box_buttons(buttons);
    const std::string default_answer = message_box_default_answer(buttons);
    // The first choice stands rightmost; the answer of Enter is in the accent colour.
    for (std::size_t i = all.size(); i-- > 0;) {
        // `first` follows the default answer and not the position: for YesNoDefaultNo, "no" is
        // accented although "yes" stands rightmost.
        const bool first = all[i].answer == default_answer;
        auto b = ctk::CTkButton::create(*row, {{"text", all[i].text},
                                               {"width", 84},
                                               {"height", 32},
                                               {"corner_radius", 10},
                                               {"font", palette::font(12, first ? "bold" : "normal")},
                                               {"fg_color", C(first ? dialog::ACCENT : dialog::CARD3)},
                                               {"hover_color", C(first ? dialog::ACCENT_HOVER : dialog::CARD4)},
                                               {"text_color", C(first ? dialog::PANEL : dialog::TEXT)},
                                               {"command", ctk::Command([weak, answer, choice = all[i].answer] {
                                                    *answer = choice;
                                                    if (auto self = weak->lock()) self->destroy();
                                                })}});
        // Packing from the left while the loop runs backwards puts yes, no, cancel on screen as
        // cancel, no, yes.
        b->pack({{"side", "left"}, {"padx", ctk::Pad{8, 0}}});
    }
    // The answer is written before destroy(), because destroying the window is what ends the wait
    // below.
    auto decide = [weak, answer](const std::string& choice) {
        *answer = choice;
        if (auto self = weak->lock()) self->destroy();
    };
    // Bound on the top-level window, whose bindings also see keys pressed in its children. The
    // keypad's Enter is a separate key in Tk and needs its own binding.
    tk::bind(d->path(), "<Return>", [decide, default_answer](const tk::Event&) { decide(default_answer); });
    tk::bind(d->path(), "<KP_Enter>", [decide, default_answer](const tk::Event&) { decide(default_answer); });
    tk::bind(d->path(), "<Escape>", [decide, escape](const tk::Event&) { decide(escape); });
    d->window->protocol("WM_DELETE_WINDOW", [decide, escape] { decide(escape); });
    // As tall as the text needs, still centred over the owner.
    tk::try_call({"update", "idletasks"});
    // Tk reports real pixels, while geometry() takes a size before scaling and a position in real
    // pixels. At a scaling of 1.5, a needed 450 becomes height 300; with the owner at 100 and 900
    // tall, y is 100 + (900 - 450) / 2 = 325.
    const double s = ctk::window_scaling();
    const int want = static_cast<int>(tk::call({"winfo", "reqheight", d->path()}).to_int());
    // 210 is the height the dialog was made with, so a short text does not shrink it.
    const int height = std::max(210, static_cast<int>(want / (s > 0 ? s : 1.0)));
    const int oy = static_cast<int>(tk::call({"winfo", "rooty", owner}).to_int());
    const int oh = static_cast<int>(tk::call({"winfo", "height", owner}).to_int());
    const int x = static_cast<int>(tk::call({"winfo", "x", d->path()}).to_int());
    // Held at 0 or more, so a box taller than its owner does not start above the screen's top
    // edge.
    const int y = std::max(0, oy + (oh - static_cast<int>(height * s)) / 2);
    d->window->geometry("460x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y));
    // The keys go to the box, not to the field that had them in the owner.
    tk::try_call({"focus", "-force", d->path()});
    platform_window::take_keyboard(d->path());
    // The path is copied because `d` is released before the wait, which needs just the name. If
    // the window is already gone, tkwait fails, try_call absorbs that, and the answer set so far
    // is returned.
    const std::string path = d->path();
    d.reset();
    tk::try_call({"tkwait", "window", path});
    return *answer;
}

namespace {

using Mode = platform_window::ChooserRequest::Mode;

// One path chosen (nothing when cancelled); Tk's own chooser when the
// desktop's cannot run.
template <class TkChooser>
std::optional<std::string> one_path(const tk::FileDialogOptions& opts, Mode mode, const std::filesystem::path& chooser,
                                    TkChooser tk_chooser) {
    // Three outcomes are kept apart: no result means the chooser could not run and Tk's is shown;
    // an empty list means the user cancelled, so no second chooser opens; otherwise the first path
    // is taken.
    auto request = request_of(opts, mode);
    request.program = chooser;
    auto chosen = platform_window::run_file_chooser(request);
    if (!chosen) return tk_chooser(opts);
    if (chosen->empty()) return std::nullopt;
    return chosen->front();
}

} // namespace

// An empty folder gives an empty chooser path. Joining it with the name would instead give a bare
// relative path.
DesktopDialogs::DesktopDialogs(std::filesystem::path program_folder)
    : chooser_(program_folder.empty() ? std::filesystem::path() : program_folder / "pavo-file-chooser") {}

std::optional<std::string> DesktopDialogs::open_file(const tk::FileDialogOptions& opts) {
    return one_path(opts, Mode::Open, chooser_,
                    [](const tk::FileDialogOptions& o) { return tk::TkDialogs().open_file(o); });
}

// Cancelling gives an empty list here, so there is no separate value for it; Tk's chooser is used
// just when the desktop's gives no result.
std::vector<std::string> DesktopDialogs::open_files(const tk::FileDialogOptions& opts) {
    auto request = request_of(opts, Mode::OpenMany);
    request.program = chooser_;
    auto chosen = platform_window::run_file_chooser(request);
    if (!chosen) return tk::TkDialogs().open_files(opts);
    return *chosen;
}

std::optional<std::string> DesktopDialogs::save_file(const tk::FileDialogOptions& opts) {
    return one_path(opts, Mode::Save, chooser_,
                    [](const tk::FileDialogOptions& o) { return tk::TkDialogs().save_file(o); });
}

std::optional<std::string> DesktopDialogs::choose_folder(const tk::FileDialogOptions& opts) {
    return one_path(opts, Mode::Folder, chooser_,
                    [](const tk::FileDialogOptions& o) { return tk::TkDialogs().choose_folder(o); });
}

std::string DesktopDialogs::message_box(const std::string& title, const std::string& message, tk::MessageIcon icon,
                                        tk::MessageButtons buttons, const std::string& parent) {
    return show_message_box(title, message, icon, buttons, parent);
}

} // namespace pavo_app::main_window
