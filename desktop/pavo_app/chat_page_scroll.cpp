// The chat page's scrolling: the wheel over every widget of the page, loading
// older messages at the top, the jump to the end and keeping the reader's
// place across a redraw.
#include <algorithm>
#include <cmath>

#include "pavo_app/chat_page.h"
#include "pavo_app/internal.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "tk/tk.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;
namespace conv = conversation;

// Walks the tree with an explicit stack and binds each widget that exists now; widgets created
// later need a call of their own. The callbacks hold a copy of `alive_` and test it before they
// touch the page.
void ChatPage::bind_wheel_tree(const std::string& path) {
    std::vector<std::string> stack{path};
    auto alive = alive_;
    while (!stack.empty()) {
        std::string p = stack.back();
        stack.pop_back();
        for (auto [sequence, direction] : {std::pair{"<Button-4>", -1}, {"<Button-5>", 1}}) {
            tk::bind_flow(p, sequence, [this, alive, direction](const tk::Event&) {
                if (*alive) on_wheel(direction);
                return tk::Flow::Break; // the page scrolls, nothing else does
            });
        }
        tk::bind_flow(p, "<MouseWheel>", [this, alive](const tk::Event& e) {
            if (*alive && e.delta != 0) {
                // 120 per notch; a smaller step still moves one notch.
                long steps = std::lround(std::nearbyint(static_cast<double>(e.delta) / 120.0));
                if (steps == 0) steps = e.delta > 0 ? 1 : -1;
                // Each notch goes through the same path as a button event. A positive delta
                // scrolls up: 240 makes two calls with -1, while -30 rounds to 0, becomes one step
                // and makes one call with 1.
                for (long i = 0; i < std::abs(steps); ++i) on_wheel(steps > 0 ? -1 : 1);
            }
            return tk::Flow::Break;
        });
        for (const std::string& child : tk::call({"winfo", "children", p}).str_list()) stack.push_back(child);
    }
}

// Moves the view one notch, -1 up and 1 down. An upward notch also arms the loading of older
// messages, even when the content fits the view and nothing scrolls.
void ChatPage::on_wheel(int direction) {
    if (!shown()) return;
    pin_bottom_ = false; // the user moves the view from now on
    auto [first, last] = messages_frame_->yview();
    // A view of exactly 0.0 to 1.0 shows the whole content, so there is nothing to scroll.
    if (first > 0.0 || last < 1.0)
        tk::call({messages_frame_->parent_canvas_path(), "yview", "scroll", direction * conv::kWheelUnits, "units"});
    if (direction > 0) return;
    history_armed_ = true;
    auto alive = alive_;
    // The position is checked at idle time, after the wheel event has been handled. Several
    // notches may queue several checks; the pending timer in schedule_autoload lets one load
    // attempt come out of them.
    tk::after_idle([this, alive] {
        if (*alive) schedule_autoload();
    });
}

// Gives a drag of the scrollbar the same effect as the wheel: pressing releases the pin to the
// end, letting go checks for the top. Does nothing while there is no scrollbar.
void ChatPage::bind_history_triggers() {
    if (!messages_frame_ || !messages_frame_->scrollbar()) return;
    auto alive = alive_;
    // Added to the bar's own bindings, which drag the view.
    const std::string bar = scrollbar_path();
    tk::bind(
        bar, "<ButtonPress-1>",
        [this, alive](const tk::Event&) {
            if (!*alive) return;
            pin_bottom_ = false;
            history_armed_ = true;
        },
        true);
    tk::bind(
        bar, "<ButtonRelease-1>",
        [this, alive](const tk::Event&) {
            if (!*alive) return;
            history_armed_ = true;
            // The check follows the release, when the drag has ended.
            tk::after_idle([this, alive] {
                if (*alive) schedule_autoload();
            });
        },
        true);
}

std::string ChatPage::scrollbar_path() const {
    return messages_frame_ && messages_frame_->scrollbar() ? messages_frame_->scrollbar()->canvas_path()
                                                           : std::string();
}

