/*
 * Keeps the drawn rows of a conversation in step with its messages while redrawing as little as
 * possible. reconcile is the centre: it copies the reachable messages under AppStateLock, chooses
 * a range by a pixel budget, removes rows outside it and creates missing ones. fill_row updates a
 * row only when its signature changed. Streaming text goes to fill_row through stream_update,
 * which paces it, and schedule_fit with fit_pass later corrects the estimated box heights. Widget
 * work runs through Tk timers and events, whose callbacks hold a copy of alive_ and check it
 * before touching the page.
 */
#include "pavo_app/chat_page.h"

#include <algorithm>

#include <fmt/format.h>

#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_base/text.h"
#include "pavo_runtime/app_state_lock.h"
#include "pavo_runtime/codex_event_stream.h"
#include "pavo_ui/markdown_text.h"
#include "tk/clipboard.h"
#include "tk/tk.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;
namespace conv = conversation;

namespace {

// These pads set the columns apart: the user's bubble sits on the right, an answer fills the width
// between its two. The copy button of an answer is placed relative to AI_LEFT_PAD as well.
constexpr int AI_LEFT_PAD = 36;
constexpr int AI_RIGHT_PAD = 76;
constexpr int USER_LEFT_PAD = 120;
constexpr int USER_RIGHT_PAD = 118;
constexpr int USER_WRAP = 690;
constexpr int AI_WIDTH = 760; // width the size estimate assumes for an answer
// Rows of an opened conversation drawn per step once its first screen is shown
// (a row takes a few milliseconds: the steps stay well below what a user feels).
constexpr std::size_t kRestRowsPerStep = 4;
constexpr std::string_view EVENT_MUTED = "#8E929A";
constexpr std::string_view EVENT_TEXT = "#D9DCE2";
constexpr std::string_view EVENT_DONE = "#7DD3A7";
constexpr std::string_view EVENT_RUNNING = "#AEB6FF";
constexpr std::string_view EVENT_ERROR = "#FF6B6B";

// One factory shared by every ChatPage. It is empty until set_body_factory is called, and fill_row
// then uses the plain text box for Markdown too.
ChatPage::BodyFactory& body_factory() {
    static ChatPage::BodyFactory factory;
    return factory;
}

// Both callers hold AppStateLock here, and a new one should as well, since the flag belongs to
// shared message data.
bool is_running(const Dict& m) {
    return pavo_base::truthy(m.get("_running"));
}

// The first line of an activity item's text, cut to a row's width.
std::string row_text(const Dict& item) {
    std::string text = pavo_runtime::codex_event_stream::text_of(item.get("text"));
    if (text.empty()) text = text_of(item.get("title"));
    if (text.empty()) text = text_of(item.get("type"));
    // Only the part before the first line break is kept: "Run\nls" gives "Run". A result left
    // empty makes fill_activity skip the item.
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    return std::string(pavo_base::strip(text));
}

} // namespace

// What reconcile copies out of the session. messages starts at the first index the window can
// reach, so its element 0 is usually not message 0 of a long conversation.
struct ChatPage::Snapshot {
    std::string id;
    std::vector<Dict> messages;
};

void ChatPage::set_body_factory(BodyFactory factory) {
    body_factory() = std::move(factory);
}

ChatPage::ChatPage(WindowServices services, std::function<void(const std::string&)> use_prompt)
    : services_(std::move(services)), use_prompt_(std::move(use_prompt)) {}

// The flag falls before anything else, so a callback that still arrives finds the page gone.
// forget then cancels the timers whose ids are kept.
ChatPage::~ChatPage() {
    *alive_ = false;
    if (tk::has_interp()) forget();
}

void ChatPage::build(ctk::CTkFrame& content) {
    // Drops pointers, timers and rows of an earlier build first; they belong to widgets in a
    // content area that is being filled anew.
    forget();
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(1, {{"weight", 0}});
    messages_frame_ = ctk::CTkScrollableFrame::create(content, {{"fg_color", "transparent"},
                                                                {"corner_radius", 0},
                                                                {"scrollbar_button_color", S(BORDER)},
                                                                {"scrollbar_button_hover_color", S(CARD3)}});
    messages_frame_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    // One wheel notch moves the page by the same few lines everywhere.
    tk::call({messages_frame_->parent_canvas_path(), "configure", "-yscrollincrement", 3});
    // Called while the area has no rows yet; widgets made later are bound where they are created.
    bind_wheel_tree(messages_frame_->path());
    // A requested move to the end holds while the drawn rows settle their
    // heights, until the user scrolls.
    auto alive = alive_;
    tk::bind(
        messages_frame_->inner_path(), "<Configure>",
        [this, alive](const tk::Event&) {
            // A row that settles to its real height changes the content's size and would push the
            // end out of view. follow_bottom_ repeats the move to the end each time, until a notch
            // up clears it.
            if (*alive && follow_bottom_ && shown()) messages_frame_->yview_moveto(1.0);
        },
        true);
}

// Lets go of the widgets without destroying them, where clear_rows destroys them and keeps the
// message area. Clearing conversation_ makes the next reconcile treat a session with an id as
// newly opened.
void ChatPage::forget() {
    // A step scheduled by schedule_rest keeps the number it was made with and does nothing once
    // this has moved on.
    ++rest_generation_;
    for (tk::TimerId* t : {&fit_timer_, &bottom_timer_, &autoload_timer_}) {
        if (*t && tk::has_interp()) tk::after_cancel(*t);
        *t = 0;
    }
    for (auto& [key, row] : rows_)
        if (row.stream_timer && tk::has_interp()) tk::after_cancel(row.stream_timer);
    rows_.clear();
    order_.clear();
    empty_widgets_.clear();
    fit_dirty_.clear();
    hint_.reset();
    hint_label_.reset();
    newer_.reset();
    conversation_.clear();
    render_key_.clear();
    messages_frame_.reset();
}

