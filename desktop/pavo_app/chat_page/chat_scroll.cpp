#include "pavo_app/chat_page/chat_scroll.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ctk_markdown/ctk_markdown.h"
#include "pavo_app/chat_page/conversation_paging.h"
#include "pavo_ui/markdown_message.h"
#include "platform_window/kept_pixels.h"
#include "platform_window/window.h"
#include "tk/clipboard.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::chat_page {
namespace conv = conversation;

ChatScroll::ChatScroll(Page page) : page_(std::move(page)) {}

ChatScroll::~ChatScroll() {
    *alive_ = false;
    if (tk::has_interp()) forget();
}

namespace {
// The keys of the page's keys tag (keys_tag).
constexpr const char* kPageKeys[] = {"<End>",       "<Control-End>", "<Home>",          "<Control-Home>",
                                     "<Next>",      "<Prior>",       "<Down>",          "<Up>",
                                     "<Control-a>", "<Control-c>",   "<Control-Insert>"};
} // namespace

void ChatScroll::attach(std::shared_ptr<ctk::CTkScrollableFrame> frame) {
    forget();
    frame_ = std::move(frame);
    // A move that uncovers most of the view (Page Up, the end brought into
    // view as it grows) leaves what showed until Tk has drawn the new part,
    // instead of an empty column for a frame.
    platform_window::keep_pixels_until_drawn(frame_->parent_canvas_path());
    // One wheel notch moves the page by kWheelUnits pixels everywhere.
    tk::call({frame_->parent_canvas_path(), "configure", "-yscrollincrement", 1});
    bind_wheel_tree(frame_->path());
    keys_tag(); // the texts kept from before carry it already
    // The view itself takes the page keys too: a press on the page outside
    // its texts gives it the keyboard (see wheel_tag).
    bind_page_keys(frame_->parent_canvas_path());
    // A requested move to the end holds while the drawn rows settle their
    // heights (see the header).
    auto alive = alive_;
    tk::bind(
        frame_->inner_path(), "<Configure>",
        [this, alive](const tk::Event&) {
            if (*alive) hold_bottom_once_laid_out();
        },
        true);
    // The view's own height shrinks when the composer below it grows (the
    // chips of attachments, a longer draft): its bottom moves up over the
    // last answer, and a reader at the end keeps the end in view.
    auto last_height = std::make_shared<int>(0);
    tk::bind(
        frame_->parent_canvas_path(), "<Configure>",
        [this, alive, last_height](const tk::Event& e) {
            if (!*alive) return;
            const int before = std::exchange(*last_height, e.height);
            if (before > 0 && e.height < before && reading_end_ && shown()) frame_->yview_moveto(1.0);
        },
        true);
    bind_history_triggers();
}

void ChatScroll::forget() {
    if (!wheel_tag_.empty() && tk::has_interp() && tk::main_window_exists())
        for (const char* sequence : {"<Button-4>", "<Button-5>", "<MouseWheel>", "<ButtonPress-1>"})
            tk::unbind(wheel_tag_, sequence);
    wheel_tag_.clear();
    if (!keys_tag_.empty() && tk::has_interp() && tk::main_window_exists())
        for (const char* sequence : kPageKeys) tk::unbind(keys_tag_, sequence);
    keys_tag_.clear();
    for (tk::TimerId* t : {&bottom_timer_, &autoload_timer_, &restore_timer_, &layout_timer_, &hold_timer_}) {
        if (*t && tk::has_interp()) tk::after_cancel(*t);
        *t = 0;
    }
    layout_bottom_ = false;
    frame_.reset();
}

void ChatScroll::hold_bottom_once_laid_out() {
    if (!pin_bottom_ || !shown() || hold_timer_) return;
    // The content's Configure comes while Tk lays the page out from the top
    // down: the rows inside a grown one (a long answer's box fitted to its
    // text) are placed in the steps after it. Moved to the end now, the view
    // would show the grown box before its text is placed and drawn (nothing
    // but the box's background, the whole column of it for a long box); the
    // move waits for the layout to be done.
    auto alive = alive_;
    hold_timer_ = tk::after_idle([this, alive] {
        if (!*alive) return;
        hold_timer_ = 0;
        lay_out();
        hold_bottom();
    });
}