void ChatPage::schedule_autoload() {
    // Only a user's own move to the top loads: while the page is being built
    // its canvas sits at the top by itself.
    if (!shown() || !history_armed_ || autoload_timer_ || order_.empty() || !hint_) return;
    if (messages_frame_->yview().first > conv::kTopThreshold) return;
    auto alive = alive_;
    autoload_timer_ = tk::after(conv::kAutoloadDebounceMs, [this, alive] {
        if (!*alive) return;
        // Cleared before the load, so that load_older finds no timer to cancel and a later move
        // can start a new one.
        autoload_timer_ = 0;
        // Tested again because the reader may have scrolled away from the top, or the page may
        // have been hidden, during the delay.
        if (shown() && history_armed_ && messages_frame_->yview().first <= conv::kTopThreshold) load_older();
    });
}

// Widens the window of shown messages and then scrolls so that the message that was topmost keeps
// its place on the screen. Returns false, with the view and the arming untouched, when there is
// nothing to widen.
bool ChatPage::load_older() {
    if (!shown() || order_.empty()) return false;
    std::size_t total = 0;
    {
        Dict session = services_.session();
        // Only the count is read under the lock, which is released at the end of the block, before
        // any Tk work starts.
        pavo_runtime::AppStateLock lock;
        Value list = session.get("messages");
        total = list.is_list() ? list.as_list().size() : 0;
    }
    const std::string anchor_key = order_.front();
    // Where the topmost message stands on the screen now.
    const std::string canvas = messages_frame_->parent_canvas_path();
    // The distance from the top edge of the canvas to the row, negative when the row begins above
    // the view. The key must be in `rows_`, as `at` throws otherwise.
    auto row_top = [&](const std::string& key) {
        return rows_.at(key).frame->winfo_rooty() - static_cast<int>(tk::call({"winfo", "rooty", canvas}).to_int());
    };
    // Pending layout is settled first, so the position noted is the one the reader sees.
    tk::update_idletasks();
    const int before = row_top(anchor_key);
    if (!window_.load_older(conversation_, total)) return false;
    // Each further load needs a new move of the user's.
    history_armed_ = false;
    if (autoload_timer_) tk::after_cancel(autoload_timer_);
    autoload_timer_ = 0;
    pin_bottom_ = false;
    from_top_[conversation_] = true;
    reconcile(true);
    tk::update_idletasks();
    // The redraw may have removed the anchor row; the view is then left where it stands.
    if (auto it = rows_.find(anchor_key); it != rows_.end() && it->second.frame->exists()) {
        // The region may still carry the earlier height until its Configure ran.
        messages_frame_->update_scrollregion();
        auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        const int full = region.size() == 4 ? static_cast<int>(region[3].to_int()) : messages_frame_->winfo_reqheight();
        const int y_in_content = static_cast<int>(tk::call({"winfo", "y", it->second.frame->path()}).to_int());
        // If the row stood 100 px below the view's top and now lies at 1400 in a content of 5000,
        // the view goes to (1400 - 100) / 5000 = 0.26, which puts the row back at 100.
        if (full > 0)
            messages_frame_->yview_moveto(static_cast<double>(y_in_content - before) / static_cast<double>(full));
    }
    return true;
}

void ChatPage::schedule_scroll_bottom() {
    // A route that returns true has taken over the jump, and the page does nothing itself.
    if (routes_.schedule_scroll_bottom && routes_.schedule_scroll_bottom()) return;
    if (!shown()) return;
    // The jump wins over a pending return to the reader's place.
    if (restore_timer_) tk::after_cancel(restore_timer_);
    restore_timer_ = 0;
    // A newer request replaces the waiting one, so at most one jump is pending.
    if (bottom_timer_) tk::after_cancel(bottom_timer_);
    auto alive = alive_;
    bottom_timer_ = tk::after_idle([this, alive] {
        if (!*alive) return;
        bottom_timer_ = 0;
        // The pin is set when the jump runs, not when it is requested; from then on
        // keep_place_around holds the view at the end until the user moves it.
        pin_bottom_ = true;
        if (shown()) messages_frame_->yview_moveto(1.0);
    });
}