std::optional<std::string> ChatPage::layout_signature() const {
    if (!shown()) return std::string();
    // For an area of 800 by 600 this is "|800x600"; a page not shown gives the empty text.
    return fmt::format("|{}x{}", messages_frame_->winfo_width(), messages_frame_->winfo_height());
}

int ChatPage::line_px() {
    // 0 means not measured yet. The line height is asked of Tk once and then kept, and is never
    // below 12.
    if (line_px_ == 0) {
        const ctk::Font f = F(13);
        line_px_ = std::max(
            12,
            static_cast<int>(
                tk::call({"font", "metrics", tk::Arg(std::vector<tk::Arg>{f.family, f.size}), "-linespace"}).to_int()));
    }
    return line_px_;
}

// ---- drawing the window of the conversation ----

bool ChatPage::stale() {
    // A page without its area counts as stale, so the caller builds it rather than trusting an old
    // key.
    if (!shown()) return true;
    // The session is fetched before the lock is taken; reconcile, load_older and copy_text keep
    // the same order.
    Dict session = services_.session();
    pavo_runtime::AppStateLock lock;
    return conv::render_key(session) != render_key_;
}

void ChatPage::render_messages() {
    reconcile(false);
}

// The argument serves for its key only. The row is drawn from the session's list, so the message
// must be stored there before this call. One that is drawn already changes nothing.
void ChatPage::append_message(const Dict& message) {
    std::string key;
    {
        pavo_runtime::AppStateLock lock;
        key = conv::message_key(message, 0);
    }
    if (rows_.count(key)) return;
    reconcile(false);
}

// A fit timer may stay pending: it then finds an empty fit_dirty_ and does nothing. Emptying that
// list matters because its paths belong to the boxes destroyed here.
void ChatPage::clear_rows() {
    ++rest_generation_;
    for (auto& [key, row] : rows_) destroy_row(row);
    rows_.clear();
    order_.clear();
    for (auto& w : empty_widgets_)
        if (w->exists()) w->destroy();
    empty_widgets_.clear();
    for (auto* w : {&hint_, &newer_})
        if (*w && (*w)->exists()) (*w)->destroy();
    hint_.reset();
    hint_label_.reset();
    newer_.reset();
    fit_dirty_.clear();
}

// The timer goes first, since its draw would look for this row. Destroying the frame takes the
// row's other widgets with it, as Tk destroys children with their parent.
void ChatPage::destroy_row(Row& row) {
    if (row.stream_timer) tk::after_cancel(row.stream_timer);
    row.stream_timer = 0;
    if (row.frame && row.frame->exists()) row.frame->destroy();
}

void ChatPage::draw_empty() {
    if (!empty_widgets_.empty() && empty_widgets_.front()->exists()) return;
    empty_widgets_.clear();
    auto title = ctk::CTkLabel::create(*messages_frame_,
                                       {{"text", "新建任务"}, {"font", F(25, "bold")}, {"text_color", S(TEXT)}});
    title->pack({{"pady", ctk::Pad{120, 8}}});
    auto hint = ctk::CTkLabel::create(
        *messages_frame_,
        {{"text", "输入需求、选择技能或添加文件，开始一次任务。"}, {"font", F(12)}, {"text_color", S(MUTED)}});
    hint->pack();
    empty_widgets_ = {title, hint};
    // The canvas may still be scrolled down from the conversation shown before.
    messages_frame_->yview_moveto(0.0);
}