void ChatScroll::hold_bottom() {
    if (!pin_bottom_ || !shown()) return;
    // The region first: the content's new size reaches it after this
    // Configure, and a move to the end of the old one showed the space
    // below a content that had just grown shorter, empty, for a frame.
    frame_->update_scrollregion();
    frame_->yview_moveto(1.0);
    redraw_moved();
}

int ChatScroll::line_px() {
    if (line_px_ == 0) {
        const ctk::Font f = palette::font(13);
        line_px_ = std::max(
            12,
            static_cast<int>(
                tk::call({"font", "metrics", tk::Arg(std::vector<tk::Arg>{f.family, f.size}), "-linespace"}).to_int()));
    }
    return line_px_;
}

std::size_t ChatScroll::pending_timers() const {
    std::size_t n = 0;
    for (tk::TimerId t : {bottom_timer_, autoload_timer_, restore_timer_, hold_timer_}) n += t && tk::timer_pending(t);
    return n;
}

namespace {
// A window of the page that takes the keyboard on a press of its own: a text
// (the page's boxes take it on the press) or an entry.
bool takes_own_focus(const std::string& path) {
    const auto cls = tk::try_call({"winfo", "class", path});
    if (!cls) return true; // gone: nothing to hand over
    const std::string c = cls->str();
    return c == "Text" || c == "Entry" || c == "TEntry" || c == "Spinbox";
}
} // namespace

const std::string& ChatScroll::wheel_tag() {
    if (!wheel_tag_.empty()) return wheel_tag_;
    // Named by the page's scrolling, whose destruction unbinds it.
    wheel_tag_ = "PavoChatWheel" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    auto alive = alive_;
    for (auto [sequence, direction] : {std::pair{"<Button-4>", -1}, {"<Button-5>", 1}}) {
        tk::bind_flow(wheel_tag_, sequence, [this, alive, direction](const tk::Event&) {
            if (!*alive || !shown()) return tk::Flow::Continue; // no page: the widget's own bindings
            on_wheel(direction);
            return tk::Flow::Break; // the page scrolls, nothing else does
        });
    }
    // A press anywhere on the page gives it the keyboard, as the web view's
    // page takes it: a text takes the focus itself (its selection is copied
    // from there), a press elsewhere (beside a text, between an answer's
    // blocks, on the live panel's rows, on a button) hands it to the view,
    // which carries the page keys (left with the composer, Page Up and End
    // would move the composer's caret, and the conversation not at all).
    tk::bind_flow(wheel_tag_, "<ButtonPress-1>", [this, alive](const tk::Event& e) {
        if (*alive && shown() && !takes_own_focus(e.widget))
            tk::try_call({"focus", "-force", frame_->parent_canvas_path()});
        return tk::Flow::Continue;
    });
    tk::bind_flow(wheel_tag_, "<MouseWheel>", [this, alive](const tk::Event& e) {
        if (!*alive || !shown() || e.delta == 0) return tk::Flow::Continue;
        // 120 per notch; a smaller step still moves one notch.
        long steps = std::lround(std::nearbyint(static_cast<double>(e.delta) / 120.0));
        if (steps == 0) steps = e.delta > 0 ? 1 : -1;
        on_wheel(steps > 0 ? -1 : 1, static_cast<int>(std::abs(steps)));
        return tk::Flow::Break;
    });
    return wheel_tag_;
}

void ChatScroll::bind_wheel_tree(const std::string& path) {
    // The wheel is one tag of the page, put after each window's own
    // bindings (a more specific one there, a table's Shift+wheel, runs
    // first), not bindings of each window: Tk clears a destroyed window's
    // bindings by walking every binding of the program, so a page of long
    // answers with thousands of bound windows held each redraw that
    // replaced some of them for a large fraction of a second.
    const std::string& tag = wheel_tag();
    std::vector<std::string> stack{path};
    while (!stack.empty()) {
        std::string p = stack.back();
        stack.pop_back();
        auto tags = tk::call({"bindtags", p}).str_list();
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
            auto own = std::find(tags.begin(), tags.end(), p);
            own = own == tags.end() ? tags.begin() : own + 1;
            // A table's own tag runs before the page's: its presses keep the
            // keyboard, its Shift+wheel scrolls it sideways.
            const bool table = own != tags.end() && *own == pavo_ui::markdown_message::RoundedMarkdownTable::kBindTag;
            if (table) ++own;
            tags.insert(own, tag);
            tk::call({"bindtags", p, tk::Arg(tags)});
            // A table holds the keyboard after a press in it (its copy and
            // selection keys); the keys that move through the conversation
            // move it from there too.
            if (table || tk::call({"winfo", "class", p}).str() == "Text") bind_page_keys(p);
        }
        for (const std::string& child : tk::call({"winfo", "children", p}).str_list()) stack.push_back(child);
    }
}

