// The chat page's scrolling: the wheel and the keys over every widget of the
// page, loading older messages when the user reaches the top, the jump to the
// end and keeping the reader's place across a redraw.
//
// The view moves to the end only when asked (a conversation opened, a turn
// sent): the jump holds while the rows drawn for it settle their heights,
// until the user scrolls (wheel or scrollbar) or a running answer changes;
// a running answer growing never moves the view.
// Every other change keeps the reader's place: the content pixel at the top
// of the view is taken before and put back after.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ctk/ctk.h"
#include "tk/timers.h"

namespace ctk_markdown {
class CTkMarkdown;
}

namespace pavo_app::chat_page {

// The Markdown view whose Tk text is `text_path`, or null (a plain box).
std::shared_ptr<ctk_markdown::CTkMarkdown> markdown_of(const std::string& text_path);

class ChatScroll final {
public:
    // What the scrolling asks of the page it scrolls.
    struct Page {
        // The drawn messages' Tk texts, top to bottom.
        std::function<std::vector<std::string>()> text_paths;
        // True while older messages are left out above the drawn ones.
        std::function<bool()> has_older;
        // Adds the next batch of older messages above (see ChatPage).
        std::function<bool()> load_older;
        // Brings a window of older pages back to the newest messages.
        std::function<void()> show_newest;
        // The reader is back at the end by their own move (End, the wheel or
        // the keys down to it); told once that move is on the screen.
        std::function<void()> back_at_end;
    };

    // Where the scrolling goes instead while another view shows the
    // conversation (the web view): each answers true when it took the call.
    struct Routes {
        std::function<bool(std::optional<double>& top_px)> capture_scroll_anchor;
        std::function<bool(std::optional<double> top_px)> restore_scroll_anchor;
        std::function<bool(std::optional<double> top_px)> schedule_restore_scroll_anchor;
        std::function<bool(bool& near)> near_bottom;
        std::function<bool(bool scroll_to_bottom)> flush_layout;
        std::function<bool(bool scroll_to_bottom)> schedule_layout_refresh;
    };

    explicit ChatScroll(Page page);
    ~ChatScroll();
    ChatScroll(const ChatScroll&) = delete;
    ChatScroll& operator=(const ChatScroll&) = delete;

    void set_routes(Routes routes) { routes_ = std::move(routes); }
    // Brings the page's layout up to date at once (the window's reveal step):
    // the scroll region fits the drawn rows and, with `scroll_to_bottom`, a
    // page following its end is moved there. False without a page.
    bool flush_layout(bool scroll_to_bottom);
    // The same, kChatLayoutSettleMs after the first of a burst of requests:
    // one pass for all of them, which ends at the bottom when any of them
    // asked for it. The pending timer (0: the pass ran at once).
    tk::TimerId schedule_layout_refresh(bool scroll_to_bottom = false);

    // Scrolls `frame` (the page's message list, just built): the wheel and
    // the keys over it, the held jump to the end, the scrollbar's triggers.
    void attach(std::shared_ptr<ctk::CTkScrollableFrame> frame);
    // The list went: cancels every timer of the scrolling.
    void forget();
    // The wheel (and, on a text, the page keys) over `path` and all below it.
    void bind_wheel_tree(const std::string& path);

    // The content pixel at the top of the view (none without a page), and
    // putting such a pixel back at the top, now or once the UI is idle.
    std::optional<double> capture_scroll_anchor();
    void restore_scroll_anchor(std::optional<double> top_px);
    void schedule_restore_scroll_anchor(std::optional<double> top_px);
    // Runs `change` and keeps the reader's place around it (the end when the
    // end is held): what the change adds above the view pushes nothing.
    void keep_place_around(const std::function<void()>& change);
    // Runs `load` (true when it added older messages above) and puts `top_row`
    // back where it stood on the screen; each further load then needs a new
    // move of the user's.
    bool keep_row_in_place(const std::shared_ptr<ctk::CTkFrame>& top_row, const std::function<bool()>& load);
    // The reader is at the end: no more than kAtEndPx of the content below
    // the view (as the web view counts it).
    bool at_end();
    // The reader reads at the end: the view was brought there (a jump, End,
    // a move that reached it) and the reader has not moved up since, or it
    // is there now. A long answer drawn in steps, fitted or redrawn shows
    // its end for them even while the view is not at the end for a moment.
    bool reading_end() { return reading_end_ || at_end(); }
    // A running answer grew below the reader, who stays where they are: no
    // longer at the end.
    void leave_end() { reading_end_ = false; }
    // At least `threshold` of the scroll region lies above the view's bottom
    // edge (true without a page, or when the toolkit cannot tell).
    bool is_near_bottom(double threshold = 0.965);