// keep_anchor is true only when load_older calls: the view must then neither jump to the end nor
// start with a short first screen.
void ChatPage::reconcile(bool keep_anchor) {
    if (!shown()) return;
    // Only the messages the window can reach are read: the cost does not
    // follow the conversation's length.
    Snapshot snap;
    std::string key_now;
    std::vector<std::string> keys;
    std::size_t total = 0, first = 0;
    {
        Dict session = services_.session();
        pavo_runtime::AppStateLock lock;
        snap.id = text_of(session.get("id"));
        Value list = session.get("messages");
        if (const List* l = list.if_list()) {
            total = l->size();
            first = window_.range(snap.id, total).start;
            snap.messages.reserve(total - first);
            for (std::size_t i = first; i < total; ++i) {
                const Dict* d = (*l)[i].if_dict();
                // An entry that is no Dict becomes an empty one instead of being left out, because
                // later steps find a message by its index less `first`.
                snap.messages.push_back(d ? *d : Dict());
            }
        }
        // Taken under the same lock as the messages, so the key describes what was copied. A
        // change after the lock gives the session another key, and stale() reports it.
        key_now = conv::render_key(session);
    }
    bool opened = false;
    if (snap.id != conversation_) {
        // Another conversation: its predecessor's widgets and timers go.
        clear_rows();
        conversation_ = snap.id;
        user_scrolled_ = false;
        follow_bottom_ = false;
        // Marks the first drawing of a conversation, which may draw just its last screen and ends
        // with a scroll to the bottom.
        opened = true;
    }
    render_key_ = key_now;
    // Also the case when "messages" is missing or no list, since total stays 0 then.
    if (total == 0) {
        clear_rows();
        draw_empty();
        return;
    }
    for (auto& w : empty_widgets_)
        if (w->exists()) w->destroy();
    empty_widgets_.clear();

    // The drawn window, kept within the content budget: from the end on a
    // first show, from its top once the user loaded older messages.
    std::size_t start = first, end = total;
    // Indexes below are the conversation's; snap.messages starts at `first`.
    auto message_at = [&](std::size_t i) -> const Dict& { return snap.messages[i - first]; };
    std::vector<std::string> all_keys(total - first);
    {
        pavo_runtime::AppStateLock lock;
        // The key is made with the message's index in the whole conversation, not in the snapshot;
        // copy_text does the same when it looks a key up.
        for (std::size_t i = first; i < total; ++i) all_keys[i - first] = conv::message_key(message_at(i), i);
    }
    auto key_at = [&](std::size_t i) -> const std::string& { return all_keys[i - first]; };
    auto estimate = [&](std::size_t i) {
        // A row already laid out counts with its real height. Tk reports a height of 1 before
        // layout, so such a row and an undrawn one are estimated, with 48 added for what surrounds
        // the text.
        auto it = rows_.find(key_at(i));
        if (it != rows_.end() && it->second.frame->exists() && it->second.frame->winfo_height() > 1)
            return it->second.frame->winfo_height();
        pavo_runtime::AppStateLock lock;
        const Dict& m = message_at(i);
        const bool user = text_of(m.get("role")) == "user";
        return conv::estimate_box_height(text_of(m.get("content")), user ? USER_WRAP : AI_WIDTH, line_px()) + 48;
    };
    long budget = conv::kContentBudgetPx;
    // Set by load_older: the range then grows downwards from the top, so the budget drops messages
    // at the lower end. With 1000 px left and heights of 600, 300 and 400, two are taken.
    if (from_top_[snap.id]) {
        std::size_t i = start;
        for (; i < total; ++i) {
            budget -= estimate(i);
            // The test on i keeps at least one message, even one that alone exceeds the budget.
            if (budget < 0 && i > start) break;
        }
        end = i;
        // Once the range reaches the latest message nothing is cut off below, and later calls
        // count from the end again.
        if (end == total) from_top_[snap.id] = false;
    } else {
        // The same count upwards from the latest message, which stays in the range however tall it
        // is. start ends as the number of older messages left out.
        std::size_t i = total;
        while (i > start) {
            budget -= estimate(i - 1);
            if (budget < 0 && i < total) break;
            --i;
        }
        start = i;
    }
    // A conversation just opened shows its end: the messages that fill the
    // view are drawn now, the older ones of the window above them once the
    // window is on the screen and idle.
    std::size_t draw_from = start;
    // Without a when_shown service there is nobody to start the later steps, so the whole range is
    // drawn now.
    if (opened && !keep_anchor && !from_top_[snap.id] && services_.when_shown) {
        int view = messages_frame_->winfo_height();
        if (view <= 1) view = DEFAULT_WINDOW_HEIGHT; // not laid out yet: the tallest first window
        // The estimates run high (a row's padding and buttons counted in full):
        // the view's height of them covers it.
        long filled = 0;
        // Walks up until the view is filled, but takes two messages at least if the range has
        // them: for a view of 700 px and a last message of 800 px the one above it is included
        // too.
        std::size_t i = end;
        while (i > start && (filled < view || end - i < 2)) filled += estimate(--i);
        draw_from = i;
    }
    keys.assign(all_keys.begin() + static_cast<long>(draw_from - first),
                all_keys.begin() + static_cast<long>(end - first));

    // Rows that left the window go; the others stay as they are drawn.
    std::map<std::string, std::size_t> wanted;
    for (std::size_t i = 0; i < keys.size(); ++i) wanted[keys[i]] = start + i;
    // A row is also dropped when its frame was destroyed from outside, so that it counts as
    // missing and is made anew. erase returns the next position, which keeps the loop valid.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!wanted.count(it->first) || !it->second.frame->exists()) {
            destroy_row(it->second);
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    // Placed before the missing rows are made. A row added at the top is packed directly before
    // the row below it and so lands under the hint.
    show_hint(start);
    // Missing rows are drawn in place: before the next drawn row below them.
    std::vector<std::string> order;
    std::size_t drawn_now = 0;
    bool rest_left = false;
    // Goes from the bottom up, because a new row needs the path of the row below it as its place.
    // The decrement inside the condition ends the loop at 0 without an unsigned wrap.
    for (std::size_t i = keys.size(); i-- > 0;) {
        const std::string& key = keys[i];
        const Dict& m = message_at(start + i);
        auto it = rows_.find(key);
        // A limit of 0 means none. With 4 per step and 10 missing rows, the passes draw 4, 4 and
        // 2; the first two set rest_left, which schedules the next.
        if (it == rows_.end() && rest_rows_per_step_ > 0 && drawn_now == rest_rows_per_step_) {
            rest_left = true; // this row and the ones above: the next step
            break;
        }
        if (it == rows_.end()) {
            // Counted before the attempt, so a message that fails to draw uses up its place in the
            // step too.
            ++drawn_now;
            const std::string* before = nullptr;
            std::string next_path;
            if (!order.empty()) {
                next_path = rows_.at(order.back()).frame->path();
                before = &next_path;
            }
            try {
                draw_row(key, m, before);
            } catch (const std::exception& e) {
                // A message that cannot be drawn leaves no half-built row behind.
                if (auto r = rows_.find(key); r != rows_.end()) {
                    destroy_row(r->second);
                    rows_.erase(r);
                }
                std::fprintf(stderr, "[pavo-chat] message %s not drawn: %s\n", key.c_str(), e.what());
                // The key stays out of order and rows_, so the rows above are still drawn and the
                // next reconcile tries this message again.
                continue;
            }
        } else {
            fill_row(it->second, m); // redrawn only when what it shows changed
        }
        order.push_back(key);
    }
    std::reverse(order.begin(), order.end());
    // Collected from the bottom up and reversed above, so order_ runs from top to bottom;
    // load_older takes its front as the topmost row.
    order_ = std::move(order);
    // Made anew after the rows, as it is packed last and has to stand below the lowest of them.
    show_newer(total - end);
    // A conversation opens at its latest message.
    if (opened && !keep_anchor) schedule_scroll_bottom();
    // Voids a step left from an earlier reconcile before a new one is scheduled, so two chains
    // never run side by side.
    ++rest_generation_;
    if (draw_from > start || rest_left) schedule_rest();
}