namespace {

// Whether the text shows its first line whole at its top, and its last line.
std::pair<bool, bool> text_ends_shown(const std::string& text_path) {
    auto first = tk::call({text_path, "dlineinfo", "1.0"}).list();
    const bool start = first.size() == 5 && first[1].to_int() >= 0;
    const bool end = tk::call({text_path, "dlineinfo", "end-1c"}).list().size() == 5;
    return {start, end};
}

} // namespace

std::shared_ptr<ctk_markdown::CTkMarkdown> markdown_of(const std::string& text_path) {
    const std::size_t dot = text_path.rfind('.');
    if (dot == std::string::npos) return nullptr;
    return std::dynamic_pointer_cast<ctk_markdown::CTkMarkdown>(ctk::Widget::find(text_path.substr(0, dot)));
}

void ChatScroll::bind_page_keys(const std::string& text_path) {
    // One tag of the page on every text, right after the text's own
    // bindings: Tk keeps an entry for each window binding it ever held at
    // once for the program's life, and a long answer's thousands of texts
    // bound one by one left megabytes of them behind.
    const std::string& tag = keys_tag();
    auto tags = tk::call({"bindtags", text_path}).str_list();
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
    auto own = std::find(tags.begin(), tags.end(), text_path);
    own = own == tags.end() ? tags.begin() : own + 1;
    // A table's own keys (select all, copy) come first.
    if (own != tags.end() && *own == pavo_ui::markdown_message::RoundedMarkdownTable::kBindTag) ++own;
    tags.insert(own, tag);
    tk::call({"bindtags", text_path, tk::Arg(tags)});
}

const std::string& ChatScroll::keys_tag() {
    if (!keys_tag_.empty()) return keys_tag_;
    // Named by the page's scrolling, whose destruction unbinds it.
    keys_tag_ = "PavoChatKeys" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    auto alive = alive_;
    auto on = [&](const char* sequence, std::function<void(const std::string& text)> action) {
        tk::bind_flow(keys_tag_, sequence, [alive, action = std::move(action)](const tk::Event& e) {
            if (*alive) action(e.widget);
            return tk::Flow::Break; // the page moves, the text's own bindings do not
        });
    };
    auto arm_history = [this, alive] {
        history_armed_ = true;
        tk::after_idle([this, alive] {
            if (*alive) schedule_autoload();
        });
    };
    for (const char* sequence : {"<End>", "<Control-End>"})
        on(sequence, [this](const std::string&) { scroll_to_end(); });
    for (const char* sequence : {"<Home>", "<Control-Home>"})
        on(sequence, [this, arm_history](const std::string&) {
            scroll_to_top();
            arm_history();
        });
    auto page = [this] {
        const int view = static_cast<int>(tk::call({"winfo", "height", frame_->parent_canvas_path()}).to_int());
        return std::max(line_px(), view - 2 * line_px());
    };
    on("<Next>", [this, page](const std::string&) {
        if (shown()) scroll_by(page());
    });
    on("<Prior>", [this, page, arm_history](const std::string&) {
        if (!shown()) return;
        scroll_by(-page());
        arm_history();
    });
    on("<Down>", [this](const std::string&) { scroll_by(2 * line_px()); });
    on("<Up>", [this, arm_history](const std::string&) {
        scroll_by(-2 * line_px());
        arm_history();
    });
    // Select-all takes the whole text, also the part of a long answer that is
    // still being drawn; copy puts the selection on the clipboard.
    on("<Control-a>", [](const std::string& text_path) {
        if (auto md = markdown_of(text_path); md && md->rendering()) md->finish_rendering();
        tk::try_call({text_path, "tag", "add", "sel", "1.0", "end-1c"});
        tk::try_call({text_path, "mark", "set", "insert", "1.0"});
    });
    for (const char* sequence : {"<Control-c>", "<Control-Insert>"})
        on(sequence, [](const std::string& text_path) {
            if (auto selected = tk::try_call({text_path, "get", "sel.first", "sel.last"}))
                tk::clipboard_set(selected->str());
        });
    return keys_tag_;
}