// Gives the canvas coordinate at the view's top edge, in pixels. Pixels stay meaningful when the
// content's height changes, where a scroll fraction would point elsewhere.
std::optional<double> ChatPage::capture_scroll_anchor() {
    if (!shown()) return std::nullopt;
    try {
        tk::update_idletasks();
        // The layout work may have run callbacks that hid or closed the page, hence the second
        // test.
        if (!shown()) return std::nullopt;
        return tk::call({messages_frame_->parent_canvas_path(), "canvasy", 0}).to_double();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ChatPage::restore_scroll_anchor(std::optional<double> top_px) {
    if (!top_px || !shown()) return;
    try {
        tk::update_idletasks();
        if (!shown()) return;
        messages_frame_->update_scrollregion();
        const std::string canvas = messages_frame_->parent_canvas_path();
        auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        double y0 = 0, y1 = 0;
        if (region.size() == 4) {
            y0 = region[1].to_double();
            y1 = region[3].to_double();
        } else {
            // Without a scroll region the bounds of everything drawn stand in for it; an empty
            // canvas has none, and the view stays put.
            auto box = tk::call({canvas, "bbox", "all"}).list();
            if (box.size() != 4) return;
            y0 = box[1].to_double();
            y1 = box[3].to_double();
        }
        // The lower limit avoids a division by zero on empty content. With a region from 0 to
        // 5000, a top of 1300 becomes 0.26; a place past either end is clamped to it.
        const double span = std::max(1.0, y1 - y0);
        messages_frame_->yview_moveto(std::clamp((*top_px - y0) / span, 0.0, 1.0));
    } catch (const std::exception&) {
        // A page going away keeps no place.
    }
}

// Replaces a return that is still waiting. An empty place therefore just cancels the earlier one.
void ChatPage::schedule_restore_scroll_anchor(std::optional<double> top_px) {
    if (restore_timer_) tk::after_cancel(restore_timer_);
    restore_timer_ = 0;
    if (!top_px) return;
    auto alive = alive_;
    restore_timer_ = tk::after_idle([this, alive, top_px] {
        if (!*alive) return;
        restore_timer_ = 0;
        restore_scroll_anchor(top_px);
    });
}

// Tells whether the view's lower edge is within 48 px of the content's end. A hidden page or a
// failed query gives false, a canvas without a scroll region true.
bool ChatPage::at_end() {
    constexpr double kAtEndPx = 48;
    if (!shown()) return false;
    try {
        const std::string canvas = messages_frame_->parent_canvas_path();
        auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        if (region.size() != 4) return true;
        // With the region ending at 5000, the view's top at 4200 and a height of 760, 40 px remain
        // below, which counts as the end.
        const double below = region[3].to_double() - tk::call({canvas, "canvasy", 0}).to_double() -
                             static_cast<double>(tk::call({"winfo", "height", canvas}).to_int());
        return below <= kAtEndPx;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs `change` exactly once on either path. A pinned view is moved to the end again afterwards;
// otherwise the reader's place is shifted by the growth of the content, all of which is taken to
// lie above the view.
void ChatPage::keep_place_around(const std::function<void()>& change) {
    if (pin_bottom_ || !shown()) {
        change();
        if (pin_bottom_ && shown()) messages_frame_->yview_moveto(1.0);
        return;
    }
    auto span = [this] {
        // The region is refreshed before each reading, so the two spans compare real heights and
        // not one left from an earlier layout.
        messages_frame_->update_scrollregion();
        auto region = tk::call({messages_frame_->parent_canvas_path(), "cget", "-scrollregion"}).list();
        return region.size() == 4 ? std::max(1.0, region[3].to_double() - region[1].to_double()) : 1.0;
    };
    // Place and height must both be taken before the change. With a top of 1300 and a span growing
    // from 5000 to 5600, the view returns to 1900; a shrinking span moves nothing.
    const std::optional<double> top = capture_scroll_anchor();
    const double old_span = span();
    change();
    if (!shown() || !top) return;
    tk::update_idletasks();
    // What was added above the view pushed the shown content down by as much.
    restore_scroll_anchor(*top + std::max(0.0, span() - old_span));
}

// Picks the redraw by kind: the first two work on the given message, while a change of the list
// renders the messages anew and ignores the argument.
void ChatPage::message_changed(const pavo_base::Dict& message, pavo_runtime::MessageChange change) {
    using pavo_runtime::MessageChange;
    switch (change) {
        case MessageChange::content: refresh_message(message); break;
        case MessageChange::stream: stream_update(message); break;
        case MessageChange::list: render_messages(); break;
    }
}

void ChatPage::turn_state_changed(const pavo_runtime::TurnState& state) {
    // Other kinds of turn change have no effect on the scrolling here.
    if (state.change == pavo_runtime::TurnChange::scroll_to_end) schedule_scroll_bottom();
}

} // namespace pavo_app
