#include "pavo_app/chat_page/message_row.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>
#include <vector>

#include "ctk/font.h"
#include "ctk/theme.h"
#include "ctk_markdown/ctk_markdown.h"
#include "pavo_app/chat_page/conversation_paging.h"
#include "pavo_app/chat_page/text_fit.h"
#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "pavo_base/text.h"
#include "pavo_ui/markdown_message.h"
#include "pavo_ui/markdown_text.h"
#include "pavo_ui/text_window.h"
#include "tk/clipboard.h"
#include "tk/handle.h"
#include "tk/tk.h"

using pavo_state::Message;
using pavo_state::MessageRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::chat_page {
using look::S;
namespace conv = conversation;

namespace {

constexpr std::string_view EVENT_MUTED = "#8E929A";
constexpr std::string_view EVENT_TEXT = palette::EVENT_TEXT;
constexpr std::string_view EVENT_DONE = "#7DD3A7";
constexpr std::string_view EVENT_RUNNING = "#AEB6FF";
constexpr std::string_view EVENT_ERROR = "#FF6B6B";
constexpr std::string_view BUBBLE_BORDER = "#3D3D42";
constexpr std::string_view HAIRLINE = palette::HAIRLINE; // the line above an answer to the user
// How often, and how many times at most, a leaving panel looks whether the
// answer below it is drawn on the screen (a part out of the page's view is
// never shown there).
constexpr int kPanelCheckMs = 40;
constexpr int kPanelChecks = 10;
constexpr int kWidestActivityText = 900; // an activity row's text wraps there at most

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

// The web view's page gets a long data: picture's address as a short one of
// its media server before its text is windowed; here the address stays (the
// Markdown view draws the picture, or its stand-in past its bounds), so the
// window is taken of the text with each such address counted short, and no
// cut falls inside one (half an address showed its Base64 as text).
std::optional<pavo_ui::text_window::TextWindow> answer_window(std::string_view text) {
    constexpr std::size_t kLongAddress = 64u << 10;
    if (text.size() <= pavo_ui::text_window::kShownTextMax) return std::nullopt;
    auto address_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == ';' ||
               c == ',' || c == ':' || c == '-' || c == '.';
    };
    // The long addresses: [start, end) in `text`.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t at = text.find("data:"); at != std::string_view::npos; at = text.find("data:", at)) {
        std::size_t end = at + 5;
        while (end < text.size() && address_char(text[end])) ++end;
        if (end - at >= kLongAddress) runs.emplace_back(at, end);
        at = end;
    }
    if (runs.empty()) return pavo_ui::text_window::window_of(text);
    constexpr std::string_view kShort = "data:,";
    std::string compact;
    compact.reserve(text.size() / 4);
    std::size_t from = 0;
    for (const auto& [start, end] : runs) {
        compact.append(text.substr(from, start - from)).append(kShort);
        from = end;
    }
    compact.append(text.substr(from));
    auto window = pavo_ui::text_window::window_of(compact);
    if (!window) return std::nullopt;
    // A place in `compact` as a place in `text`: inside a shortened address,
    // after the whole address.
    auto original = [&](std::size_t at) {
        std::size_t removed = 0;
        for (const auto& [start, end] : runs) {
            const std::size_t short_start = start - removed;
            if (at <= short_start) break;
            if (at < short_start + kShort.size()) return end;
            removed += (end - start) - kShort.size();
        }
        return at + removed;
    };
    window->head_end = original(window->head_end);
    window->end_start = std::max(original(window->end_start), window->head_end);
    return window;
}
} // namespace

void MessageRow::set_body_factory(BodyFactory factory) {
    body_factory() = std::move(factory);
}

void MessageRow::set_media_view(MediaView view) {
    conversation::set_media_count(view.count);
    media_view() = std::move(view);
}

std::size_t MessageRow::media_count_of(const MessageRef& message) {
    return conversation::media_count(message);
}

