// One message of the chat page as a widget that owns its drawing: a user
// message as a bordered bubble at the right with its time and copy button, an
// answer as a column with, while it runs and its answer has not begun, the
// live panel of its activity rows, then its text (plain, or drawn by the Markdown body factory)
// and its token line. Drawing again changes only what the message's signature
// says changed.
//
// The page it sits in keeps the rows by message identity, paces the redraws
// of running answers and answers the few things a row asks of it (`Page`).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_state/refs.h"
#include "tk/commands.h"
#include "pavo_ui/palette.h"
#include "pavo_ui/text_window.h"
#include "tk/timers.h"

namespace pavo_app::chat_page {

namespace message_row {
inline constexpr int AI_LEFT_PAD = 36;
inline constexpr int AI_RIGHT_PAD = 76;
inline constexpr int USER_LEFT_PAD = 120;
inline constexpr int USER_RIGHT_PAD = 118;
inline constexpr int USER_WRAP = 690;
inline constexpr int AI_WIDTH = 760; // width the size estimate assumes for an answer
// A plain-text answer's box grows with its text up to this height, then
// scrolls inside.
inline constexpr int ANSWER_MAX_PX = 1500;
// A user bubble's estimated height before layout stops here; fitted to its
// text it grows on, up to the tallest window X draws.
inline constexpr int BUBBLE_ESTIMATE_MAX_PX = 20000;
inline constexpr int BUBBLE_MAX_PX = 32000;
// The conversation's texts: a user's words and the plain text of an answer.
inline constexpr std::string_view TEXT = pavo_ui::palette::CHAT_TEXT;
inline constexpr std::string_view TEXT2 = pavo_ui::palette::CHAT_TEXT2;
} // namespace message_row

class MessageRow {
public:
    // Draws a message text of a kind other than "plain" into `parent`: a
    // finished answer's kind (see pavo_ui::markdown_message::markdown_render_kind), or
    // "stream" for the live view of an answer still being written. `current`
    // is the body drawn before (or null): the factory may update it in place
    // and return it. Returns the widget, not yet placed when it is a new one
    // (the row places it among its parts), or null to have the plain box drawn.
    using BodyFactory = std::function<std::shared_ptr<ctk::Widget>(
        ctk::CTkFrame& parent, const std::string& text, const std::string& kind, std::shared_ptr<ctk::Widget> current)>;
    static void set_body_factory(BodyFactory factory);
    static bool has_body_factory();

    // The media of a message: how many items it has (part of what a redraw
    // compares) and their gallery drawn into `parent` (null for none), from
    // a message that holds only its media lists.
    struct MediaView {
        std::function<std::size_t(const pavo_state::MessageRef& message)> count;
        std::function<std::shared_ptr<ctk::Widget>(ctk::CTkFrame& parent, const pavo_state::MessageRef& media)> draw;
    };
    static void set_media_view(MediaView view);
    // How many media items the message shows (0 without a media view).
    static std::size_t media_count_of(const pavo_state::MessageRef& message);

    // What a row asks of the page it sits in.
    struct Page {
        // The page's wheel scrolling over the widget tree at `path`.
        std::function<void(const std::string& path)> bind_wheel;
        // The text box at `box_path` is fitted to its text once laid out.
        std::function<void(const std::string& box_path)> schedule_fit;
        // A box of the page took another height (the content's size changed).
        std::function<void()> box_resized;
        // The copy button of a message was pressed: `text` is the message's
        // text as its row was drawn.
        std::function<void(const std::string& text, const std::shared_ptr<ctk::CTkButton>& button)> copy;
        // A key typed into a message that types text: true when the composer took it.
        std::function<bool(const tk::Event& key)> hand_typing;
        // 打开全文 of the very long message `key` was pressed.
        std::function<void(const std::string& key)> open_whole_text;
    };

    // Draws the message into `parent` (before the row path `before` when
    // given); `separator` sets an answer right after the user's message off by
    // a line.
    void draw(const Page& page, ctk::Widget& parent, const std::string& key, const pavo_state::MessageRef& message,
              const std::string* before, bool separator);
    // Brings the drawn row up to date with the message: only a changed run redraws.
    void fill(const Page& page, const pavo_state::MessageRef& message);
    // The Tk text of the row's message text (the plain box or the Markdown
    // view's), empty without one. A text taller than its box scrolls inside
    // it, and the page's scrolling runs on through it.
    std::string text_path() const;
    // The Tk text of the message's end: of a very long answer, the end shown
    // below the note of what is left out; of any other, text_path().
    std::string end_text_path() const;
    // The Tk text inside a Markdown body, or "".
    static std::string rich_text_path(const std::shared_ptr<ctk::Widget>& body);

