// The chat page: the shown conversation as a paged view. Only a window of the
// conversation is drawn (its last page at first, older pages as the user
// scrolls to the top and asks for them), so the drawn content stays far below
// X11's 16-bit coordinate limit whatever the conversation's length. Each
// message is drawn once and kept in a registry by its identity; a running
// answer is redrawn in place at a paced rate (its activity rows, the live
// thinking panel, then the answer itself) and finalised in place. The wheel
// scrolls the page by the same step over every widget of it; the page's
// scrolling, its jump to the end and the reader's place are a ChatScroll
// (chat_scroll.h) the page owns.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/chat_page/chat_scroll.h"
#include "pavo_app/chat_page/conversation_paging.h"
#include "pavo_app/chat_page/message_row.h"
#include "pavo_app/window/window_services.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "tk/timers.h"

namespace pavo_app::chat_page {

// The chat page hears the shown conversation's messages through the window's
// view: added ones are appended, changed ones redrawn (a stream at its pace),
// and a sent turn moves it to the end.
class ChatPage final : public pavo_runtime::core::ConversationObserver {
public:
    // How an answer's Markdown text is drawn (see MessageRow::BodyFactory).
    using BodyFactory = MessageRow::BodyFactory;
    static void set_body_factory(BodyFactory factory);
    static bool has_body_factory();

    // Another view of the conversation (the web view) may take the page's
    // drawing, scrolling and layout calls over while it is shown: a route that
    // returns true has done the work (and given its answer through the
    // reference); false leaves the call to this page.
    struct Routes {
        std::function<bool()> render_messages;
        std::function<bool()> schedule_scroll_bottom;
        // Those of the page's scrolling, handed to it.
        ChatScroll::Routes scroll;
    };
    void set_routes(Routes routes);
    // Where keys typed into a message go when they type text (the composer):
    // `key` is "BackSpace" or "Return", or empty with the text.
    using TypingTarget = std::function<void(const std::string& key, const std::string& text)>;
    void set_typing_target(TypingTarget target) { typing_target_ = std::move(target); }

    // The folder of the shown account's whole texts (none while no account's
    // document is read): 打开全文 of a very long answer writes its text there
    // and opens it with the system's handler.
    using WholeTexts = std::function<std::optional<std::filesystem::path>()>;
    void set_whole_texts(WholeTexts folder) { whole_texts_ = std::move(folder); }

    // `use_prompt` puts a text into the composer.
    ChatPage(window::WindowServices services, std::function<void(const std::string&)> use_prompt);
    ~ChatPage();

    // Fills row 0 of the content frame (the composer takes row 1).
    void build(ctk::CTkFrame& content);
    // The widgets went with the content frame's children: drops the registry
    // and cancels every timer of the page.
    void forget();
    bool shown() const { return messages_frame_ && messages_frame_->exists(); }
    // True when the drawn window no longer matches the shown conversation's
    // render key (another conversation, or its last message changed).
    bool stale();

    // Brings the drawn window up to date with the shown conversation: a
    // conversation shown before keeps its drawn messages, new ones are added,
    // another conversation's widgets are destroyed.
    void render_messages();
    // Adds one message at the end (nothing when it is drawn already).
    void append_message(const pavo_state::MessageRef& message);
    // A running answer changed: redrawn at most once per pacing interval, the
    // last change always drawn.
    void stream_update(const pavo_state::MessageRef& message);
    // A message changed (an answer finished): redrawn now.
    void refresh_message(const pavo_state::MessageRef& message);
    // The chat page came on the screen again (chat_page_show.cpp): a
    // conversation that changed since it was last shown, or another one,
    // opens at its newest message; an unchanged one stays where it was left.
    void shown_again();
    // Scrolls to the end once the pending layout is done (asked for by a
    // send): only when forced; an unforced call asks for nothing.
    void schedule_scroll_bottom(bool force = false);
    // The page's scrolling (the wheel, the keys, the end, the reader's place).
    ChatScroll& scroll() { return scroll_; }

    // ---- ConversationObserver ----
    void message_added(const pavo_state::MessageRef& message) override { append_message(message); }
    void message_changed(const pavo_state::MessageRef& message, pavo_runtime::core::MessageChange change) override;
    void turn_state_changed(const pavo_runtime::core::TurnState& state) override;
    // Adds the next batch of older messages above, keeping the topmost shown
    // message where it is on the screen.
    bool load_older();
    // The message list's size, for the window's reveal check.
    std::optional<std::string> layout_signature() const;

    // ---- what tests and benchmarks look at ----
    std::shared_ptr<ctk::CTkScrollableFrame> messages_frame() const { return messages_frame_; }
    // The drawn messages' keys, top to bottom, and a drawn message's row.
    std::vector<std::string> drawn_keys() const;
    std::string row_path(const std::string& key) const;
    std::string answer_box_path(const std::string& key) const;
    // The Tk text of a drawn message (plain box or Markdown view), or empty;
    // and of its end (below the note of a very long answer's left-out part).
    std::string message_text_path(const std::string& key) const;
    std::string message_end_text_path(const std::string& key) const;
    std::string hint_text() const;
    std::size_t draw_count() const { return draw_count_; }
    // Paced redraws of running answers so far, and the longest one.
    std::size_t stream_redraws() const { return stream_redraws_; }
    double longest_stream_redraw_ms() const { return longest_stream_redraw_ms_; }
    std::size_t pending_timers() const;
    // Widgets of rows left behind that are still to be destroyed.
    bool dropping() const { return !dropping_.empty(); }

private:
    using Row = MessageRow;
    struct Snapshot; // the conversation as read under the state lock