bool MessageRow::has_body_factory() {
    return static_cast<bool>(body_factory());
}

void MessageRow::draw(const Page& page, ctk::Widget& parent, const std::string& key, const MessageRef& message,
                      const std::string* before, bool set_off) {
    MessageRow& row = *this;
    key_ = key;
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
    row.frame_pady = row.user ? ctk::Pad{9, 5} : set_off ? ctk::Pad{12, 10} : ctk::Pad{8, 10};
    ctk::Options place{{"fill", "x"}, {"pady", row.frame_pady}};
    if (before) place.emplace_back("before", *before);
    row.frame->pack(place);
    if (row.user) {
        // A bordered bubble at the right, as wide as its text, the time and
        // the copy button under it.
        row.frame->grid_columnconfigure(0, {{"weight", 1}});
        row.column = ctk::CTkFrame::create(*row.frame, {{"fg_color", S(palette::CARD2)},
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
        ctk::CTkLabel::create(
            *meta, {{"text", conv::format_time(ts)}, {"font", palette::font(11)}, {"text_color", S(palette::DIM)}})
            ->pack({{"side", "left"}, {"padx", ctk::Pad{0, 16}}});
        make_copy_button(page, *meta, content)->pack({{"side", "left"}});
    } else {
        if (set_off) {
            row.separator =
                ctk::CTkFrame::create(*row.frame, {{"fg_color", S(HAIRLINE)}, {"corner_radius", 0}, {"height", 1}});
            row.separator->pack(separator_place());
        }
        row.column =
            ctk::CTkFrame::create(*row.frame, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
        row.column->pack(column_place());
        fill(page, message);
    }
    page.bind_wheel(row.frame->path());
}

std::shared_ptr<ctk::CTkButton> MessageRow::make_copy_button(const Page& page, ctk::CTkFrame& parent,
                                                             std::string text) {
    auto button = ctk::CTkButton::create(parent, {{"text", "⧉"},
                                                  {"width", 28},
                                                  {"height", 24},
                                                  {"corner_radius", 7},
                                                  {"fg_color", "transparent"},
                                                  {"hover_color", S(palette::CARD3)},
                                                  {"text_color", S(palette::MUTED)},
                                                  {"font", palette::font(14)}});
    std::weak_ptr<ctk::CTkButton> weak = button;
    button->configure(
        {{"command", ctk::Command([copy = page.copy, text = std::move(text), weak] { copy(text, weak.lock()); })}});
    return button;
}

MessageRow::Shown MessageRow::read_shown(const MessageRef& message) const {
    Shown now;
    // An answer shows its visible text (raw agent output reduced to its
    // answer), and while it runs the answer the agent is writing into its
    // rows: the panel gives way to it as soon as it begins.
    now.content = user ? message.text(&Message::content) : conv::live_answer_text(message);
    now.live = is_running(message);
    now.answer_begun = !pavo_base::strip(now.content).empty();
    if (!user) now.window = answer_window(now.content);
    now.run = message.text(&Message::run_id);
    if (!user) now.token_text = conv::token_line(message);
    // The live panel stands while the agent works and its answer has not
    // begun, and on the part of a turn the user steered (what it did and
    // wrote so far stays on show until the turn closes its rows).
    now.kept_segment =
        !user && !now.live && message.flag(&Message::_preserve_run_segment) && !message.flag(&Message::event_collapsed);
    std::string activity_now;
    if ((!user && now.live && !now.answer_begun) || now.kept_segment) activity_now = conv::activity_signature(message);
    if (now.kept_segment && activity_now.empty()) now.kept_segment = false; // nothing it did to list
    if (media_view().count && (now.media = media_view().count(message)) != media_count) {
        // The gallery is drawn outside the lock: from a copy of the lists.
        MessageRef lists = MessageRef::make();
        lists.copy(&Message::media, message);
        lists.copy(&Message::artifacts, message);
        now.media_lists = lists.copy();
    }
    // What is shown of the text: a windowed one by its two parts and the
    // count left out (hashing tens of megabytes at every update of a long
    // running answer held the window's thread).
    std::size_t text_hash = 0;
    if (now.window) {
        const std::string_view text(now.content);
        text_hash = std::hash<std::string_view>{}(text.substr(0, now.window->head_end)) ^
                    (std::hash<std::string_view>{}(text.substr(now.window->end_start)) * 31) ^
                    static_cast<std::size_t>(now.window->omitted);
    } else {
        text_hash = std::hash<std::string>{}(now.content);
    }
    now.signature = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", now.media, now.live, now.content.size(), text_hash,
                                std::hash<std::string>{}(activity_now), now.token_text, now.live && !now.answer_begun,
                                now.kept_segment);
    return now;
}

void MessageRow::fill(const Page& page, const MessageRef& message) {
    MessageRow& row = *this;
    Shown now = read_shown(message);
    const std::string& content = now.content;
    // Only a row whose run changed is drawn again.
    if (row.signature == now.signature && row.run == now.run) return;
    row.signature = now.signature;
    row.run = now.run;
    row.running = now.live;
    row.answer_shown = now.answer_begun;
    row.end_start = now.window ? now.window->end_start : 0;
    const bool panel = (!row.user && now.live && !now.answer_begun) || now.kept_segment;
    if (panel) fill_activity(page, message);
    // The activity rows give way to the answer once it is drawn: the panel
    // stays above it until then, so that no frame is without either.
    const bool panel_leaves = !panel && row.activity && row.activity->exists() && !content.empty();
    if (!panel && !panel_leaves) drop_panel_now();
    if (content.empty() && !row.user) {
        drop_text(row.head);
        drop_text(row.tail);
        drop(row.note);
    } else if (!now.window) {
        fill_text(page, row.head, content, row.user ? std::string("plain") : std::string(), now.live, Slot::head);
        drop_text(row.tail);
        drop(row.note);
    } else {
        // A very long answer: its head, the note of what is left out with
        // 打开全文, and its end (the web view's page shows the same).
        std::string head_text = content.substr(0, now.window->head_end);
        if (now.window->close_fence) head_text += "\n" + now.window->fence + "\n";
        fill_text(page, row.head, head_text, {}, now.live, Slot::head);
        fill_note(page, pavo_ui::text_window::omitted_note(now.window->omitted));
        fill_text(page, row.tail, content.substr(now.window->end_start), {}, now.live, Slot::tail);
    }
    if (panel_leaves) drop_panel_when_drawn(page);
    if (now.media != row.media_count) fill_media(page, now.media_lists, now.media);
    else place_media();
    fill_tokens(page, now.token_text);
    // A finished answer with nothing to show (the part of a steered turn
    // whose rows were closed) takes no room: no empty band between the
    // question and the user's guidance.
    take_no_room(!row.user && !now.live && content.empty() && !panel && now.media == 0 && now.token_text.empty());
}

void MessageRow::fill_tokens(const Page& page, const std::string& token_text) {
    // The token line; none for an answer that was stopped or paused.
    if (!token_text.empty()) {
        if (!tokens || !tokens->exists()) {
            tokens = ctk::CTkLabel::create(
                *column,
                {{"text", token_text}, {"text_color", S(EVENT_MUTED)}, {"font", palette::font(11)}, {"anchor", "w"}});
            pack_at(*tokens, {{"anchor", "w"}, {"pady", ctk::Pad{2, 4}}}, Slot::tokens);
            page.bind_wheel(tokens->path());
        } else {
            tokens->configure({{"text", token_text}});
        }
    } else if (tokens) {
        if (tokens->exists()) tokens->destroy();
        tokens.reset();
    }
}

std::string MessageRow::TextPart::text_path() const {
    if (box && box->exists()) return box->textbox_path();
    return rich_text_path(body);
}

std::string MessageRow::text_path() const {
    return head.text_path();
}

std::string MessageRow::end_text_path() const {
    const std::string end = tail.text_path();
    return end.empty() ? head.text_path() : end;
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
    drop(row.media);
    row.media_count = count;
    if (count == 0 || !media_view().draw) return;
    row.media = media_view().draw(*row.column, media_lists);
    if (!row.media) return;
    place_media();
    page.bind_wheel(row.media->path());
}

void MessageRow::place_media() {
    if (!media || !media->exists()) return;
    // Further from an answer's text than from the top of a row without one.
    const bool text_shown = head.body && head.body->exists();
    const ctk::Pad pady = text_shown ? ctk::Pad{6, 4} : ctk::Pad{2, 4};
    if (media->winfo_manager() == "pack") media->pack({{"pady", pady}});
    else pack_at(*media, {{"fill", "x"}, {"pady", pady}}, Slot::media);
}

std::optional<std::string> MessageRow::packed_after(Slot slot) const {
    // The parts of a row, top to bottom.
    const std::shared_ptr<ctk::Widget> parts[] = {activity, head.body, note, tail.body, media, tokens};
    for (std::size_t i = static_cast<std::size_t>(slot) + 1; i < std::size(parts); ++i)
        if (parts[i] && parts[i]->exists() && parts[i]->winfo_manager() == "pack") return parts[i]->path();
    return std::nullopt;
}

void MessageRow::pack_at(ctk::Widget& widget, ctk::Options place, Slot slot) {
    if (const auto before = packed_after(slot)) place.emplace_back("before", *before);
    widget.pack(place);
}

void MessageRow::drop(std::shared_ptr<ctk::Widget> widget) {
    if (widget && widget->exists()) widget->destroy();
}

void MessageRow::drop_text(TextPart& part) {
    drop(part.body);
    part.body.reset();
    part.box.reset();
}

namespace {
// The keyboard is in `widget` or in a window below it.
bool holds_keyboard(const std::shared_ptr<ctk::Widget>& widget) {
    if (!widget || !widget->exists()) return false;
    const auto focus = tk::try_call({"focus"});
    const std::string holder = focus ? focus->str() : std::string();
    return holder == widget->path() || holder.starts_with(widget->path() + ".");
}
} // namespace

void MessageRow::fill_text(const Page& page, TextPart& part, const std::string& text, std::string kind, bool live,
                           Slot slot) {
    // A text the reader clicked into that gives way to another (a live view
    // to the finished answer's box) hands the keyboard on to it: Tk gives a
    // destroyed window's focus to the top-level, where the page keys do
    // nothing and typed keys reach no one.
    const bool had_keyboard = holds_keyboard(part.body);
    struct HandOn {
        TextPart& part;
        bool had;
        ~HandOn() {
            if (!had || holds_keyboard(part.body)) return;
            if (const std::string text = part.text_path(); !text.empty()) tk::try_call({"focus", text});
        }
    } hand_on{part, had_keyboard};
    // A running answer is drawn by the live Markdown view whatever its text
    // holds so far (a heading may come in the next piece); a finished
    // Markdown answer takes that view over in place.
    if (kind.empty()) kind = pavo_ui::markdown_message::markdown_render_kind(text);
    if (live && !user) kind = "stream";
    std::shared_ptr<ctk::Widget> rich;
    if (kind != "plain" && body_factory()) {
        std::shared_ptr<ctk::Widget> current;
        if (part.body && part.body != part.box && part.body->exists()) current = part.body;
        rich = body_factory()(*column, text, kind, current);
        if (rich != current) {
            drop_text(part);
            // Full width, as the plain box and the rows around it.
            if (rich) pack_at(*rich, {{"fill", "x"}, {"pady", ctk::Pad{0, 2}}}, slot);
        }
    }
    if (!rich && part.body && part.body != part.box) drop_text(part); // a Markdown body gives way to the plain box
    if (rich) {
        if (rich != part.body) {
            page.bind_wheel(rich->path());
            // A view that takes a lower height once fitted (a long answer's
            // end when it finishes) would leave the page's canvas at its old
            // size, the reader at its end looking at blank space below it.
            auto tallest = std::make_shared<int>(0);
            tk::bind(
                rich->path(), "<Configure>",
                [resized = page.box_resized, tallest](const tk::Event& e) {
                    if (e.height < *tallest && resized) tk::after_idle(resized);
                    *tallest = std::max(*tallest, e.height);
                },
                true);
            // Windows the view embeds later (tables, pictures, code
            // headers of the part still rendering) scroll the page too.
            const std::string inner = rich_text_path(rich);
            if (auto md = std::dynamic_pointer_cast<ctk_markdown::CTkMarkdown>(
                    ctk::Widget::find(inner.substr(0, inner.rfind('.')))))
                md->on_window_embedded = [bind = page.bind_wheel](const std::string& window) { bind(window); };
        }
        part.body = rich;
    } else if (part.box && part.box->exists()) {
        set_box_text(page, *part.box, text);
    } else {
        part.box = make_box(page, *column, text, slot);
        part.body = part.box;
    }
}

void MessageRow::fill_note(const Page& page, const std::string& text) {
    if (note && note->exists()) {
        if (note_label && note_label->exists()) note_label->configure({{"text", text}});
        return;
    }
    note = ctk::CTkFrame::create(*column, {{"fg_color", "transparent"},
                                           {"corner_radius", 8},
                                           {"border_width", 1},
                                           {"border_color", S(BUBBLE_BORDER)},
                                           {"height", 1}});
    pack_at(*note, {{"fill", "x"}, {"pady", ctk::Pad{10, 10}}}, Slot::note);
    note_label = ctk::CTkLabel::create(*note, {{"text", text},
                                               {"text_color", S(palette::MUTED)},
                                               {"font", palette::font(13)},
                                               {"anchor", "w"},
                                               {"justify", "left"}});
    note_label->pack({{"side", "left"}, {"padx", ctk::Pad{12, 8}}, {"pady", 8}});
    auto open = ctk::CTkButton::create(*note, {{"text", "打开全文"},
                                               {"width", 72},
                                               {"height", 26},
                                               {"corner_radius", 6},
                                               {"fg_color", S(palette::WHOLE_TEXT_BUTTON)},
                                               {"hover_color", S(palette::WHOLE_TEXT_BUTTON_HOVER)},
                                               {"text_color", S(palette::WHITE)},
                                               {"font", palette::font(12)}});
    open->configure({{"command", ctk::Command([open_text = page.open_whole_text, key = key_] {
                          if (open_text) open_text(key);
                      })}});
    open->pack({{"side", "left"}, {"pady", 8}});
    page.bind_wheel(note->path());
}

ctk::Options MessageRow::separator_place() {
    return {{"fill", "x"},
            {"padx", ctk::Pad{message_row::AI_LEFT_PAD, message_row::AI_RIGHT_PAD}},
            {"pady", ctk::Pad{0, 12}}};
}

ctk::Options MessageRow::column_place() {
    return {{"fill", "x"}, {"padx", ctk::Pad{message_row::AI_LEFT_PAD, message_row::AI_RIGHT_PAD}}};
}

void MessageRow::take_no_room(bool empty) {
    if (user || empty == empty_ || !frame || !frame->exists() || !column || !column->exists()) return;
    empty_ = empty;
    if (empty) {
        tk::try_call({"pack", "configure", frame->path(), "-pady", 0});
        if (separator && separator->exists()) separator->pack_forget();
        column->pack_forget();
        // A frame keeps the size its last packed child gave it.
        frame->configure({{"height", 1}});
        return;
    }
    tk::try_call({"pack", "configure", frame->path(), "-pady",
                  tk::Arg(std::vector<tk::Arg>{frame_pady.first, frame_pady.second})});
    if (separator && separator->exists()) separator->pack(separator_place());
    column->pack(column_place());
}

void MessageRow::drop_panel_now() {
    drop(activity);
    activity.reset();
    activity_lines.clear();
    activity_signature.clear();
    spin_chain.reset();
}

namespace {

// Runs `then` once `ready` holds, looking every kPanelCheckMs while the
// panel stands, or after `checks` looks all the same.
void when_ready(std::weak_ptr<ctk::CTkFrame> panel, std::function<bool()> ready, std::function<void()> then,
                int checks) {
    const auto standing = panel.lock();
    if (!standing || !standing->exists()) return;
    if (ready() || checks <= 0) {
        then();
        return;
    }
    tk::after(kPanelCheckMs, [panel = std::move(panel), ready = std::move(ready), then = std::move(then), checks] {
        when_ready(panel, ready, then, checks - 1);
    });
}

// Whether the texts of `parts` are drawn on the screen: each once the server
// has shown it and the window has had its next chance to draw it (its own
// redrawing is set by that exposure first).
std::function<bool()> shown_on_screen(const std::vector<std::shared_ptr<ctk::Widget>>& parts) {
    auto waiting = std::make_shared<int>(0);
    for (const auto& part : parts) {
        const std::string text = MessageRow::rich_text_path(part);
        if (text.empty()) continue;
        ++*waiting;
        auto exposed = [waiting, seen = std::make_shared<bool>(false)](const tk::Event&) {
            if (!std::exchange(*seen, true)) tk::after_idle([waiting] { --*waiting; });
        };
        tk::bind(text, "<Expose>", exposed, true);
    }
    return [waiting] { return *waiting == 0; };
}

} // namespace

void MessageRow::drop_panel_when_drawn(const Page& page) {
    std::shared_ptr<ctk::CTkFrame> panel = activity;
    activity.reset();
    activity_lines.clear();
    activity_signature.clear();
    spin_chain.reset();
    if (!panel || !panel->exists()) return;
    // The answer's parts stand below the panel, drawn where they will stay,
    // and the panel goes once they show: moved up into its place they keep
    // what they show. (Parts drawn out of sight and moved into view showed
    // their bare background until drawn again, the whole column for a
    // moment.)
    const std::weak_ptr<ctk::CTkFrame> weak_panel = panel;
    auto leave = [weak_panel, resized = page.box_resized] {
        if (const auto standing = weak_panel.lock(); standing && standing->exists()) standing->destroy();
        if (resized) resized();
    };
    when_ready(weak_panel, shown_on_screen({head.body, tail.body}), leave, kPanelChecks);
}

void MessageRow::fill_activity(const Page& page, const MessageRef& message) {
    MessageRow& row = *this;
    std::vector<conv::ActivityRow> items;
    {
        std::string now_signature = conv::activity_signature(message);
        if (row.activity && row.activity->exists() && row.activity_signature == now_signature) return;
        items = conv::activity_rows(message);
        row.activity_signature = std::move(now_signature);
    }
    if (!row.activity || !row.activity->exists()) {
        row.activity =
            ctk::CTkFrame::create(*row.column, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
        row.activity_lines.clear();
        // The rows go above the answer.
        pack_at(*row.activity, {{"fill", "x"}, {"pady", ctk::Pad{5, 0}}}, Slot::activity);
    }
    // The rows are changed in place: a panel built anew at each change showed
    // for a frame without its rows (the streamed answer's row among them;
    // ActivityPanel.TheRowsStayOnTheScreenWhileTheyChange reads the screen
    // for it).
    std::vector<std::weak_ptr<ctk::CTkLabel>> spinners;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const conv::ActivityRow& item = items[i];
        const bool active = item.mark == conv::RowMark::spinner;
        const bool failed = item.mark == conv::RowMark::failed;
        if (i == row.activity_lines.size()) {
            ActivityLine line;
            line.frame = ctk::CTkFrame::create(*row.activity,
                                               {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
            line.frame->pack({{"fill", "x"}, {"pady", ctk::Pad{2, 4}}});
            line.mark = ctk::CTkLabel::create(*line.frame,
                                              {{"width", 20}, {"font", palette::font(13, "bold")}, {"anchor", "w"}});
            line.mark->pack({{"side", "left"}});
            line.text = ctk::CTkLabel::create(*line.frame, {{"font", palette::font(12)},
                                                            {"anchor", "w"},
                                                            {"justify", "left"},
                                                            {"wraplength", kWidestActivityText}});
            line.text->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{6, 0}}});
            // Past 900 px or its row's width, whichever is less, the text
            // wraps: at 900 px alone a row in a 1280 px window lost its end
            // at the column's edge.
            text_fit::wrap_to_width(line.text, kWidestActivityText);
            page.bind_wheel(line.frame->path());
            row.activity_lines.push_back(std::move(line));
        }
        ActivityLine& line = row.activity_lines[i];
        const std::string mark = active ? "◌" : failed ? "!" : "✓";
        const std::string look = mark + (active ? "a" : "d");
        if (line.look != look) {
            line.mark->configure({{"text", mark},
                                  {"text_color", active   ? S(EVENT_RUNNING)
                                                 : failed ? S(EVENT_ERROR)
                                                          : S(EVENT_DONE)}});
            line.text->configure({{"text_color", active ? S(EVENT_TEXT) : S(EVENT_MUTED)}});
            line.look = look;
        }
        if (line.shown != item.text) {
            line.text->configure({{"text", item.text}});
            line.shown = item.text;
        }
        if (active) spinners.push_back(line.mark);
    }
    while (row.activity_lines.size() > items.size()) {
        drop(row.activity_lines.back().frame);
        row.activity_lines.pop_back();
    }
    // The marks of active rows turn until the rows change or go: a chain of
    // ticks ends one tick after its labels are gone or a newer chain began.
    const auto chain = std::make_shared<int>(0);
    row.spin_chain = chain;
    if (spinners.empty()) return;
    struct Spin {
        static void tick(std::vector<std::weak_ptr<ctk::CTkLabel>> labels, std::weak_ptr<int> chain,
                         std::size_t frame) {
            static const char* const frames[] = {"◜", "◝", "◞", "◟"};
            if (chain.expired()) return;
            bool alive = false;
            for (auto& weak : labels)
                if (auto label = weak.lock(); label && label->exists()) {
                    label->configure({{"text", frames[frame % 4]}});
                    alive = true;
                }
            if (alive) tk::after(110, [labels, chain, frame] { tick(labels, chain, frame + 1); });
        }
    };
    Spin::tick(std::move(spinners), chain, 0);
}

std::shared_ptr<ctk::CTkTextbox> MessageRow::make_box(const Page& page, ctk::CTkFrame& parent, const std::string& text,
                                                      Slot slot) {
    // A user bubble is as wide as its longest line (by the estimate of its
    // display units, or as the font draws it where that is wider) and as tall
    // as its wrapped text, with no scrollbar; an answer takes the column.
    const int font_size = user ? 14 : 16;
    const int width = user ? conv::message_text_width(text, 14, 44, message_row::USER_WRAP) : message_row::AI_WIDTH;
    const int height = user ? conv::message_text_height(text, width, 14, 30, message_row::BUBBLE_ESTIMATE_MAX_PX)
                            : conv::text_height(text, 76, 42, message_row::ANSWER_MAX_PX);
    auto made =
        ctk::CTkTextbox::create(parent, {{"width", width},
                                         {"height", height},
                                         {"fg_color", user ? S(palette::CARD2) : S(palette::PANEL)},
                                         {"text_color", user ? S(message_row::TEXT) : S(message_row::TEXT2)},
                                         {"border_width", 0},
                                         {"corner_radius", 0},
                                         {"font", palette::font(font_size)},
                                         {"wrap", user ? "char" : "word"},
                                         {"activate_scrollbars", !user && height >= message_row::ANSWER_MAX_PX}});
    if (user) made->pack({{"padx", 14}, {"pady", ctk::Pad{8, 8}}});
    else pack_at(*made, {{"fill", "x"}, {"pady", ctk::Pad{0, 2}}}, slot);
    const std::string inner = made->textbox_path();
    if (const int fits = user ? text_fit::measured_text_width(inner, text, message_row::USER_WRAP) : 0; fits > width)
        made->configure({{"width", fits}});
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

namespace {
constexpr const char* kReadOnlyTag = "PavoReadOnlyText";
constexpr const char* kHandTyping = "hand_typing";

// The bindings of every read-only box, on one tag bound once: Tk keeps an
// entry for each window binding it ever held at once for the program's life,
// and a long answer's thousands of boxes bound one by one left megabytes of
// them behind. A box's own hand-over of typed keys is kept with its window.
void bind_read_only_tag() {
    if (!tk::call({"bind", kReadOnlyTag}).str_list().empty()) return; // bound in this interpreter
    auto select_all = [](const tk::Event& e) {
        tk::try_call({e.widget, "tag", "add", "sel", "1.0", "end-1c"});
        tk::try_call({e.widget, "mark", "set", "insert", "1.0"});
        return tk::Flow::Break;
    };
    auto copy = [](const tk::Event& e) {
        if (auto selected = tk::try_call({e.widget, "get", "sel.first", "sel.last"}))
            tk::clipboard_set(selected->str());
        return tk::Flow::Break;
    };
    tk::bind_flow(kReadOnlyTag, "<Key>", [select_all](const tk::Event& e) {
        const std::string key = pavo_base::lower(e.keysym);
        const bool control = (e.state & 4) != 0;
        if (control && (key == "c" || key == "insert")) return tk::Flow::Continue;
        if (control && key == "a") return select_all(e);
        // What would type text goes to the composer.
        using HandTyping = std::function<bool(const tk::Event&)>;
        if (tk::Handle box = tk::Handle::find(e.widget))
            if (auto hand = box.get_or<HandTyping>(kHandTyping, {})) hand(e);
        return tk::Flow::Break;
    });
    tk::bind_flow(kReadOnlyTag, "<Control-a>", select_all);
    tk::bind_flow(kReadOnlyTag, "<Control-c>", copy);
    tk::bind_flow(kReadOnlyTag, "<Control-Insert>", copy);
    for (const char* edit : {"<<Paste>>", "<<PasteSelection>>", "<<Cut>>", "<<Clear>>", "<<Undo>>", "<<Redo>>"})
        tk::bind_flow(kReadOnlyTag, edit, [](const tk::Event&) { return tk::Flow::Break; });
}
} // namespace

void MessageRow::make_read_only(const std::string& text_path,
                                const std::function<bool(const tk::Event&)>& hand_typing) {
    // The box stays editable for Tk (a disabled text widget selects badly) and
    // takes no edit from the keyboard or the mouse: only selecting and copying.
    bind_read_only_tag();
    if (hand_typing) tk::Handle::of(text_path).set(kHandTyping, hand_typing);
    auto tags = tk::call({"bindtags", text_path}).str_list();
    if (std::find(tags.begin(), tags.end(), kReadOnlyTag) != tags.end()) return;
    const auto own = std::find(tags.begin(), tags.end(), text_path);
    tags.insert(own == tags.end() ? tags.begin() : own + 1, kReadOnlyTag);
    tk::call({"bindtags", text_path, tk::Arg(tags)});
}

void MessageRow::set_box_text(const Page& page, ctk::CTkTextbox& target, const std::string& text) {
    if (target.get("1.0", "end-1c") == text) return;
    target.delete_text("1.0", "end");
    target.insert("1.0", text);
    if (user)
        text_fit::schedule_content_fit(target.path(), target.textbox_path(), 30, message_row::BUBBLE_MAX_PX,
                                       page.box_resized);
    else page.schedule_fit(target.textbox_path());
}

} // namespace pavo_app::chat_page