void ChatScroll::on_wheel(int direction, int notches) {
    if (!shown()) return;
    pin_bottom_ = false;                                // the user moves the view from now on
    scroll_by(direction * notches * conv::kWheelUnits); // one move and one check, however many notches
    if (direction > 0) return;
    history_armed_ = true;
    auto alive = alive_;
    tk::after_idle([this, alive] {
        if (*alive) schedule_autoload();
    });
}

std::vector<ChatScroll::InnerText> ChatScroll::inner_texts() {
    std::vector<InnerText> out;
    if (!shown()) return out;
    const std::string canvas = frame_->parent_canvas_path();
    const double view_top = tk::call({canvas, "canvasy", 0}).to_double();
    const double canvas_y = static_cast<double>(tk::call({"winfo", "rooty", canvas}).to_int());
    for (const std::string& text : page_.text_paths()) {
        if (text.empty() || !tk::call({"winfo", "exists", text}).to_bool()) continue;
        auto [start, end] = text_ends_shown(text);
        if (start && end) continue; // all of it shows
        InnerText t{.path = text, .shows_start = start, .shows_end = end};
        t.top = view_top + static_cast<double>(tk::call({"winfo", "rooty", text}).to_int()) - canvas_y;
        t.bottom = t.top + static_cast<double>(tk::call({"winfo", "height", text}).to_int());
        out.push_back(std::move(t));
    }
    return out;
}

void ChatScroll::scroll_by(int px) {
    if (!shown() || px == 0) return;
    // The reader moves the view from now on, as the wheel does: a hold of
    // the end still pending (a row that settled its height just before)
    // ran inside the move's own drawing and took the view back to the end,
    // and the reader's first Page Up after a jump went nowhere.
    pin_bottom_ = false;
    move_by(px);
    redraw_moved();
    // Up leaves the end; a move down may reach it.
    reading_end_ = px > 0 && at_end();
    if (reading_end_) {
        back_at_end_soon();
        return;
    }
    // The reader's move ends the hold on the end, and a live answer's view
    // that followed its end stops at once: the next fit of a box would take
    // the reader back there before the next redraw says otherwise.
    pin_bottom_ = false;
    for (const std::string& text : page_.text_paths())
        if (auto md = markdown_of(text); md && md->following_end()) md->follow_end(false);
}

void ChatScroll::move_by(int px) {
    lay_out();
    if (!shown()) return;
    const std::string canvas = frame_->parent_canvas_path();
    const double view_top = tk::call({canvas, "canvasy", 0}).to_double();
    const double view_bottom = view_top + static_cast<double>(tk::call({"winfo", "height", canvas}).to_int());
    double region_top = 0, region_bottom = view_bottom;
    if (auto region = tk::call({canvas, "cget", "-scrollregion"}).list(); region.size() == 4) {
        region_top = region[1].to_double();
        region_bottom = region[3].to_double();
    }
    auto move_page = [&](int n) {
        auto [first, last] = frame_->yview();
        if (n != 0 && (first > 0.0 || last < 1.0)) tk::call({canvas, "yview", "scroll", n, "units"});
    };
    const std::vector<InnerText> texts = inner_texts();
    int rest = std::abs(px);
    if (px > 0) {
        // Down: the next text with more below is brought to the top of the
        // view (as far as the page goes), then scrolled.
        const double room = std::max(0.0, region_bottom - view_bottom);
        for (const InnerText& t : texts) {
            if (t.shows_end || t.bottom <= view_top + 1) continue;
            const int gap = static_cast<int>(std::lround(std::min(std::max(0.0, t.top - view_top), room)));
            if (gap >= rest) break;
            move_page(gap);
            tk::call({t.path, "yview", "scroll", rest - gap, "pixels"});
            return;
        }
        move_page(rest);
        return;
    }
    // Up: the nearest text above with more above is brought to the bottom of
    // the view, then scrolled back.
    const double room = std::max(0.0, view_top - region_top);
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        const InnerText& t = *it;
        if (t.shows_start || t.top >= view_bottom - 1) continue;
        const int gap = static_cast<int>(std::lround(std::min(std::max(0.0, view_bottom - t.bottom), room)));
        if (gap >= rest) break;
        move_page(-gap);
        if (auto md = markdown_of(t.path)) md->follow_end(false);
        tk::call({t.path, "yview", "scroll", -(rest - gap), "pixels"});
        return;
    }
    for (const InnerText& t : texts)
        if (auto md = markdown_of(t.path)) md->follow_end(false);
    move_page(-rest);
}