    // One shown text of the message: a Markdown body, or the plain box (then
    // both hold it).
    struct TextPart {
        std::shared_ptr<ctk::Widget> body;
        std::shared_ptr<ctk::CTkTextbox> box;
        std::string text_path() const;
    };

    std::shared_ptr<ctk::CTkFrame> frame;
    std::shared_ptr<ctk::CTkFrame> column;
    // The live panel and its rows (changed in place as the activity changes).
    std::shared_ptr<ctk::CTkFrame> activity;
    struct ActivityLine {
        std::shared_ptr<ctk::CTkFrame> frame;
        std::shared_ptr<ctk::CTkLabel> mark, text;
        std::string look, shown; // the mark's kind and the text drawn
    };
    std::vector<ActivityLine> activity_lines;
    std::string activity_signature;
    std::shared_ptr<int> spin_chain; // the spinner ticks of the rows drawn last
    std::shared_ptr<ctk::CTkFrame> separator;
    ctk::Pad frame_pady{0, 0}; // the row's room above and below
    // The text; of a very long answer its head, then the note of what is left
    // out (with 打开全文) and the end.
    TextPart head;
    std::shared_ptr<ctk::CTkFrame> note;
    std::shared_ptr<ctk::CTkLabel> note_label;
    TextPart tail;
    // Where the end's text starts in the answer (0: the answer shows whole).
    std::size_t end_start = 0;
    std::shared_ptr<ctk::CTkLabel> tokens;
    std::shared_ptr<ctk::Widget> media;
    std::size_t media_count = 0;
    bool user = false;
    bool running = false;
    bool answer_shown = false; // an answer text is drawn (the first one is drawn at once)
    std::string signature;     // what was drawn: a change redraws
    std::string run;           // the run the signature belongs to
    int estimate = 0;
    // Pacing of a running answer (the page's).
    std::chrono::steady_clock::time_point last_draw{};
    pavo_state::MessageRef pending;

private:
    // The parts of an answer's column, in the order they stand.
    enum class Slot { activity, head, note, tail, media, tokens };
    // Packs `widget` of `slot` above the parts after it that stand already.
    void pack_at(ctk::Widget& widget, ctk::Options place, Slot slot);
    std::optional<std::string> packed_after(Slot slot) const;
    static void drop(std::shared_ptr<ctk::Widget> widget);
    static void drop_text(TextPart& part);
    // Draws `text` as `part` (of `kind`, or of the kind its text needs when empty).
    // What a message shows now, and the signature a row compares to its own.
    struct Shown {
        std::string content, signature, run, token_text;
        bool live = false, answer_begun = false, kept_segment = false;
        std::size_t media = 0;
        pavo_state::MessageRef media_lists; // a copy of its lists when their count changed
        std::optional<pavo_ui::text_window::TextWindow> window;
    };
    Shown read_shown(const pavo_state::MessageRef& message) const;
    void fill_tokens(const Page& page, const std::string& token_text);
    void fill_text(const Page& page, TextPart& part, const std::string& text, std::string kind, bool live, Slot slot);
    void fill_note(const Page& page, const std::string& text);
    void fill_activity(const Page& page, const pavo_state::MessageRef& message);
    // The panel goes once the answer's parts, drawn below it meanwhile, show
    // on the screen; they take its place then.
    void drop_panel_when_drawn(const Page& page);
    void drop_panel_now();
    // An answer with nothing to show stands as a row of no height.
    void take_no_room(bool empty);
    static ctk::Options separator_place();
    static ctk::Options column_place();
    bool empty_ = false;
    void fill_media(const Page& page, const pavo_state::MessageRef& media_lists, std::size_t count);
    void place_media();
    std::shared_ptr<ctk::CTkButton> make_copy_button(const Page& page, ctk::CTkFrame& parent, std::string text);
    std::shared_ptr<ctk::CTkTextbox> make_box(const Page& page, ctk::CTkFrame& parent, const std::string& text,
                                              Slot slot);
    void set_box_text(const Page& page, ctk::CTkTextbox& target, const std::string& text);
    static void make_read_only(const std::string& text_path,
                               const std::function<bool(const tk::Event&)>& hand_typing = {});

    std::string key_; // the message's key in the page's registry
};

} // namespace pavo_app::chat_page