// Waits until the window is shown, then for a timer, and calls reconcile, which schedules the
// following step itself while rows are left.
void ChatPage::schedule_rest() {
    auto alive = alive_;
    services_.when_shown([this, alive, generation = rest_generation_] {
        // Drawn in place above the rows on show, unless the page moved on. A
        // timer, not idle work: a pass that completes the pending layout
        // (fit_pass) would otherwise draw these rows too, in its own step.
        tk::after(0, [this, alive, generation] {
            if (!*alive || generation != rest_generation_ || !shown()) return;
            // The limit holds for this one call. It is set back to 0 on both ways out, since an
            // exception would otherwise leave later calls drawing only a few rows.
            rest_rows_per_step_ = kRestRowsPerStep;
            try {
                reconcile(false);
            } catch (...) {
                rest_rows_per_step_ = 0;
                throw;
            }
            rest_rows_per_step_ = 0;
        });
    });
}

// hidden is the number of older messages above the range. The frame is made anew each time, and
// hint_ stays null at 0, which on_wheel reads as nothing older to load.
void ChatPage::show_hint(std::size_t hidden) {
    if (hint_ && hint_->exists()) hint_->destroy();
    hint_.reset();
    hint_label_.reset();
    if (hidden == 0) return;
    hint_ = ctk::CTkFrame::create(*messages_frame_, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
    ctk::Options place{{"fill", "x"}, {"pady", ctk::Pad{2, 8}}};
    // Always above the topmost drawn message.
    for (const std::string& key : order_)
        if (auto it = rows_.find(key); it != rows_.end() && it->second.frame->exists()) {
            place.emplace_back("before", it->second.frame->path());
            break;
        }
    hint_->pack(place);
    hint_label_ = ctk::CTkLabel::create(
        *hint_,
        {{"text", conv::older_messages_hint(hidden)}, {"text_color", S(MUTED)}, {"font", F(11)}, {"anchor", "center"}});
    hint_label_->pack();
    bind_wheel_tree(hint_->path());
}

void ChatPage::show_newer(std::size_t hidden) {
    // The button appears only while the range is counted from the top and stops short of the
    // latest message; otherwise hidden is 0.
    if (newer_ && newer_->exists()) newer_->destroy();
    newer_.reset();
    if (hidden == 0) return;
    newer_ =
        ctk::CTkFrame::create(*messages_frame_, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 1}});
    newer_->pack({{"fill", "x"}, {"pady", ctk::Pad{8, 8}}});
    auto alive = alive_;
    ctk::CTkButton::create(*newer_, {{"text", fmt::format("查看更新的消息（还有 {} 条）", hidden)},
                                     {"height", 28},
                                     {"corner_radius", 14},
                                     {"fg_color", S(CARD2)},
                                     {"hover_color", S(CARD3)},
                                     {"text_color", S(TEXT2)},
                                     {"font", F(11)},
                                     {"command", ctk::Command([this, alive] {
                                          if (!*alive) return;
                                          // Returns to the end: the window forgets the older
                                          // messages it had loaded and the range is counted from
                                          // the bottom again. Both must be done before reconcile,
                                          // which reads them.
                                          window_.reset(conversation_);
                                          from_top_[conversation_] = false;
                                          reconcile(false);
                                          schedule_scroll_bottom();
                                      })}})
        ->pack();
    bind_wheel_tree(newer_->path());
}

