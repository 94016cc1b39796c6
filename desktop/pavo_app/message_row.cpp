#include "pavo_app/message_row.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ctk/font.h"
#include "ctk/theme.h"
#include "ctk_markdown/ctk_markdown.h"
#include "pavo_app/conversation_paging.h"
#include "pavo_app/text_fit.h"
#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_base/text.h"
#include "pavo_ui/markdown_text.h"
#include "tk/clipboard.h"
#include "tk/tk.h"

using pavo_state::Message;
using pavo_state::MessageRef;

namespace pavo_app {
using namespace detail;
namespace conv = conversation;

namespace {

constexpr std::string_view EVENT_MUTED = "#8E929A";
constexpr std::string_view EVENT_TEXT = pavo_ui::palette::EVENT_TEXT;
constexpr std::string_view EVENT_DONE = "#7DD3A7";
constexpr std::string_view EVENT_RUNNING = "#AEB6FF";
constexpr std::string_view EVENT_ERROR = "#FF6B6B";
constexpr std::string_view BUBBLE_BORDER = "#3D3D42";
constexpr std::string_view HAIRLINE = pavo_ui::palette::HAIRLINE; // the line above an answer to the user

// A user bubble's width in widget units: its longest line as the font it is
// drawn with measures it, plus the box's inner spacing, so a short message
// stands on one line and a longer one wraps between words at `max_units`.
int bubble_width(const std::string& text, const ctk::Font& font, int min_units, int max_units) {
    const double scaling = std::max(0.1, ctk::widget_scaling());
    const std::string tk_font = ctk::tk_font(font);
    // The text's own padding (1 px a side) and a pixel for rounding.
    constexpr int kTextPadPx = 3;
    // The text box's border spacing, a side.
    constexpr int kBoxSpacingUnits = 3;
    const int widest_px = static_cast<int>(std::ceil(max_units * scaling));
    int longest = 0;
    for (std::string_view line : conv::split_lines(text)) {
        // A line wider than the bubble wraps whatever its exact width.
        if (line.size() > 4096) return max_units;
        longest =
            std::max(longest, static_cast<int>(tk::call({"font", "measure", tk_font, std::string(line)}).to_int()));
        if (longest >= widest_px) return max_units;
    }
    const int units = static_cast<int>(std::ceil((longest + kTextPadPx) / scaling)) + 2 * kBoxSpacingUnits;
    return std::clamp(units, min_units, max_units);
}

MessageRow::BodyFactory& body_factory() {
    static MessageRow::BodyFactory factory;
    return factory;
}

MessageRow::MediaView& media_view() {
    static MessageRow::MediaView view;
    return view;
}

bool is_running(const MessageRef& m) {
    return m.flag(&Message::_running);
}

} // namespace

void MessageRow::set_body_factory(BodyFactory factory) {
    body_factory() = std::move(factory);
}

void MessageRow::set_media_view(MediaView view) {
    media_view() = std::move(view);
}

bool MessageRow::has_body_factory() {
    return static_cast<bool>(body_factory());
}

void MessageRow::draw(const Page& page, ctk::Widget& parent, const std::string& key, const MessageRef& message,
                      const std::string* before, bool set_off) {
    MessageRow& row = *this;
    std::string content;
    double ts = 0;
    {
        row.user = message.text(&Message::role) == "user";
        content = message.text(&Message::content);
        // A time written as text (by another writer of the file) is read too.
        ts = message.number(&Message::ts).value_or(0);
        if (!message.number(&Message::ts)) {
            if (const auto parsed = pavo_base::whole_double(pavo_base::strip(message.text(&Message::ts)))) ts = *parsed;
        }
    }
    set_off = set_off && !row.user;
    // Frames start one pixel tall, not at the toolkit's default size: until
    // their children are laid out, a default-sized frame makes the page's
    // scroll region briefly far taller than its content, and a view following
    // the bottom is left showing empty space below it.
    row.frame = ctk::CTkFrame::create(parent, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
    ctk::Options place{{"fill", "x"},
                       {"pady", row.user  ? ctk::Pad{9, 5}
                                : set_off ? ctk::Pad{12, 10}
                                          : ctk::Pad{8, 10}}};
    if (before) place.emplace_back("before", *before);
    row.frame->pack(place);
    if (row.user) {
        // A bordered bubble at the right, as wide as its text, the time and
        // the copy button under it.
        row.frame->grid_columnconfigure(0, {{"weight", 1}});
        row.column = ctk::CTkFrame::create(*row.frame, {{"fg_color", S(CARD2)},
                                                        {"corner_radius", 18},
                                                        {"border_width", 1},
                                                        {"border_color", S(BUBBLE_BORDER)},
                                                        {"height", 1}});
        row.column->grid({{"row", 0},
                          {"column", 0},
                          {"sticky", "e"},
                          {"padx", ctk::Pad{message_row::USER_LEFT_PAD, message_row::USER_RIGHT_PAD}}});
        fill(page, message);
        auto meta = ctk::CTkFrame::create(*row.frame, {{"fg_color", "transparent"}, {"corner_radius", 0}});
        meta->grid({{"row", 1},
                    {"column", 0},
                    {"sticky", "e"},
                    {"padx", ctk::Pad{0, message_row::USER_RIGHT_PAD + 8}},
                    {"pady", ctk::Pad{5, 0}}});
        ctk::CTkLabel::create(*meta, {{"text", conv::format_time(ts)}, {"font", F(11)}, {"text_color", S(DIM)}})
            ->pack({{"side", "left"}, {"padx", ctk::Pad{0, 16}}});
        make_copy_button(page, *meta, key)->pack({{"side", "left"}});
    } else {
        if (set_off) {
            row.separator =
                ctk::CTkFrame::create(*row.frame, {{"fg_color", S(HAIRLINE)}, {"corner_radius", 0}, {"height", 1}});
            row.separator->pack({{"fill", "x"},
                                 {"padx", ctk::Pad{message_row::AI_LEFT_PAD, message_row::AI_RIGHT_PAD}},
                                 {"pady", ctk::Pad{0, 12}}});
        }
        row.column =
            ctk::CTkFrame::create(*row.frame, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
        row.column->pack({{"fill", "x"}, {"padx", ctk::Pad{message_row::AI_LEFT_PAD, message_row::AI_RIGHT_PAD}}});
        fill(page, message);
    }
    page.bind_wheel(row.frame->path());
}

std::shared_ptr<ctk::CTkButton> MessageRow::make_copy_button(const Page& page, ctk::CTkFrame& parent,
                                                             const std::string& key) {
    auto button = ctk::CTkButton::create(parent, {{"text", "⧉"},
                                                  {"width", 28},
                                                  {"height", 24},
                                                  {"corner_radius", 7},
                                                  {"fg_color", "transparent"},
                                                  {"hover_color", S(CARD3)},
                                                  {"text_color", S(MUTED)},
                                                  {"font", F(14)}});
    std::weak_ptr<ctk::CTkButton> weak = button;
    button->configure({{"command", ctk::Command([copy = page.copy, key, weak] { copy(key, weak.lock()); })}});
    return button;
}

void MessageRow::fill(const Page& page, const MessageRef& message) {
    MessageRow& row = *this;
    std::string content, now_signature, now_run, thinking_text, token_text, activity_now;
    bool live, answer_begun;
    std::size_t media_now = 0;
    MessageRef media_snapshot;
    {
        // An answer shows its visible text: raw agent output reduced to its answer.
        content = row.user ? message.text(&Message::content) : conv::shown_answer(message);
        live = is_running(message);
        answer_begun = !pavo_base::strip(content).empty();
        now_run = message.text(&Message::run_id);
        thinking_text = message.text(&Message::thinking);
        if (!row.user) token_text = conv::token_line(message);
        // The live panel stands while the agent works and its answer has not begun.
        if (!row.user && live && !answer_begun) activity_now = conv::activity_signature(message);
        if (media_view().count && (media_now = media_view().count(message)) != row.media_count) {
            // The gallery is drawn outside the lock: from a copy of the lists.
            MessageRef lists = MessageRef::make();
            lists.copy(&Message::media, message);
            lists.copy(&Message::artifacts, message);
            media_snapshot = lists.copy();
        }
        now_signature = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", media_now, live, content.size(),
                                    std::hash<std::string>{}(content), std::hash<std::string>{}(activity_now),
                                    thinking_text.size(), token_text, live && !answer_begun);
    }
    // Only a row whose run changed is drawn again.
    if (row.signature == now_signature && row.run == now_run) return;
    row.signature = now_signature;
    row.run = now_run;
    row.running = live;
    row.answer_shown = answer_begun;
    const bool panel = !row.user && live && !answer_begun;
    if (panel) fill_activity(page, message);
    else if (row.activity) {
        // The activity rows give way to the answer.
        if (row.activity->exists()) row.activity->destroy();
        row.activity.reset();
        row.activity_signature.clear();
    }
    // The thinking panel stands while the answer has not begun.
    if (panel && !pavo_base::strip(thinking_text).empty()) {
        // The panel shows the end of the thinking text, cut on a character boundary.
        std::size_t from = thinking_text.size() > 600 ? thinking_text.size() - 600 : 0;
        while (from > 0 && from < thinking_text.size() &&
               (static_cast<unsigned char>(thinking_text[from]) & 0xC0) == 0x80)
            ++from;
        const std::string shown_text = "正在思考\n" + std::string(pavo_base::strip(thinking_text.substr(from)));
        if (!row.thinking || !row.thinking->exists()) {
            row.thinking = ctk::CTkLabel::create(*row.column, {{"text", shown_text},
                                                               {"text_color", S(MUTED)},
                                                               {"font", F(12)},
                                                               {"justify", "left"},
                                                               {"anchor", "w"},
                                                               {"wraplength", 640}});
            row.thinking->pack({{"fill", "x"}, {"pady", ctk::Pad{2, 2}}});
            page.bind_wheel(row.thinking->path());
        } else {
            row.thinking->configure({{"text", shown_text}});
        }
    } else if (row.thinking) {
        if (row.thinking->exists()) row.thinking->destroy();
        row.thinking.reset();
    }
    if (content.empty() && !row.user) {
        if (row.body && row.body->exists()) row.body->destroy();
        row.body.reset();
        row.box.reset();
    } else {
        // A running answer with Markdown in it is drawn by the live view, which
        // the finished answer then takes over in place.
        std::string kind = row.user ? std::string("plain") : pavo_ui::markdown_message::markdown_render_kind(content);
        if (live && kind != "plain") kind = "stream";
        std::shared_ptr<ctk::Widget> rich;
        if (kind != "plain" && body_factory()) {
            std::shared_ptr<ctk::Widget> current;
            if (row.body && row.body != row.box && row.body->exists()) current = row.body;
            rich = body_factory()(*row.column, content, kind, current);
            if (rich != current && row.body && row.body->exists()) row.body->destroy();
            if (rich != current) {
                row.body.reset();
                row.box.reset();
            }
        }
        if (!rich && row.body && row.body != row.box) {
            // A Markdown body gives way to the plain box.
            if (row.body->exists()) row.body->destroy();
            row.body.reset();
            row.box.reset();
        }
        if (rich) {
            if (rich != row.body) {
                page.bind_wheel(rich->path());
                // Windows the view embeds later (tables, pictures, code
                // headers of the part still rendering) scroll the page too.
                const std::string text = rich_text_path(rich);
                if (auto md = std::dynamic_pointer_cast<ctk_markdown::CTkMarkdown>(
                        ctk::Widget::find(text.substr(0, text.rfind('.')))))
                    md->on_window_embedded = [bind = page.bind_wheel](const std::string& window) { bind(window); };
            }
            row.body = rich;
        } else if (row.box && row.box->exists()) {
            set_box_text(page, *row.box, content);
        } else {
            row.box = make_box(page, *row.column, content);
            row.body = row.box;
        }
    }
    if (media_now != row.media_count) fill_media(page, media_snapshot, media_now);
    // The token line; none for an answer that was stopped or paused.
    if (!token_text.empty()) {
        if (!row.tokens || !row.tokens->exists()) {
            row.tokens = ctk::CTkLabel::create(
                *row.column, {{"text", token_text}, {"text_color", S(EVENT_MUTED)}, {"font", F(11)}, {"anchor", "w"}});
            row.tokens->pack({{"anchor", "w"}, {"pady", ctk::Pad{2, 4}}});
            page.bind_wheel(row.tokens->path());
        } else {
            row.tokens->configure({{"text", token_text}});
        }
    } else if (row.tokens) {
        if (row.tokens->exists()) row.tokens->destroy();
        row.tokens.reset();
    }
}

std::string MessageRow::text_path() const {
    if (box && box->exists()) return box->textbox_path();
    return rich_text_path(body);
}

std::string MessageRow::rich_text_path(const std::shared_ptr<ctk::Widget>& body) {
    if (!body || !body->exists()) return {};
    // A Markdown body holds its text box somewhere below it.
    std::vector<std::string> stack{body->path()};
    while (!stack.empty()) {
        const std::string p = stack.back();
        stack.pop_back();
        if (auto text = std::dynamic_pointer_cast<ctk::CTkTextbox>(ctk::Widget::find(p)); text && text->path() == p)
            return text->textbox_path();
        auto children = tk::call({"winfo", "children", p}).str_list();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return {};
}

void MessageRow::fill_media(const Page& page, const MessageRef& media_lists, std::size_t count) {
    MessageRow& row = *this;
    if (row.media && row.media->exists()) row.media->destroy();
    row.media.reset();
    row.media_count = count;
    if (count == 0 || !media_view().draw) return;
    row.media = media_view().draw(*row.column, media_lists);
    if (!row.media) return;
    if (row.tokens && row.tokens->exists())
        row.media->pack({{"fill", "x"}, {"pady", ctk::Pad{4, 2}}, {"before", row.tokens->path()}});
    else row.media->pack({{"fill", "x"}, {"pady", ctk::Pad{4, 2}}});
    page.bind_wheel(row.media->path());
}

void MessageRow::fill_activity(const Page& page, const MessageRef& message) {
    MessageRow& row = *this;
    std::vector<conv::ActivityRow> items;
    std::string now_signature;
    {
        now_signature = conv::activity_signature(message);
        if (row.activity && row.activity->exists() && row.activity_signature == now_signature) return;
        items = conv::activity_rows(message);
    }
    if (row.activity && row.activity->exists()) row.activity->destroy();
    row.activity =
        ctk::CTkFrame::create(*row.column, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
    row.activity_signature = now_signature;
    // The rows go above the thinking panel and the answer.
    ctk::Options place{{"fill", "x"}, {"pady", ctk::Pad{5, 0}}};
    for (const std::string& child : row.column->winfo_children())
        if (child != row.activity->path() && tk::call({"winfo", "manager", child}).str() == "pack") {
            place.emplace_back("before", child);
            break;
        }
    row.activity->pack(place);
    std::vector<std::weak_ptr<ctk::CTkLabel>> spinners;
    for (const conv::ActivityRow& item : items) {
        const bool active = item.mark == conv::RowMark::spinner;
        const bool failed = item.mark == conv::RowMark::failed;
        auto line =
            ctk::CTkFrame::create(*row.activity, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
        line->pack({{"fill", "x"}, {"pady", ctk::Pad{2, 4}}});
        auto mark = ctk::CTkLabel::create(*line, {{"text", active   ? "◌"
                                                           : failed ? "!"
                                                                    : "✓"},
                                                  {"width", 20},
                                                  {"font", F(13, "bold")},
                                                  {"text_color", active   ? S(EVENT_RUNNING)
                                                                 : failed ? S(EVENT_ERROR)
                                                                          : S(EVENT_DONE)},
                                                  {"anchor", "w"}});
        mark->pack({{"side", "left"}});
        ctk::CTkLabel::create(*line, {{"text", item.text},
                                      {"font", F(12)},
                                      {"text_color", active ? S(EVENT_TEXT) : S(EVENT_MUTED)},
                                      {"anchor", "w"},
                                      {"justify", "left"},
                                      {"wraplength", 900}})
            ->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{6, 0}}});
        if (active) spinners.push_back(mark);
    }
    page.bind_wheel(row.activity->path());
    if (spinners.empty()) return;
    // The marks of active rows turn until their rows are redrawn or removed:
    // a chain of ticks ends one tick after its labels are gone.
    struct Spin {
        static void tick(std::vector<std::weak_ptr<ctk::CTkLabel>> labels, std::size_t frame) {
            static const char* frames[] = {"◜", "◝", "◞", "◟"};
            bool alive = false;
            for (auto& weak : labels)
                if (auto label = weak.lock(); label && label->exists()) {
                    label->configure({{"text", frames[frame % 4]}});
                    alive = true;
                }
            if (alive) tk::after(110, [labels, frame] { tick(labels, frame + 1); });
        }
    };
    Spin::tick(std::move(spinners), 0);
}

std::shared_ptr<ctk::CTkTextbox> MessageRow::make_box(const Page& page, ctk::CTkFrame& parent,
                                                      const std::string& text) {
    // A user bubble is as wide as its longest line; an answer takes the column.
    const int font_size = user ? 14 : 16;
    // The bubble's width is the estimate from the text's display units, and
    // never narrower than its longest line in the font it is drawn with (an
    // all-capitals line is wider than its estimate and would break).
    const int width = user ? std::max(conv::message_text_width(text, 14, 44, message_row::USER_WRAP),
                                      bubble_width(text, F(font_size), 44, message_row::USER_WRAP))
                           : message_row::AI_WIDTH;
    const int height = user ? std::min(conv::message_text_height(text, width, 14, 30, 20000), conv::kMaxBoxPx)
                            : conv::text_height(text, 76, 42, message_row::ANSWER_MAX_PX);
    auto made = ctk::CTkTextbox::create(
        parent, {{"width", width},
                 {"height", height},
                 {"fg_color", user ? S(CARD2) : S(PANEL)},
                 {"text_color", user ? S(message_row::TEXT) : S(message_row::TEXT2)},
                 {"border_width", 0},
                 {"corner_radius", 0},
                 {"font", F(font_size)},
                 {"wrap", "word"},
                 {"activate_scrollbars", height >= (user ? conv::kMaxBoxPx : message_row::ANSWER_MAX_PX)}});
    if (user) made->pack({{"padx", 14}, {"pady", ctk::Pad{8, 8}}});
    else made->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 2}}});
    const std::string inner = made->textbox_path();
    // Read-only: no undo history (each redraw of a running answer would keep
    // the whole text it replaced).
    tk::try_call({inner, "configure", "-undo", false});
    if (!user) tk::try_call({inner, "configure", "-spacing1", 2, "-spacing2", 2, "-spacing3", 5});
    make_read_only(inner, page.hand_typing);
    set_box_text(page, *made, text);
    // An answer's box follows its text's height whenever its width changes
    // (it takes the column); a bubble's width is its own, fitted once drawn.
    if (!user) tk::bind(inner, "<Configure>", [fit = page.schedule_fit, inner](const tk::Event&) { fit(inner); });
    page.bind_wheel(made->path());
    return made;
}