    // The conversation's scrolling as one: `px` pixels down (negative: up)
    // through the page and, where a message text is taller than its box,
    // through that text (its box first brought to the top of the view going
    // down, to the bottom going up). The wheel and the keys move by it.
    void scroll_by(int px);
    // The page's move drawn on the screen as one (see the .cpp).
    void redraw_moved();
    // The Markdown views of the page's texts.
    std::vector<std::shared_ptr<ctk_markdown::CTkMarkdown>> shown_views() const;
    // The last line of the newest message in view (the window of messages
    // brought back to the newest ones), held there while the drawn rows
    // settle; and the first line of the topmost drawn message.
    void scroll_to_end();
    // The window's pending layout and drawing (`update idletasks`), drawn
    // while the X server serves only the window, the code headers and tables
    // of the page's answers put where their text's lines stand: drawn as Tk
    // goes, a text's lines moved by a redraw left them over the lines below.
    void lay_out();
    void scroll_to_top();
    // The jump to the end now; without `force` only for a view near its
    // bottom (is_near_bottom), so a reader who scrolled away stays.
    void scroll_to_bottom(bool force = true);
    // The forced jump once the pending layout is done (one, however often it
    // is asked for before); a jump that is not forced is no request at all.
    void schedule_scroll_bottom(bool force = false);
    // The next full drawing of the conversation ends with the jump to the
    // end instead of the reader's place (a turn being sent); read once.
    void request_scroll_once() { scroll_once_ = true; }
    bool take_scroll_once() { return std::exchange(scroll_once_, false); }

    // The end is held in view after a requested jump.
    bool following_bottom() const { return pin_bottom_; }
    // The view no longer holds the end (a running answer changed).
    void release_bottom() { pin_bottom_ = false; }
    // Another conversation is shown: nothing is held, nothing armed.
    void reset() { pin_bottom_ = history_armed_ = reading_end_ = scroll_once_ = false; }
    // The content's size changed: the end stays in view while it is held.
    void hold_bottom();
    // The same once the page's pending layout is done (one move for a burst
    // of changes).
    void hold_bottom_once_laid_out();

    // The scrollbar's drawing surface, where the user presses and drags.
    std::string scrollbar_path() const;
    // One line of a message's text, in pixels.
    int line_px();
    // The jumps, restores and loads still to come (the layout refresh, which
    // the page shown asks for whatever it shows, aside).
    std::size_t pending_timers() const;
    bool layout_refresh_pending() const { return layout_timer_ != 0; }

private:
    bool shown() const { return frame_ && frame_->exists(); }
    Routes routes_;
    // The keys that move through the conversation (End, Home, the page and
    // arrow keys, with or without Control) and select-all and copy, on a
    // text of the page and on a table of an answer, which holds the keyboard
    // after a press in it (and on the view, which has it after a press on
    // the page outside its texts and tables).
    void bind_page_keys(const std::string& text_path);
    // The bindtag of those keys, bound once; a key acts on the text it came to.
    const std::string& keys_tag();
    std::string keys_tag_;
    void on_wheel(int direction, int notches = 1);
    // The bindtag of the page's wheel and of the press that gives the page
    // the keyboard, bound once (see bind_wheel_tree).
    const std::string& wheel_tag();
    std::string wheel_tag_;
    // The move of scroll_by, without what it says of the reader's place.
    void move_by(int px);
    // A message text that scrolls inside its box: where the box stands in the
    // page's content and which part of the text it shows.
    struct InnerText {
        std::string path;
        double top = 0, bottom = 0;
        // Its first line shows whole at its top, its last line shows. Read
        // from the lines themselves: the scroll fractions of a long text are
        // estimates until every line is laid out, and read short of 1.0 at
        // its very end.
        bool shows_start = true, shows_end = true;
    };
    std::vector<InnerText> inner_texts();
    // Every drawn message text moved to its end (or start).
    void move_texts(double fraction);
    void bind_history_triggers();
    void schedule_autoload();
    // Tells the page the reader is back at the end in the next turn, when
    // they still are: what it draws then (a running answer's change held
    // while they read above) waits no longer than the move's own drawing.
    void back_at_end_soon();

    Page page_;
    std::shared_ptr<ctk::CTkScrollableFrame> frame_;
    // The end is held in view after a requested jump (see the top).
    bool pin_bottom_ = false;
    // The reader reads at the end (see reading_end()).
    bool reading_end_ = false;
    // The user scrolled up or touched the scrollbar since the last load of
    // older messages: only then may reaching the top load more.
    bool history_armed_ = false;
    // A jump to the end asked for the next full drawing.
    bool scroll_once_ = false;
    // A pending layout refresh ends at the bottom.
    bool layout_bottom_ = false;
    tk::TimerId bottom_timer_ = 0, autoload_timer_ = 0, restore_timer_ = 0, layout_timer_ = 0, hold_timer_ = 0;
    int line_px_ = 0;
    // False once the scrolling is gone (closures check it).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::chat_page
