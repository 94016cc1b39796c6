#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/composer/composer.h"

#include <algorithm>

#include <fmt/format.h>

#include "ctk_markdown/ctk_markdown.h"
#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "pavo_app/look/window_size.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_ui/markdown_message.h"
#include "pavo_ui/markdown_text.h"
#include "tk/tk.h"

using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::chat_page {
using look::S;
namespace conv = conversation;

namespace {

// Rows of an opened conversation drawn per step once its first screen is shown
// (a row takes a few milliseconds: the steps stay well below what a user feels).
constexpr std::size_t kRestRowsPerStep = 4;

} // namespace

struct ChatPage::Snapshot {
    std::string id;
    std::vector<MessageRef> messages; // the conversation's messages from `first` on
    std::string role_before;          // of the message just above the read ones
    std::size_t total = 0, first = 0;
    std::string render_key;
    std::vector<std::string> keys; // of `messages`
    const MessageRef& at(std::size_t i) const { return messages[i - first]; }
    const std::string& key_at(std::size_t i) const { return keys[i - first]; }
};

void ChatPage::set_body_factory(BodyFactory factory) {
    MessageRow::set_body_factory(std::move(factory));
}

bool ChatPage::has_body_factory() {
    return MessageRow::has_body_factory();
}

ChatPage::ChatPage(window::WindowServices services, std::function<void(const std::string&)> use_prompt)
    : services_(std::move(services)), use_prompt_(std::move(use_prompt)) {}

ChatPage::~ChatPage() {
    *alive_ = false;
    if (tk::has_interp()) forget();
}

void ChatPage::set_routes(Routes routes) {
    scroll_.set_routes(std::exchange(routes.scroll, {}));
    routes_ = std::move(routes);
}

void ChatPage::build(ctk::CTkFrame& content) {
    forget();
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(1, {{"weight", 0}});
    messages_frame_ =
        ctk::CTkScrollableFrame::create(content, {{"fg_color", "transparent"},
                                                  {"corner_radius", 0},
                                                  {"scrollbar_button_color", S(palette::DIALOG_SCROLL)},
                                                  {"scrollbar_button_hover_color", S(palette::DIALOG_SCROLL_HOVER)}});
    messages_frame_->grid(
        {{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", ctk::Pad{70, 8}}, {"pady", ctk::Pad{10, 0}}});
    scroll_.attach(messages_frame_);
}

ChatScroll::Page ChatPage::scroll_page() {
    return ChatScroll::Page{
        .text_paths =
            [this] {
                std::vector<std::string> paths;
                for (const std::string& key : order_)
                    if (auto it = rows_.find(key); it != rows_.end()) {
                        // A very long answer's head and end scroll as texts of their own.
                        paths.push_back(it->second.text_path());
                        if (const std::string end = it->second.end_text_path(); end != paths.back())
                            paths.push_back(end);
                    }
                return paths;
            },
        .has_older = [this] { return !order_.empty() && hint_; },
        .load_older = [this] { return load_older(); },
        .show_newest = [this] { show_newest(); },
        .back_at_end =
            [this] {
                // What was held for the reader is drawn now that they are
                // back, and they stay at its end: they came for it.
                for (const std::string& key : std::exchange(held_for_reader_, {}))
                    if (auto it = rows_.find(key); it != rows_.end() && it->second.pending) {
                        it->second.last_draw = {};
                        end_asked_ = true;
                        stream_update(it->second.pending);
                        end_asked_ = false;
                    }
            },
    };
}

void ChatPage::show_newest() {
    if (!newer_ || !newer_->exists()) return;
    window_.reset(conversation_);
    from_top_[conversation_] = false;
    reconcile(false);
}

bool ChatPage::load_older() {
    if (!shown() || order_.empty()) return false;
    std::size_t total = 0;
    {
        const ConversationRef session = services_.session();
        total = session.rows(&Conversation::messages).size();
    }
    return scroll_.keep_row_in_place(rows_.at(order_.front()).frame, [this, total] {
        if (!window_.load_older(conversation_, total)) return false;
        from_top_[conversation_] = true;
        reconcile(true);
        return true;
    });
}

void ChatPage::schedule_scroll_bottom(bool force) {
    // Only a forced jump is a request, whichever view shows the conversation.
    if (!force) return;
    if (routes_.schedule_scroll_bottom && routes_.schedule_scroll_bottom()) return;
    scroll_.schedule_scroll_bottom(true);
}

void ChatPage::message_changed(const MessageRef& message, pavo_runtime::core::MessageChange change) {
    using pavo_runtime::core::MessageChange;
    switch (change) {
        case MessageChange::content: refresh_message(message); break;
        case MessageChange::stream: stream_update(message); break;
        case MessageChange::list: render_messages(); break;
    }
}

void ChatPage::turn_state_changed(const pavo_runtime::core::TurnState& state) {
    if (state.change == pavo_runtime::core::TurnChange::scroll_to_end) schedule_scroll_bottom(true);
}

void ChatPage::forget() {
    ++rest_generation_;
    if (fit_timer_ && tk::has_interp()) tk::after_cancel(fit_timer_);
    fit_timer_ = 0;
    // The left rows' widgets went with the page.
    if (drop_timer_ && tk::has_interp()) tk::after_cancel(drop_timer_);
    drop_timer_ = 0;
    dropping_.clear();
    scroll_.forget();
    rows_.clear();
    held_for_reader_.clear();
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
    return fmt::format("|{}x{}", messages_frame_->winfo_width(), messages_frame_->winfo_height());
}

// ---- drawing the window of the conversation ----

bool ChatPage::stale() {
    if (!shown()) return true;
    const ConversationRef session = services_.session();
    return conv::render_key(session) != render_key_;
}

void ChatPage::render_messages() {
    if (routes_.render_messages && routes_.render_messages()) {
        scroll_.take_scroll_once(); // the other view keeps its own place
        return;
    }
    reconcile(false);
}

void ChatPage::append_message(const MessageRef& message) {
    std::string key = conv::message_key(message, 0);
    if (rows_.count(key)) return;
    reconcile(false);
    scroll_.schedule_layout_refresh();
}

void ChatPage::clear_rows() {
    ++rest_generation_;
    for (auto& [key, row] : rows_) drop_later(row);
    rows_.clear();
    held_for_reader_.clear();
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

void ChatPage::destroy_row(Row& row) {
    if (row.frame && row.frame->exists()) row.frame->destroy();
}

void ChatPage::drop_later(Row& row) {
    if (!row.frame || !row.frame->exists()) return;
    // A long answer still being drawn stops drawing now.
    for (const std::string& text : {row.text_path(), row.end_text_path()})
        if (auto md = markdown_of(text)) md->stop_rendering();
    tk::try_call({"pack", "forget", row.frame->path()});
    dropping_.emplace_back(row.frame->path(), false);
    if (drop_timer_) return;
    auto alive = alive_;
    drop_timer_ = tk::after(0, [this, alive] {
        if (!*alive) return;
        drop_timer_ = 0;
        drop_step();
    });
}

namespace {
constexpr int kTrimAfterDropMs = 500;
} // namespace

void ChatPage::drop_step() {
    using Clock = std::chrono::steady_clock;
    // Each step a few milliseconds of destroying, children before their
    // parent; the window's own events come between the steps.
    constexpr auto kStep = std::chrono::milliseconds(6);
    constexpr long kTextLinesPerStep = 4000;
    const auto deadline = Clock::now() + kStep;
    while (!dropping_.empty() && Clock::now() < deadline) {
        auto& [path, opened] = dropping_.back();
        if (!tk::call({"winfo", "exists", path}).to_bool()) {
            dropping_.pop_back();
            continue;
        }
        if (!opened) {
            opened = true;
            const std::vector<std::string> children = tk::call({"winfo", "children", path}).str_list();
            for (const std::string& child : children) dropping_.emplace_back(child, false);
            continue;
        }
        // A long text gives up its lines a slice at a time before it goes.
        if (tk::call({"winfo", "class", path}).str() == "Text") {
            const std::string end = tk::call({path, "index", "end"}).str();
            if (std::stol(end.substr(0, end.find('.'))) > kTextLinesPerStep) {
                tk::try_call({path, "configure", "-state", "normal"});
                tk::try_call({path, "delete", "1.0", fmt::format("{}.0", kTextLinesPerStep)});
                continue;
            }
        }
        const std::string gone = path;
        dropping_.pop_back();
        tk::try_call({"destroy", gone});
    }
    auto alive = alive_;
    if (!dropping_.empty()) {
        drop_timer_ = tk::after(1, [this, alive] {
            if (!*alive) return;
            drop_timer_ = 0;
            drop_step();
        });
        return;
    }
    // What the left conversation's widgets held is free: back to the system,
    // once Tk has also freed what it frees of a destroyed window when idle.
    tk::after(kTrimAfterDropMs, [] { tk::give_back_freed_memory(); });
}

void ChatPage::draw_empty() {
    if (!empty_widgets_.empty() && empty_widgets_.front()->exists()) return;
    empty_widgets_.clear();
    auto title = ctk::CTkLabel::create(
        *messages_frame_,
        {{"text", "新建任务"}, {"font", palette::font(25, "bold")}, {"text_color", S(message_row::TEXT)}});
    title->pack({{"pady", ctk::Pad{120, 8}}});
    auto hint = ctk::CTkLabel::create(*messages_frame_, {{"text", "输入需求、选择技能或添加文件，开始一次任务。"},
                                                         {"font", palette::font(12)},
                                                         {"text_color", S(palette::MUTED)}});
    hint->pack();
    empty_widgets_ = {title, hint};
    messages_frame_->yview_moveto(0.0);
}

ChatPage::Snapshot ChatPage::read_snapshot() {
    Snapshot snap;
    bool ids_changed = false;
    {
        const ConversationRef session = services_.session();
        // Conversations stored before messages had identities get them now,
        // so each message keeps its row however the list changes.
        ids_changed = pavo_runtime::core::message_model::ensure_session_message_ids(session);
        snap.id = session.text(&Conversation::id);
        const auto list = session.rows(&Conversation::messages);
        if (list.present()) {
            snap.total = list.size();
            snap.first = window_.range(snap.id, snap.total).start;
            if (snap.first > 0)
                if (const MessageRef before = list.at(snap.first - 1)) snap.role_before = before.text(&Message::role);
            snap.messages.reserve(snap.total - snap.first);
            for (std::size_t i = snap.first; i < snap.total; ++i) {
                // An element that is no message stays empty: it gets no row.
                snap.messages.push_back(list.at(i));
            }
        }
        snap.render_key = conv::render_key(session);
        for (std::size_t i = snap.first; i < snap.total; ++i) snap.keys.push_back(conv::message_key(snap.at(i), i));
    }
    if (ids_changed && services_.has_state_file && services_.has_state_file()) services_.save();
    return snap;
}

int ChatPage::row_height(const Snapshot& snap, std::size_t i) {
    // A drawn row's own height; else an estimate from its text.
    auto it = rows_.find(snap.key_at(i));
    if (it != rows_.end() && it->second.frame->exists() && it->second.frame->winfo_height() > 1)
        return it->second.frame->winfo_height();
    const MessageRef& m = snap.at(i);
    const bool user = m.text(&Message::role) == "user";
    return conv::estimate_box_height(m.text(&Message::content), user ? message_row::USER_WRAP : message_row::AI_WIDTH,
                                     scroll_.line_px()) +
           48;
}

std::pair<std::size_t, std::size_t> ChatPage::window_bounds(const Snapshot& snap) {
    // The drawn window, kept within the content budget: from the end on a
    // first show, from its top once the user loaded older messages.
    std::size_t start = snap.first, end = snap.total;
    auto estimate = [&](std::size_t i) { return row_height(snap, i); };
    long budget = conv::kContentBudgetPx;
    if (from_top_[snap.id]) {
        std::size_t i = start;
        for (; i < snap.total; ++i) {
            budget -= estimate(i);
            if (budget < 0 && i > start) break;
        }
        end = i;
        if (end == snap.total) from_top_[snap.id] = false;
    } else {
        std::size_t i = snap.total;
        while (i > start) {
            budget -= estimate(i - 1);
            if (budget < 0 && i < snap.total) break;
            --i;
        }
        start = i;
    }
    return {start, end};
}

std::size_t ChatPage::first_screen_start(const Snapshot& snap, std::size_t start, std::size_t end) {
    // The estimates run high (a row's padding and buttons counted in full):
    // the view's height of them covers it.
    int view = messages_frame_->winfo_height();
    if (view <= 1) view = look::DEFAULT_WINDOW_HEIGHT; // not laid out yet: the tallest first window
    long filled = 0;
    std::size_t i = end;
    while (i > start && (filled < view || end - i < 2)) filled += row_height(snap, --i);
    return i;
}

bool ChatPage::draw_rows(const Snapshot& snap, std::size_t start, const std::vector<std::string>& keys) {
    // keys[i] is the key of message start + i. Missing rows are drawn in
    // place: before the next drawn row below them.
    std::vector<std::string> order;
    std::size_t drawn_now = 0;
    bool rest_left = false;
    for (std::size_t i = keys.size(); i-- > 0;) {
        const std::string& key = keys[i];
        const MessageRef& m = snap.at(start + i);
        if (!m) continue; // no message: no row
        auto it = rows_.find(key);
        if (it == rows_.end() && rest_rows_per_step_ > 0 && drawn_now == rest_rows_per_step_) {
            rest_left = true; // this row and the ones above: the next step
            break;
        }
        if (it == rows_.end()) {
            ++drawn_now;
            const std::string* before = nullptr;
            std::string next_path;
            if (!order.empty()) {
                next_path = rows_.at(order.back()).frame->path();
                before = &next_path;
            }
            try {
                // An answer right after the user's message is set off by a
                // line (an element that is no message is passed over).
                std::string previous_role = snap.role_before;
                for (std::size_t at = start + i; at > snap.first;)
                    if (const MessageRef& above = snap.at(--at)) {
                        previous_role = above.text(&Message::role);
                        break;
                    }
                draw_row(key, m, before, previous_role == "user");
            } catch (const std::exception&) {
                // A message that cannot be drawn leaves no half-built row
                // behind, and ends the drawing: the caller hears of it.
                if (auto r = rows_.find(key); r != rows_.end()) {
                    destroy_row(r->second);
                    rows_.erase(r);
                }
                std::reverse(order.begin(), order.end());
                order_ = std::move(order);
                throw;
            }
        } else {
            fill_row(it->second, m); // redrawn only when what it shows changed
        }
        order.push_back(key);
    }
    std::reverse(order.begin(), order.end());
    order_ = std::move(order);
    return rest_left;
}

void ChatPage::reconcile(bool keep_anchor) {
    if (!shown()) return;
    // Only the messages the window can reach are read: the cost does not
    // follow the conversation's length.
    const std::optional<double> anchor = keep_anchor ? std::nullopt : scroll_.capture_scroll_anchor();
    // A reader at the end sees what the change adds there (a finished turn's
    // pictures, say); one who scrolled up keeps their place.
    const bool follow_end = anchor && scroll_.reading_end();
    const Snapshot snap = read_snapshot();
    bool opened = false;
    if (snap.id != conversation_) {
        // Another conversation: its predecessor's widgets and timers go.
        clear_rows();
        conversation_ = snap.id;
        scroll_.reset();
        opened = true;
    }
    render_key_ = snap.render_key;
    if (snap.total == 0) {
        clear_rows();
        draw_empty();
        return;
    }
    for (auto& w : empty_widgets_)
        if (w->exists()) w->destroy();
    empty_widgets_.clear();

    const auto [start, end] = window_bounds(snap);
    // A conversation just opened shows its end: the messages that fill the
    // view are drawn now, the older ones of the window above them once the
    // window is on the screen and idle.
    std::size_t draw_from = start;
    if (opened && !keep_anchor && !from_top_[snap.id] && services_.when_shown)
        draw_from = first_screen_start(snap, start, end);
    const std::vector<std::string> keys(snap.keys.begin() + static_cast<long>(draw_from - snap.first),
                                        snap.keys.begin() + static_cast<long>(end - snap.first));

    // Rows that left the window go; the others stay as they are drawn.
    std::map<std::string, std::size_t> wanted;
    for (std::size_t i = 0; i < keys.size(); ++i) wanted[keys[i]] = draw_from + i;
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!wanted.count(it->first) || !it->second.frame->exists()) {
            destroy_row(it->second);
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    show_hint(start);
    const bool rest_left = draw_rows(snap, draw_from, keys);
    show_newer(snap.total - end);
    // A conversation opens at its latest message; a redraw of the same one
    // keeps the reader's place.
    // A jump asked for this drawing (a turn being sent) wins over the place.
    const bool once = !keep_anchor && scroll_.take_scroll_once();
    if (once || (opened && !keep_anchor)) {
        schedule_scroll_bottom(true);
        if (opened) scroll_.schedule_layout_refresh(true);
    } else if (!keep_anchor && !scroll_.following_bottom() && follow_end) {
        schedule_scroll_bottom(true);
    } else if (!keep_anchor && !scroll_.following_bottom()) {
        scroll_.schedule_restore_scroll_anchor(anchor);
        scroll_.schedule_layout_refresh();
    }
    ++rest_generation_;
    if (draw_from > start || rest_left) schedule_rest();
}

void ChatPage::schedule_rest() {
    auto alive = alive_;
    services_.when_shown([this, alive, generation = rest_generation_] {
        // Drawn in place above the rows on show, unless the page moved on. A
        // timer, not idle work: a pass that completes the pending layout
        // (fit_pass) would otherwise draw these rows too, in its own step.
        tk::after(0, [this, alive, generation] {
            if (!*alive || generation != rest_generation_ || !shown()) return;
            rest_rows_per_step_ = kRestRowsPerStep;
            // Rows land above what is shown: the content in view stays put.
            scroll_.keep_place_around([this] {
                try {
                    reconcile(true);
                } catch (...) {
                    rest_rows_per_step_ = 0;
                    throw;
                }
            });
            rest_rows_per_step_ = 0;
        });
    });
}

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
    hint_label_ = ctk::CTkLabel::create(*hint_, {{"text", conv::older_messages_hint(hidden)},
                                                 {"text_color", S(palette::MUTED)},
                                                 {"font", palette::font(11)},
                                                 {"anchor", "center"}});
    hint_label_->pack();
    scroll_.bind_wheel_tree(hint_->path());
}

void ChatPage::show_newer(std::size_t hidden) {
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
                                     {"fg_color", S(palette::CARD2)},
                                     {"hover_color", S(palette::CARD3)},
                                     {"text_color", S(palette::TEXT2)},
                                     {"font", palette::font(11)},
                                     {"command", ctk::Command([this, alive] {
                                          if (!*alive) return;
                                          window_.reset(conversation_);
                                          from_top_[conversation_] = false;
                                          reconcile(false);
                                          schedule_scroll_bottom(true);
                                      })}})
        ->pack();
    scroll_.bind_wheel_tree(newer_->path());
}

ChatPage::Row& ChatPage::draw_row(const std::string& key, const MessageRef& message, const std::string* before,
                                  bool separator) {
    Row& row = rows_[key];
    row.draw(row_page(), *messages_frame_, key, message, before, separator);
    ++draw_count_;
    return row;
}

MessageRow::Page ChatPage::row_page() {
    auto alive = alive_;
    return MessageRow::Page{
        .bind_wheel =
            [this, alive](const std::string& path) {
                if (*alive) scroll_.bind_wheel_tree(path);
            },
        .schedule_fit =
            [this, alive](const std::string& box_path) {
                if (*alive) schedule_fit(box_path);
            },
        .box_resized =
            [this, alive] {
                if (*alive) content_resized();
            },
        .copy =
            [this, alive](const std::string& text, const std::shared_ptr<ctk::CTkButton>& button) {
                if (*alive) copy_text(text, button);
            },
        .hand_typing =
            [this, alive](const tk::Event& e) {
                if (!*alive || !typing_target_) return false;
                auto typed = composer::typing_key(e.keysym, e.chr, e.state);
                if (typed) typing_target_(typed->first, typed->second);
                return typed.has_value();
            },
        .open_whole_text =
            [this, alive](const std::string& key) {
                if (*alive) open_whole_text(key);
            },
    };
}

void ChatPage::fill_row(Row& row, const MessageRef& message) {
    row.fill(row_page(), message);
}

// ---- fitting text boxes to their text ----

void ChatPage::schedule_fit(const std::string& box_path) {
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
        explicit Fitting(ChatPage& p) : page(p) { page.fitting_ = true; }
        ~Fitting() {
            page.fitting_ = false;
            if (!page.fit_dirty_.empty() && *page.alive_) page.schedule_fit(page.fit_dirty_.back());
        }
    } fitting(*this);
    auto dirty = std::move(fit_dirty_);
    fit_dirty_.clear();
    bool resized = false;
    for (const std::string& inner : dirty) {
        if (!tk::call({"winfo", "exists", inner}).to_bool()) continue;
        if (tk::call({"winfo", "width", inner}).to_int() <= 1) continue; // not laid out yet: its Configure comes
        auto w = ctk::Widget::find(inner.substr(0, inner.rfind('.')));
        auto box = std::dynamic_pointer_cast<ctk::CTkTextbox>(w);
        if (!box) continue;
        const int text_px = static_cast<int>(tk::call({inner, "count", "-update", "-ypixels", "1.0", "end"}).to_int());
        const int want = std::min(text_px + 10, message_row::ANSWER_MAX_PX);
        const int have = std::get<int>(box->cget("height"));
        // Settles in one step: the height depends on the width only, and the
        // width does not depend on the height.
        if (std::abs(want - have) > 1) {
            box->configure({{"height", want}});
            resized = true;
        }
    }
    if (resized) content_resized();
}

void ChatPage::content_resized() {
    if (!shown()) return;
    // Boxes drawn at their estimated height may shrink the content below the
    // part in view, where the canvas would keep its old size: the region
    // follows the content's new size (and the end stays in view while the
    // jump to it settles).
    scroll_.lay_out();
    if (!shown()) return;
    messages_frame_->update_scrollregion();
    scroll_.hold_bottom();
}

// ---- running answers ----

void ChatPage::stream_update(const MessageRef& message) {
    std::string key = conv::message_key(message, 0);
    auto it = rows_.find(key);
    if (it == rows_.end()) return; // not drawn (another conversation, or paged out)
    Row& row = it->second;
    row.pending = message;
    // A running answer is drawn at most once per pacing interval: a change
    // inside it is not drawn, and nothing is set to draw it later; the next
    // change after the interval shows the latest state. The first words of
    // an answer are drawn at once.
    bool first_answer = false;
    if (!row.answer_shown && !row.user) first_answer = !pavo_base::strip(conv::live_answer_text(message)).empty();
    using clock = std::chrono::steady_clock;
    if (!first_answer && clock::now() - row.last_draw < std::chrono::milliseconds(conv::kStreamIntervalMs)) return;
    // Nor is one that comes while the user's key or click waits: a long
    // answer's redraw held End or Page Up for as long as it took (tens of
    // milliseconds, far more on a busy machine); the next change draws the
    // latest state.
    if (!first_answer && pavo_ui::markdown_message::user_input_waiting()) return;
    if (!row.frame->exists()) return;
    if (holds_for_reader(row)) {
        held_for_reader_.insert(key);
        return;
    }
    row.last_draw = clock::now();
    const auto began = clock::now();
    // A running answer growing never moves the view: the jump asked for at
    // the send has been made, the reader's place is kept from now on, in the
    // page and inside an answer taller than its box. A change held for a
    // reader who just came back to the end is drawn at the end they asked for.
    const bool to_end = end_asked_;
    if (!to_end) scroll_.release_bottom();
    const std::optional<double> anchor = to_end ? std::nullopt : scroll_.capture_scroll_anchor();
    // Where the reader reads, for a redraw that cuts the answer anew: its
    // head and end drawn for the first time, or its end starting further on.
    // The pixel at the top of the view then stands in other text.
    const std::optional<Reading> reading = anchor && !row.user ? reading_in(row) : std::nullopt;
    if (!to_end)
        for (const std::string& text : {row.text_path(), row.end_text_path()})
            if (auto md = markdown_of(text)) md->follow_end(false);
    const bool had_end = row.tail.body && row.tail.body->exists();
    const std::size_t end_was = row.end_start;
    fill_row(row, row.pending);
    // The answer just grew past what is shown whole: its head was cut and
    // its end is a view of its own, drawn from its start in steps. What the
    // head showed of it until now is drawn at once (at most the end's
    // bound of text), or it stood missing until the steps reached it;
    // a key or a click that waits goes first, the rest follows in steps.
    if (!had_end && row.tail.body && row.tail.body->exists())
        if (auto md = markdown_of(row.end_text_path()); md && md->rendering()) md->render_unless_input();
    if (to_end) {
        scroll_.schedule_scroll_bottom(true);
    } else {
        scroll_.leave_end();
        // Cut anew under the reader: the text they read became the head, or
        // the end they read starts further on.
        const bool cut_under_reader = reading && row.end_start != end_was && (!had_end || reading->in_end);
        if (!cut_under_reader || !keep_reading(row, *reading)) scroll_.schedule_restore_scroll_anchor(anchor);
    }
    ++stream_redraws_;
    longest_stream_redraw_ms_ =
        std::max(longest_stream_redraw_ms_, std::chrono::duration<double, std::milli>(clock::now() - began).count());
}

bool ChatPage::holds_for_reader(Row& row) {
    // A very long answer shows its head and its end, and the end's start
    // moves on as the answer grows: a reader who reads in it would
    // have the part they read taken away under them, the newer sections
    // sliding in at the stream's pace. While they read away from the end it
    // stays as drawn; the newest text comes when they are back at the end
    // (End, the wheel or the keys down to it: back_at_end).
    if (!row.tail.body || !row.tail.body->exists()) return false;
    // A reader at the end first: it needs no layout, which the anchor's
    // reading does (a held redraw of the page at each update of the stream).
    if (scroll_.reading_end() || !scroll_.capture_scroll_anchor()) return false;
    // Only a reader who reads in the end: one above it does not see it move.
    const std::string end = row.end_text_path();
    const std::string canvas = messages_frame_->parent_canvas_path();
    const long top = tk::call({"winfo", "rooty", end}).to_int(),
               view_top = tk::call({"winfo", "rooty", canvas}).to_int();
    return top < view_top + tk::call({"winfo", "height", canvas}).to_int() &&
           top + tk::call({"winfo", "height", end}).to_int() > view_top;
}

} // namespace pavo_app::chat_page