void ChatScroll::move_texts(double fraction) {
    for (const std::string& text : page_.text_paths()) {
        if (text.empty()) continue;
        // A Markdown view's end is its last line with content (follow_end
        // moves it there): its own last line feed, which its fitted box may
        // leave out, is not, or a jump to the end would cut its first line.
        auto md = markdown_of(text);
        if (md) md->follow_end(fraction >= 1.0);
        // `see` lays out only the lines it shows; the start is the first line
        // whole at the top (`see` leaves a line that shows in part as it is).
        if (fraction < 1.0) tk::try_call({text, "yview", "moveto", 0});
        else if (!md) tk::try_call({text, "see", "end"});
    }
}

void ChatScroll::scroll_to_end() {
    if (!shown()) return;
    // A window of older pages the user loaded goes back to the newest ones,
    // and what was held for a reader away from the end is drawn.
    page_.show_newest();
    reading_end_ = true;
    if (restore_timer_) tk::after_cancel(restore_timer_);
    restore_timer_ = 0;
    move_texts(1.0);
    // Laid out at their ends, the page moved to its own end once that
    // layout gives its height, and all of it drawn in one held redraw:
    // drawn as Tk goes, the texts moved showed their code headers and tables
    // where they stood, over the lines moved below them (and a redraw of
    // each step on its own took the key twice as long).
    pavo_ui::markdown_message::PavoMarkdown::redraw_held([this] { return shown_views(); },
                                                         [this] {
                                                             if (!shown()) return;
                                                             frame_->update_scrollregion();
                                                             frame_->yview_moveto(1.0);
                                                         });
    if (!shown()) return;
    pin_bottom_ = true; // held while the rows settle
    reading_end_ = true;
    back_at_end_soon();
}

void ChatScroll::back_at_end_soon() {
    // Drawn before, a long answer's change held meanwhile (its end's head
    // dropped, its newest text rendered) held the key's own picture for
    // 100 ms and more.
    if (!page_.back_at_end) return;
    auto alive = alive_;
    tk::after(0, [this, alive] {
        if (*alive && shown() && reading_end_) page_.back_at_end();
    });
}

void ChatScroll::scroll_to_top() {
    if (!shown()) return;
    pin_bottom_ = reading_end_ = false;
    if (restore_timer_) tk::after_cancel(restore_timer_);
    restore_timer_ = 0;
    move_texts(0.0);
    frame_->yview_moveto(0.0);
    redraw_moved();
}

std::vector<std::shared_ptr<ctk_markdown::CTkMarkdown>> ChatScroll::shown_views() const {
    std::vector<std::shared_ptr<ctk_markdown::CTkMarkdown>> views;
    if (!shown()) return views;
    for (const std::string& text : page_.text_paths())
        if (auto md = text.empty() ? nullptr : markdown_of(text)) views.push_back(std::move(md));
    return views;
}

void ChatScroll::lay_out() {
    if (!shown()) {
        tk::update_idletasks();
        return;
    }
    pavo_ui::markdown_message::PavoMarkdown::redraw_held([this] { return shown_views(); });
}

void ChatScroll::redraw_moved() {
    // A move scrolls the tables, pictures and code headers of the texts in
    // view, and the page's own windows, to their new places; what they
    // uncover Tk draws only once it has read the exposure. Meanwhile the
    // column (whose windows keep no background) showed what stood there
    // before: a table drawn twice, a code header over the code. The move is
    // drawn while the X server serves only the window.
    if (shown()) pavo_ui::markdown_message::PavoMarkdown::redraw_held([this] { return shown_views(); });
}