void MessageRow::make_read_only(const std::string& text_path,
                                const std::function<bool(const tk::Event&)>& hand_typing) {
    // The box stays editable for Tk (a disabled text widget selects badly) and
    // takes no edit from the keyboard or the mouse: only selecting and copying.
    auto select_all = [text_path](const tk::Event&) {
        tk::try_call({text_path, "tag", "add", "sel", "1.0", "end-1c"});
        tk::try_call({text_path, "mark", "set", "insert", "1.0"});
        return tk::Flow::Break;
    };
    auto copy = [text_path](const tk::Event&) {
        if (auto selected = tk::try_call({text_path, "get", "sel.first", "sel.last"}))
            tk::clipboard_set(selected->str());
        return tk::Flow::Break;
    };
    tk::bind_flow(text_path, "<Key>", [select_all, hand_typing](const tk::Event& e) {
        const std::string key = pavo_base::lower(e.keysym);
        const bool control = (e.state & 4) != 0;
        if (control && (key == "c" || key == "insert")) return tk::Flow::Continue;
        if (control && key == "a") return select_all(e);
        if (hand_typing) hand_typing(e); // what would type text goes to the composer
        return tk::Flow::Break;
    });
    tk::bind_flow(text_path, "<Control-a>", select_all);
    tk::bind_flow(text_path, "<Control-c>", copy);
    tk::bind_flow(text_path, "<Control-Insert>", copy);
    for (const char* edit : {"<<Paste>>", "<<PasteSelection>>", "<<Cut>>", "<<Clear>>", "<<Undo>>", "<<Redo>>"})
        tk::bind_flow(text_path, edit, [](const tk::Event&) { return tk::Flow::Break; });
}

void MessageRow::set_box_text(const Page& page, ctk::CTkTextbox& target, const std::string& text) {
    if (target.get("1.0", "end-1c") == text) return;
    target.delete_text("1.0", "end");
    target.insert("1.0", text);
    if (user)
        text_fit::schedule_content_fit(target.path(), target.textbox_path(), 30, conv::kMaxBoxPx, page.box_resized);
    else page.schedule_fit(target.textbox_path());
}

} // namespace pavo_app