ChatPage::Row& ChatPage::draw_row(const std::string& key, const Dict& message, const std::string* before) {
    // The entry is made first and filled step by step. If a later line throws, reconcile finds it
    // under its key and removes what was built.
    Row& row = rows_[key];
    {
        pavo_runtime::AppStateLock lock;
        row.user = text_of(message.get("role")) == "user";
    }
    row.frame = ctk::CTkFrame::create(*messages_frame_, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    ctk::Options place{{"fill", "x"}, {"pady", 6}};
    // Without `before` the row goes to the bottom of the area, as for the lowest row of the range.
    if (before) place.emplace_back("before", *before);
    row.frame->pack(place);
    if (row.user) {
        row.column = ctk::CTkFrame::create(*row.frame, {{"fg_color", S(CARD3)}, {"corner_radius", 14}});
        row.column->pack({{"side", "right"}, {"padx", ctk::Pad{USER_LEFT_PAD, USER_RIGHT_PAD}}});
    } else {
        row.column = ctk::CTkFrame::create(*row.frame, {{"fg_color", "transparent"}, {"corner_radius", 0}});
        row.column->pack({{"fill", "x"}, {"padx", ctk::Pad{AI_LEFT_PAD, AI_RIGHT_PAD}}});
    }
    fill_row(row, message);
    auto alive = alive_;
    // The button keeps the key, not the text, so a click copies what the message holds at that
    // moment, even after a long stream.
    auto copy = ctk::CTkButton::create(*row.frame, {{"text", "复制"},
                                                    {"width", 36},
                                                    {"height", 20},
                                                    {"corner_radius", 6},
                                                    {"fg_color", "transparent"},
                                                    {"hover_color", S(CARD3)},
                                                    {"text_color", S(MUTED)},
                                                    {"font", F(11)},
                                                    {"command", ctk::Command([this, alive, key] {
                                                         if (*alive) copy_text(key);
                                                     })}});
    // A user's button sits left of the bubble, being packed to the right after it. For an answer
    // the left pad is 36 - 30 = 6.
    copy->pack({{"side", row.user ? "right" : "left"},
                {"anchor", "s"},
                {"padx", row.user ? ctk::Pad{0, 4} : ctk::Pad{AI_LEFT_PAD - 30, 0}}});
    // Done last, since the walk reaches only widgets that exist by then. fill_row binds the parts
    // it adds later on its own.
    bind_wheel_tree(row.frame->path());
    ++draw_count_;
    return row;
}

// Reads what the row shows under the lock, compares it with the last drawing, and only then
// touches widgets, with the lock released. The parts are the activity list, the thinking panel,
// the body and the token line.
void ChatPage::fill_row(Row& row, const Dict& message) {
    std::string content, raw_content, signature, run, thinking, raw, token_count;
    bool running;
    {
        pavo_runtime::AppStateLock lock;
        raw_content = text_of(message.get("content"));
        // An answer shows its visible text: raw agent output reduced to its answer.
        content = text_of(message.get("role")) == "user" ? raw_content : conv::shown_answer(message);
        running = is_running(message);
        run = text_of(message.get("run_id"));
        thinking = text_of(message.get("thinking"));
        raw = text_of(message.get("raw_output"));
        if (text_of(message.get("role")) != "user") {
            // The message's own token data come first; the raw output is searched only when they
            // give nothing.
            token_count = conv::message_tokens(Value(message), raw_content);
            if (token_count.empty()) token_count = conv::extract_tokens_from_text(raw);
        }
        Dict m = message;
        std::string events;
        const List rows = pavo_runtime::codex_event_stream::public_events(m);
        for (const Value& item : rows.items())
            if (const Dict* d = item.if_dict()) events += text_of(d->get("status")) + "/" + row_text(*d) + "\n";
        // Sums up what is visible, so an unchanged row costs no widget work. Answer and events
        // count by hash, thinking and raw output by length. A new part of the row needs its value
        // in here, or its changes are not drawn.
        signature = fmt::format("{}|{}|{}|{}|{}|{}|{}", running, content.size(), std::hash<std::string>{}(content),
                                std::hash<std::string>{}(events), thinking.size(), raw.size(), token_count);
    }
    // Only a row whose run changed is drawn again.
    if (row.signature == signature && row.run == run) return;
    row.signature = signature;
    row.run = run;
    row.running = running;
    // stream_update reads this to notice the first words of an answer, which it draws without
    // waiting.
    row.answer_shown = !pavo_base::strip(content).empty();
    if (!row.user) fill_activity(row, message);
    // The thinking panel stands while the answer has not begun.
    const bool thinking_shown = running && pavo_base::strip(content).empty();
    if (thinking_shown) {
        // The panel shows the end of the thinking text, cut on a character boundary.
        std::size_t from = thinking.size() > 600 ? thinking.size() - 600 : 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. For 1000 bytes the cut is at 400;
        // if that is the second byte of a three-byte character, it moves on to 402.
        while (from > 0 && from < thinking.size() && (static_cast<unsigned char>(thinking[from]) & 0xC0) == 0x80)
            ++from;
        const std::string tail = thinking.substr(from);
        std::string shown_text =
            std::string("正在思考") + (tail.empty() ? "…" : "\n" + std::string(pavo_base::strip(tail)));
        if (!row.thinking || !row.thinking->exists()) {
            row.thinking = ctk::CTkLabel::create(*row.column, {{"text", shown_text},
                                                               {"text_color", S(MUTED)},
                                                               {"font", F(12)},
                                                               {"justify", "left"},
                                                               {"anchor", "w"},
                                                               {"wraplength", 640}});
            row.thinking->pack({{"fill", "x"}, {"pady", ctk::Pad{2, 2}}});
            bind_wheel_tree(row.thinking->path());
        } else {
            row.thinking->configure({{"text", shown_text}});
        }
    } else if (row.thinking) {
        if (row.thinking->exists()) row.thinking->destroy();
        row.thinking.reset();
    }
    // An answer without text has no body at all, so nothing stands below the thinking panel. A
    // user's empty message still gets its box.
    if (content.empty() && !row.user) {
        if (row.body && row.body->exists()) row.body->destroy();
        row.body.reset();
        row.box.reset();
    } else {
        // A running answer with Markdown in it is drawn by the live view, which
        // the finished answer then takes over in place.
        std::string kind = pavo_ui::markdown_message::markdown_render_kind(content);
        // "plain" text stays in the text box even while running; only text with Markdown goes to
        // the live view.
        if (running && kind != "plain") kind = "stream";
        std::shared_ptr<ctk::Widget> rich;
        if (kind != "plain" && body_factory()) {
            std::shared_ptr<ctk::Widget> current;
            // Only a Markdown body is offered for reuse. body equal to box means the plain text
            // box, which the factory cannot take over.
            if (row.body && row.body != row.box && row.body->exists()) current = row.body;
            rich = body_factory()(*row.column, content, kind, current);
            // The factory returned another widget, or none: the old body goes. Both pointers are
            // cleared because they may name that same widget.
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
            // A widget that was taken over has its wheel bindings already, so only a new one is
            // bound.
            if (rich != row.body) bind_wheel_tree(rich->path());
            row.body = rich;
        } else if (row.box && row.box->exists()) {
            set_box_text(*row.box, content);
        } else {
            // body and box point to the same widget from here on, which is how the lines above
            // tell a plain body from a Markdown one.
            row.box = make_box(*row.column, content, row.user);
            row.body = row.box;
        }
    }
    // The token line of a finished answer.
    std::optional<std::string> tokens;
    // While the answer runs no count is passed on, so the line first appears when it has finished.
    if (!running && !token_count.empty()) tokens = token_count;
    if (tokens && !row.user) {
        const std::string text = "tokens used " + *tokens;
        if (!row.tokens || !row.tokens->exists()) {
            row.tokens = ctk::CTkLabel::create(
                *row.column, {{"text", text}, {"text_color", S(EVENT_MUTED)}, {"font", F(11)}, {"anchor", "w"}});
            row.tokens->pack({{"fill", "x"}});
            bind_wheel_tree(row.tokens->path());
        } else {
            row.tokens->configure({{"text", text}});
        }
    }
}

// Collects marks and texts under the lock, then replaces the whole list. Entries without text are
// left out, and with no entries the row has no activity frame.
void ChatPage::fill_activity(Row& row, const Dict& message) {
    std::vector<std::pair<conv::RowMark, std::string>> items;
    {
        pavo_runtime::AppStateLock lock;
        Dict m = message;
        // A row spins only while its run is live: an ended run leaves none spinning.
        const bool live = is_running(m);
        const List rows = pavo_runtime::codex_event_stream::public_events(m);
        for (const Value& item : rows.items()) {
            const Dict* d = item.if_dict();
            if (!d) continue;
            const std::string type = text_of(d->get("type"));
            if (type == "agentMessage" || type == "userMessage") continue; // the answer is drawn below
            std::string text = row_text(*d);
            if (text.empty()) continue;
            conv::RowMark mark = conv::row_mark(d->get("status"));
            if (mark == conv::RowMark::spinner && !live) mark = conv::RowMark::still;
            items.emplace_back(mark, std::move(text));
        }
    }
    if (row.activity && row.activity->exists()) row.activity->destroy();
    row.activity.reset();
    if (items.empty()) return;
    // The rows go above the thinking panel and the answer.
    row.activity = ctk::CTkFrame::create(*row.column, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    ctk::Options place{{"fill", "x"}, {"pady", ctk::Pad{0, 4}}};
    // Tk accepts only a packed widget as the target of "before", so children under another
    // geometry manager are passed over. With none found the frame is packed at the end.
    for (const std::string& child : row.column->winfo_children())
        if (child != row.activity->path() && tk::call({"winfo", "manager", child}).str() == "pack") {
            place.emplace_back("before", child);
            break;
        }
    row.activity->pack(place);
    // Only the last rows of a long run are listed.
    const std::size_t first = items.size() > 12 ? items.size() - 12 : 0;
    // The last 12 are shown: of 30 items those with index 18 to 29.
    for (std::size_t i = first; i < items.size(); ++i) {
        const auto& [mark, text] = items[i];
        std::string glyph = "·", colour = S(EVENT_MUTED);
        switch (mark) {
            case conv::RowMark::spinner: glyph = "◌", colour = S(EVENT_RUNNING); break;
            case conv::RowMark::done: glyph = "✓", colour = S(EVENT_DONE); break;
            case conv::RowMark::failed: glyph = "✕", colour = S(EVENT_ERROR); break;
            case conv::RowMark::still: break;
        }
        auto line = ctk::CTkFrame::create(*row.activity, {{"fg_color", "transparent"}, {"corner_radius", 0}});
        line->pack({{"fill", "x"}});
        ctk::CTkLabel::create(*line, {{"text", glyph}, {"text_color", colour}, {"font", F(12)}, {"width", 18}})
            ->pack({{"side", "left"}});
        ctk::CTkLabel::create(*line, {{"text", text},
                                      {"text_color", mark == conv::RowMark::spinner ? S(EVENT_TEXT) : S(EVENT_MUTED)},
                                      {"font", F(12)},
                                      {"anchor", "w"}})
            ->pack({{"side", "left"}, {"fill", "x"}});
    }
    bind_wheel_tree(row.activity->path());
}

std::shared_ptr<ctk::CTkTextbox> ChatPage::make_box(ctk::CTkFrame& parent, const std::string& text, bool user) {
    // A user's bubble follows its text: 10 display units give 10 * 8 + 36 = 116 px, and 100 would
    // give 836, cut to USER_WRAP. An empty text gives 36, which is raised to 60 when the box is
    // made.
    const int width = user ? std::min(USER_WRAP, static_cast<int>(conv::display_units(text)) * 8 + 36) : AI_WIDTH;
    // Only an estimate, so that the box starts near its final size; fit_pass measures it later.
    const int height = conv::estimate_box_height(text, width - 24, line_px());
    auto box = ctk::CTkTextbox::create(parent, {{"width", std::max(width, 60)},
                                                {"height", height + 10},
                                                {"fg_color", user ? S(CARD3) : S(PANEL)},
                                                {"text_color", user ? S(TEXT) : S(TEXT2)},
                                                {"border_width", 0},
                                                {"corner_radius", user ? 14 : 0},
                                                {"font", F(13)},
                                                {"wrap", "word"},
                                                {"activate_scrollbars", height >= conv::kMaxBoxPx}});
    if (user) box->pack({{"padx", 2}, {"pady", 2}});
    else box->pack({{"fill", "x"}});
    set_box_text(*box, text);
    // The box follows its text's height once laid out at its real width.
    const std::string inner = box->textbox_path();
    auto alive = alive_;
    // Bound to the inner text widget, whose real width is known only after layout and changes with
    // the window. A new width wraps the lines differently and so needs another height.
    tk::bind(inner, "<Configure>", [this, alive, inner](const tk::Event&) {
        if (*alive) schedule_fit(inner);
    });
    bind_wheel_tree(box->path());
    return box;
}

void ChatPage::set_box_text(ctk::CTkTextbox& box, const std::string& text) {
    // Read-only but selectable: the text is put in while the box is open.
    box.call({"configure", "-state", "normal"});
    box.delete_text("1.0", "end");
    box.insert("1.0", text);
    box.call({"configure", "-state", "disabled"});
    // New text can need another height at the same width, and then no Configure event would ask
    // for a fit.
    schedule_fit(box.textbox_path());
}

// ---- fitting text boxes to their text ----

void ChatPage::schedule_fit(const std::string& box_path) {
    // Each box is listed once, however often it asks before the pass runs, and one idle callback
    // serves the whole list.
    if (std::find(fit_dirty_.begin(), fit_dirty_.end(), box_path) == fit_dirty_.end()) fit_dirty_.push_back(box_path);
    // Boxes resized while a pass lays them out wait for the next pass, a step
    // of its own, instead of a pass nested in this one.
    if (fit_timer_ || fitting_) return;
    auto alive = alive_;
    fit_timer_ = tk::after_idle([this, alive] {
        if (!*alive) return;
        fit_timer_ = 0;
        fit_pass();
    });
}

void ChatPage::fit_pass() {
    struct Fitting {
        ChatPage& page;
        // Marks the pass as running for as long as this object lives, also when a step throws.
        // While it is set, schedule_fit only collects boxes.
        explicit Fitting(ChatPage& p) : page(p) { page.fitting_ = true; }
        ~Fitting() {
            page.fitting_ = false;
            // Starts the next pass for boxes collected meanwhile. The path is on the list already,
            // so this call just sets the timer.
            if (!page.fit_dirty_.empty() && *page.alive_) page.schedule_fit(page.fit_dirty_.back());
        }
    } fitting(*this);
    auto dirty = std::move(fit_dirty_);
    // A moved-from vector has no guaranteed content, so it is emptied before new paths arrive.
    fit_dirty_.clear();
    bool resized = false;
    for (const std::string& inner : dirty) {
        if (!tk::call({"winfo", "exists", inner}).to_bool()) continue;
        if (tk::call({"winfo", "width", inner}).to_int() <= 1) continue; // not laid out yet: its Configure comes
        // The inner text widget is a child of its CTkTextbox: ".a.b.text" leads to ".a.b", the
        // widget whose height is set.
        auto w = ctk::Widget::find(inner.substr(0, inner.rfind('.')));
        auto box = std::dynamic_pointer_cast<ctk::CTkTextbox>(w);
        if (!box) continue;
        // -update makes Tk finish its line heights first; it works them out lazily and could
        // otherwise count old values.
        const int text_px = static_cast<int>(tk::call({inner, "count", "-update", "-ypixels", "1.0", "end"}).to_int());
        // The 10 matches what make_box adds. A text of 54 px wants 64: a box of 80 is resized,
        // while one of 63 to 65 is left alone. Above kMaxBoxPx the box stops growing.
        const int want = std::min(text_px + 10, conv::kMaxBoxPx);
        const int have = std::get<int>(box->cget("height"));
        // Settles in one step: the height depends on the width only, and the
        // width does not depend on the height.
        if (std::abs(want - have) > 1) {
            box->configure({{"height", want}});
            resized = true;
        }
    }
    if (!resized || !shown()) return;
    // Boxes drawn at their estimated height may shrink the content below the
    // part in view, where the canvas would keep its old size: the region
    // follows the content's new size (and the end stays in view when it should).
    tk::update_idletasks();
    // The idle work just run may have taken the page's area away, so it is checked again before
    // use.
    if (!shown()) return;
    messages_frame_->update_scrollregion();
    if (follow_bottom_) messages_frame_->yview_moveto(1.0);
}

// ---- the wheel, paging and the scroll position ----

void ChatPage::bind_wheel_tree(const std::string& path) {
    // Tk delivers a wheel event to the widget under the pointer, not to its parents, so each
    // widget below this path needs its own binding.
    std::vector<std::string> stack{path};
    auto alive = alive_;
    while (!stack.empty()) {
        std::string p = stack.back();
        stack.pop_back();
        // X11 reports the wheel as buttons 4 (up) and 5 (down); elsewhere it comes as MouseWheel,
        // with a positive delta for up.
        for (auto [sequence, direction] : {std::pair{"<Button-4>", -1}, {"<Button-5>", 1}}) {
            tk::bind_flow(p, sequence, [this, alive, direction](const tk::Event&) {
                if (*alive) on_wheel(direction);
                return tk::Flow::Break; // the page scrolls, nothing else does
            });
        }
        tk::bind_flow(p, "<MouseWheel>", [this, alive](const tk::Event& e) {
            if (*alive) on_wheel(e.delta > 0 ? -1 : 1);
            return tk::Flow::Break;
        });
        for (const std::string& child : tk::call({"winfo", "children", p}).str_list()) stack.push_back(child);
    }
}

void ChatPage::on_wheel(int direction) {
    if (!shown()) return;
    user_scrolled_ = true;
    // Only a notch up ends following the end; a notch down leaves it as it is.
    if (direction < 0) follow_bottom_ = false;
    auto [first, last] = messages_frame_->yview();
    // Content that fits the view entirely is not moved, but a notch up can still load older
    // messages below.
    if (first > 0.0 || last < 1.0)
        tk::call({messages_frame_->parent_canvas_path(), "yview", "scroll", direction * conv::kWheelUnits, "units"});
    if (direction > 0) return;
    // At the top, a further notch up arms the load of older messages.
    if (messages_frame_->yview().first > conv::kTopThreshold || order_.empty() || !hint_) return;
    // Each further notch at the top restarts the wait, so a quick spin loads one batch and not one
    // per notch.
    if (autoload_timer_) tk::after_cancel(autoload_timer_);
    auto alive = alive_;
    autoload_timer_ = tk::after(conv::kAutoloadDebounceMs, [this, alive] {
        if (!*alive) return;
        autoload_timer_ = 0;
        // The user may have scrolled away during the wait, so the position is checked again.
        if (shown() && messages_frame_->yview().first <= conv::kTopThreshold) load_older();
    });
}

// Adds older messages above and keeps the topmost drawn one at the same place on the screen.
// Returns false when the page is not shown, has no rows, or the window cannot be extended.
bool ChatPage::load_older() {
    if (!shown() || order_.empty()) return false;
    std::size_t total = 0;
    {
        Dict session = services_.session();
        pavo_runtime::AppStateLock lock;
        Value list = session.get("messages");
        total = list.is_list() ? list.as_list().size() : 0;
    }
    const std::string anchor_key = order_.front();
    // Where the topmost message stands on the screen now.
    const std::string canvas = messages_frame_->parent_canvas_path();
    auto row_top = [&](const std::string& key) {
        return rows_.at(key).frame->winfo_rooty() - static_cast<int>(tk::call({"winfo", "rooty", canvas}).to_int());
    };
    // Pending layout is completed first, or the position measured next could be out of date.
    tk::update_idletasks();
    const int before = row_top(anchor_key);
    if (!window_.load_older(conversation_, total)) return false;
    follow_bottom_ = false;
    // From now on the budget is counted from the new top, so messages may drop off at the bottom
    // and the button for newer ones appears.
    from_top_[conversation_] = true;
    reconcile(true);
    tk::update_idletasks();
    if (auto it = rows_.find(anchor_key); it != rows_.end() && it->second.frame->exists()) {
        // The region may still carry the earlier height until its Configure ran.
        auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        const int full = region.size() == 4 ? static_cast<int>(region[3].to_int()) : messages_frame_->winfo_reqheight();
        // The anchor is put back at its old distance from the view's top: if it stood at 20 px and
        // now lies at 1500 of 4000, the view moves to (1500 - 20) / 4000 = 0.37.
        const int y_in_content = static_cast<int>(tk::call({"winfo", "y", it->second.frame->path()}).to_int());
        if (full > 0)
            messages_frame_->yview_moveto(static_cast<double>(y_in_content - before) / static_cast<double>(full));
    }
    return true;
}

void ChatPage::schedule_scroll_bottom() {
    if (!shown()) return;
    if (bottom_timer_) tk::after_cancel(bottom_timer_);
    auto alive = alive_;
    // Waits for idle time so that rows just packed are laid out first; a repeated request replaces
    // the earlier one.
    bottom_timer_ = tk::after_idle([this, alive] {
        if (!*alive) return;
        bottom_timer_ = 0;
        // Set even before the heights are final: the Configure handler and fit_pass then repeat
        // the move while the rows settle.
        follow_bottom_ = true;
        if (shown()) messages_frame_->yview_moveto(1.0);
    });
}

// ---- running answers ----

void ChatPage::stream_update(const Dict& message) {
    std::string key;
    {
        pavo_runtime::AppStateLock lock;
        key = conv::message_key(message, 0);
    }
    auto it = rows_.find(key);
    if (it == rows_.end()) return; // not drawn (another conversation, or paged out)
    Row& row = it->second;
    // The latest message always replaces the pending one, so a delayed redraw shows the newest
    // text and skips those between.
    row.pending = message;
    // The first words of an answer are drawn at once; later changes wait
    // for the pacing interval.
    bool first_answer = false;
    if (!row.answer_shown && !row.user) {
        pavo_runtime::AppStateLock lock;
        first_answer = !pavo_base::strip(conv::shown_answer(message)).empty();
    }
    // The first words must not wait for a redraw that was set while the answer was still empty.
    if (first_answer && row.stream_timer) {
        tk::after_cancel(row.stream_timer);
        row.stream_timer = 0;
    }
    if (row.stream_timer) return; // the trailing redraw is already set
    using clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(conv::kStreamIntervalMs);
    const auto now = clock::now();
    auto draw = [this, key] {
        // Looked up again by key, because the row may have been removed between setting the timer
        // and its firing.
        auto r = rows_.find(key);
        if (r == rows_.end() || !r->second.frame->exists()) return;
        r->second.stream_timer = 0;
        r->second.last_draw = std::chrono::steady_clock::now();
        const auto began = std::chrono::steady_clock::now();
        // Measured before the row is filled, since a longer answer lowers this fraction and a user
        // who was at the end would seem to have left it.
        const bool near_bottom = shown() && messages_frame_->yview().second >= 0.965;
        fill_row(r->second, r->second.pending);
        if (near_bottom) schedule_scroll_bottom();
        ++stream_redraws_;
        longest_stream_redraw_ms_ =
            std::max(longest_stream_redraw_ms_,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    };
    if (first_answer || now - row.last_draw >= interval) {
        draw();
        return;
    }
    // The rest of the interval: if it were 100 ms and the last draw 30 ms ago, the wait would be
    // 70 ms. The division may give 0, so at least 1 ms is used.
    const int wait =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(row.last_draw + interval - now).count());
    auto alive = alive_;
    row.stream_timer = tk::after(std::max(wait, 1), [alive, draw] {
        if (*alive) draw();
    });
}

// Draws a message at once, without pacing. A message without a row is left to reconcile, which
// decides whether it belongs in the drawn range.
void ChatPage::refresh_message(const Dict& message) {
    std::string key;
    {
        pavo_runtime::AppStateLock lock;
        key = conv::message_key(message, 0);
    }
    auto it = rows_.find(key);
    if (it == rows_.end()) {
        reconcile(false);
        return;
    }
    // A delayed redraw would fill the row from row.pending, which may be older than this message,
    // so it is cancelled first.
    if (it->second.stream_timer) tk::after_cancel(it->second.stream_timer);
    it->second.stream_timer = 0;
    fill_row(it->second, message);
    it->second.last_draw = std::chrono::steady_clock::now();
}

// Copies the stored content, not the reduced text that an answer shows. A key that no longer
// exists leaves the clipboard as it was.
void ChatPage::copy_text(const std::string& key) {
    Dict session = services_.session();
    pavo_runtime::AppStateLock lock;
    Value list = session.get("messages");
    if (const List* l = list.if_list())
        for (std::size_t i = 0; i < l->size(); ++i)
            if (const Dict* d = (*l)[i].if_dict(); d && conv::message_key(*d, i) == key) {
                tk::clipboard_set(text_of(d->get("content")));
                return;
            }
}

// ---- what tests look at ----

std::vector<std::string> ChatPage::drawn_keys() const {
    return order_;
}

std::string ChatPage::row_path(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? std::string() : it->second.frame->path();
}

// Empty for a row whose body came from the factory, as only a plain text box is kept in box.
std::string ChatPage::answer_box_path(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() || !it->second.box ? std::string() : it->second.box->textbox_path();
}

std::string ChatPage::hint_text() const {
    return hint_label_ && hint_label_->exists() ? std::get<std::string>(hint_label_->cget("text")) : std::string();
}

// Counts timers whose ids the page keeps and that are still pending. The steps of schedule_rest
// are not among them, since their ids are not stored.
std::size_t ChatPage::pending_timers() const {
    std::size_t n = 0;
    for (tk::TimerId t : {fit_timer_, bottom_timer_, autoload_timer_}) n += t && tk::timer_pending(t);
    for (const auto& [key, row] : rows_) n += row.stream_timer && tk::timer_pending(row.stream_timer);
    return n;
}

} // namespace pavo_app