void ChatScroll::bind_history_triggers() {
    if (!frame_ || !frame_->scrollbar()) return;
    auto alive = alive_;
    // Added to the bar's own bindings, which drag the view.
    const std::string bar = scrollbar_path();
    tk::bind(
        bar, "<ButtonPress-1>",
        [this, alive](const tk::Event&) {
            if (!*alive) return;
            pin_bottom_ = reading_end_ = false;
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
                if (!*alive) return;
                reading_end_ = at_end();
                schedule_autoload();
            });
        },
        true);
}

std::string ChatScroll::scrollbar_path() const {
    return frame_ && frame_->scrollbar() ? frame_->scrollbar()->canvas_path() : std::string();
}

void ChatScroll::schedule_autoload() {
    // Only a user's own move to the top loads: while the page is being built
    // its canvas sits at the top by itself.
    if (!shown() || !history_armed_ || autoload_timer_ || !page_.has_older()) return;
    if (frame_->yview().first > conv::kTopThreshold) return;
    auto alive = alive_;
    autoload_timer_ = tk::after(conv::kAutoloadDebounceMs, [this, alive] {
        if (!*alive) return;
        autoload_timer_ = 0;
        if (shown() && history_armed_ && frame_->yview().first <= conv::kTopThreshold) page_.load_older();
    });
}

bool ChatScroll::keep_row_in_place(const std::shared_ptr<ctk::CTkFrame>& top_row, const std::function<bool()>& load) {
    if (!shown() || !top_row) return false;
    // Where the topmost message stands on the screen now.
    const std::string canvas = frame_->parent_canvas_path();
    auto row_top = [&] {
        return top_row->winfo_rooty() - static_cast<int>(tk::call({"winfo", "rooty", canvas}).to_int());
    };
    lay_out();
    const int before = row_top();
    if (!load()) return false;
    // Each further load needs a new move of the user's.
    history_armed_ = false;
    if (autoload_timer_) tk::after_cancel(autoload_timer_);
    autoload_timer_ = 0;
    pin_bottom_ = false;
    if (!shown()) return true;
    lay_out();
    if (top_row->exists()) {
        // The region may still carry the earlier height until its Configure ran.
        frame_->update_scrollregion();
        auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        const int full = region.size() == 4 ? static_cast<int>(region[3].to_int()) : frame_->winfo_reqheight();
        const int y_in_content = static_cast<int>(tk::call({"winfo", "y", top_row->path()}).to_int());
        if (full > 0) frame_->yview_moveto(static_cast<double>(y_in_content - before) / static_cast<double>(full));
    }
    return true;
}

void ChatScroll::scroll_to_bottom(bool force) {
    if (!force && !is_near_bottom()) return;
    scroll_to_end();
}

void ChatScroll::schedule_scroll_bottom(bool force) {
    if (!force || !shown()) return;
    // The jump wins over a pending return to the reader's place.
    if (restore_timer_) tk::after_cancel(restore_timer_);
    restore_timer_ = 0;
    if (bottom_timer_) tk::after_cancel(bottom_timer_);
    auto alive = alive_;
    bottom_timer_ = tk::after_idle([this, alive] {
        if (!*alive) return;
        bottom_timer_ = 0;
        pin_bottom_ = reading_end_ = true;
        if (!shown()) return;
        // The end is the last line: a long answer's text goes to its end too.
        move_texts(1.0);
        frame_->yview_moveto(1.0);
        redraw_moved();
    });
}

std::optional<double> ChatScroll::capture_scroll_anchor() {
    if (std::optional<double> routed; routes_.capture_scroll_anchor && routes_.capture_scroll_anchor(routed))
        return routed;
    if (!shown()) return std::nullopt;
    try {
        lay_out();
        if (!shown()) return std::nullopt;
        return tk::call({frame_->parent_canvas_path(), "canvasy", 0}).to_double();
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a page going away has no place to keep");
        return std::nullopt;
    }
}