    void clear_rows();
    void destroy_row(Row& row);
    // The rows of a conversation the page leaves go out of sight at once and
    // their widgets are destroyed in steps afterwards (a long answer's view
    // holds the window's thread a while as it goes, its embedded tables and
    // code headers one by one), so what the user opens next never waits on
    // them; the heap they held goes back to the system after the last.
    void drop_later(Row& row);
    void drop_step();
    void draw_empty();
    void reconcile(bool keep_anchor);
    // The steps of reconcile: the reachable messages read under the lock, the
    // window of them within the content budget, where a just-opened
    // conversation's first screen begins, and the rows drawn or refreshed
    // (true when some are left for the next step).
    Snapshot read_snapshot();
    int row_height(const Snapshot& snap, std::size_t index);
    std::pair<std::size_t, std::size_t> window_bounds(const Snapshot& snap);
    std::size_t first_screen_start(const Snapshot& snap, std::size_t start, std::size_t end);
    bool draw_rows(const Snapshot& snap, std::size_t start, const std::vector<std::string>& keys);
    Row& draw_row(const std::string& key, const pavo_state::MessageRef& message, const std::string* before,
                  bool separator);
    void fill_row(Row& row, const pavo_state::MessageRef& message);
    // Whether a running answer's redraw waits for the reader to come back
    // to its end.
    bool holds_for_reader(Row& row);
    // Where a reader reads in a long answer's row: the line of its texts at
    // the first third of the page's view (its words and its place on the
    // screen), or the note of the part left out standing there.
    struct Reading {
        std::string words; // empty: the note
        long screen_y = 0;
        bool in_end = false; // in the end's text, not the head's
    };
    std::optional<Reading> reading_in(const Row& row);
    // A very long answer drawn anew (finished, or cut anew while it streams)
    // keeps the reader at the line they read, where it stood on the screen,
    // or at the note of the part left out when that line is no longer drawn
    // (or when they read the note); false when it cannot tell.
    bool keep_reading(Row& row, const Reading& reading);
    // What the rows ask of this page.
    MessageRow::Page row_page();
    void show_hint(std::size_t hidden);
    void show_newer(std::size_t hidden);
    // A window of older pages back to the newest messages.
    void show_newest();
    // What the scrolling reads of the drawn rows.
    ChatScroll::Page scroll_page();
    void schedule_fit(const std::string& box_path);
    // A box took another height: the scroll region follows.
    void content_resized();
    void fit_pass();
    void copy_text(const std::string& text, const std::shared_ptr<ctk::CTkButton>& button);
    void open_whole_text(const std::string& key);

    window::WindowServices services_;
    Routes routes_;
    TypingTarget typing_target_;
    WholeTexts whole_texts_;
    std::function<void(const std::string&)> use_prompt_;
    std::shared_ptr<ctk::CTkScrollableFrame> messages_frame_;
    std::vector<std::shared_ptr<ctk::Widget>> empty_widgets_;
    std::shared_ptr<ctk::CTkFrame> hint_, newer_;
    std::shared_ptr<ctk::CTkLabel> hint_label_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_; // drawn keys, top to bottom
    std::string conversation_;       // whose messages are drawn
    std::string render_key_;
    std::string last_visible_key_; // the conversation's render key when the page was last shown
    conversation::MessageWindow window_;
    // Older pages the user loaded: the window then keeps its top and the
    // newest messages may be left out to stay within the content budget.
    std::map<std::string, bool> from_top_;
    std::vector<std::string> fit_dirty_;
    bool fitting_ = false; // a fit pass is laying out its boxes
    tk::TimerId fit_timer_ = 0;
    std::size_t draw_count_ = 0;
    // The steps that draw the rest of a just-opened conversation's window
    // run only while no later drawing superseded them; each draws a few rows,
    // so that the window answers its user between them.
    unsigned long rest_generation_ = 0;
    std::size_t rest_rows_per_step_ = 0; // 0: a drawing pass draws every missing row
    void schedule_rest();
    // Widgets of left rows still to destroy, with whether their children
    // are already on the stack above them.
    std::vector<std::pair<std::string, bool>> dropping_;
    tk::TimerId drop_timer_ = 0;
    // The running answers whose redraw waits for the reader to come back to
    // the end (their keys).
    std::set<std::string> held_for_reader_;
    // A held change is drawn for a reader back at the end: at the end.
    bool end_asked_ = false;
    std::size_t stream_redraws_ = 0;
    double longest_stream_redraw_ms_ = 0;
    // False once the page object is gone (closures check it).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ChatScroll scroll_{scroll_page()};
};

} // namespace pavo_app::chat_page