void ChatScroll::restore_scroll_anchor(std::optional<double> top_px) {
    if (routes_.restore_scroll_anchor && routes_.restore_scroll_anchor(top_px)) return;
    if (!top_px || !shown()) return;
    try {
        lay_out();
        if (!shown()) return;
        frame_->update_scrollregion();
        const std::string canvas = frame_->parent_canvas_path();
        auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        double y0 = 0, y1 = 0;
        if (region.size() == 4) {
            y0 = region[1].to_double();
            y1 = region[3].to_double();
        } else {
            auto box = tk::call({canvas, "bbox", "all"}).list();
            if (box.size() != 4) return;
            y0 = box[1].to_double();
            y1 = box[3].to_double();
        }
        const double span = std::max(1.0, y1 - y0);
        frame_->yview_moveto(std::clamp((*top_px - y0) / span, 0.0, 1.0));
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a page going away keeps no place");
    }
}

void ChatScroll::schedule_restore_scroll_anchor(std::optional<double> top_px) {
    if (routes_.schedule_restore_scroll_anchor && routes_.schedule_restore_scroll_anchor(top_px)) return;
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

bool ChatScroll::at_end() {
    constexpr double kAtEndPx = 48;
    if (bool near = true; routes_.near_bottom && routes_.near_bottom(near)) return near;
    if (!shown()) return false;
    try {
        const std::string canvas = frame_->parent_canvas_path();
        auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
        if (region.size() != 4) return true;
        const double below = region[3].to_double() - tk::call({canvas, "canvasy", 0}).to_double() -
                             static_cast<double>(tk::call({"winfo", "height", canvas}).to_int());
        if (below > kAtEndPx) return false;
        // A long answer in view scrolled back inside its box is read, not at the end.
        const double view_top = tk::call({canvas, "canvasy", 0}).to_double();
        for (const InnerText& t : inner_texts())
            if (t.bottom > view_top && !t.shows_end) return false;
        return true;
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a page going away is not at its end");
        return false;
    }
}

bool ChatScroll::flush_layout(bool scroll_to_bottom) {
    if (routes_.flush_layout && routes_.flush_layout(scroll_to_bottom)) return true;
    if (!shown()) return false;
    try {
        lay_out();
        if (!shown()) return false;
        frame_->update_scrollregion();
        if (scroll_to_bottom) frame_->yview_moveto(1.0);
        return true;
    } catch (const tk::Error& caught) {
        pavo_base::drop_error(caught, "a layout pass of a page going away changes nothing on screen");
        return false;
    }
}

tk::TimerId ChatScroll::schedule_layout_refresh(bool scroll_to_bottom) {
    if (routes_.schedule_layout_refresh && routes_.schedule_layout_refresh(scroll_to_bottom)) return 0;
    layout_bottom_ = layout_bottom_ || scroll_to_bottom;
    if (layout_timer_) return layout_timer_;
    auto alive = alive_;
    auto flush = [this, alive] {
        if (!*alive) return;
        layout_timer_ = 0;
        flush_layout(std::exchange(layout_bottom_, false));
    };
    try {
        layout_timer_ = tk::after(conv::kChatLayoutSettleMs, flush);
        return layout_timer_;
    } catch (const tk::Error&) {
        // The window is closing: the pass runs now rather than never.
        flush();
        return 0;
    }
}

bool ChatScroll::is_near_bottom(double threshold) {
    if (bool near = true; routes_.near_bottom && routes_.near_bottom(near)) return near;
    if (!shown()) return true;
    try {
        return frame_->yview().second >= threshold;
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a page going away counts as near its end");
        return true;
    }
}

void ChatScroll::keep_place_around(const std::function<void()>& change) {
    if (pin_bottom_ || !shown()) {
        change();
        if (pin_bottom_ && shown()) frame_->yview_moveto(1.0);
        return;
    }
    auto span = [this] {
        frame_->update_scrollregion();
        auto region = tk::call({frame_->parent_canvas_path(), "cget", "-scrollregion"}).list();
        return region.size() == 4 ? std::max(1.0, region[3].to_double() - region[1].to_double()) : 1.0;
    };
    const std::optional<double> top = capture_scroll_anchor();
    const double old_span = span();
    change();
    if (!shown() || !top) return;
    lay_out();
    // What was added above the view pushed the shown content down by as much.
    restore_scroll_anchor(*top + std::max(0.0, span() - old_span));
}

} // namespace pavo_app::chat_page
