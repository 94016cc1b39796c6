// CTkMarkdown: a read-only themed text box that renders one Markdown document as
// styled text: headings with scroll anchors, emphasis, strike-through, inline code,
// links, pictures, block quotes, bullet, numbered and task lists, rules, fenced code
// blocks with a copy button and highlighting for Python and JavaScript, and tables
// drawn as grids of labels. Its colours follow the light or dark appearance mode.
//
// Every rendering step is a virtual member and the steps call one another through
// the object, so a derived view replaces any of them by overriding. Construction
// runs the steps only once the object is complete (create()), so overrides take
// effect from the first render on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "ctk/image.h"
#include "ctk/textbox.h"
#include "ctk_markdown/picture.h"
#include "ctk_markdown/regex.h"
#include "tk/timers.h"

namespace ctk_markdown {

inline constexpr const char* VERSION = "0.1.4";

using ColorTable = std::map<std::string, std::string>;
using ThemeColors = std::map<std::string, ColorTable>;

// The built-in colour table ("light" and "dark", 37 keys each).
const ThemeColors& default_theme_colors();

// What a click on a web link runs: the program's start-up sets the desktop's
// default browser; until something is set a click opens nothing.
void set_url_opener(std::function<void(const std::string& url)> opener);
void open_url(const std::string& url);
bool has_url_opener();

// A Tk named font for a fixed description, made once per interpreter. Fonts named
// by a description are looked up afresh (a fontconfig match) whenever no widget
// holds them; the widgets of each render use these instead.
std::string shared_font(const std::string& family, int size, const std::vector<std::string>& styles = {});

// One highlight rule of a code language: a pattern and the tag its matches get.
struct HighlightRule;

class CTkMarkdown : public ctk::CTkTextbox {
public:
    // Options are those of CTkTextbox; the plain Tk names bg, fg and borderwidth are
    // taken for fg_color, text_color and border_width, relief and yscrollcommand are
    // ignored. Defaults: cursor "arrow", wrap "word".
    static std::shared_ptr<CTkMarkdown> create(const ctk::Parent& parent, const std::string& markdown_text = "",
                                               ctk::Options options = {});

    ~CTkMarkdown() override;

    static const std::set<std::string> PYTHON_KEYWORDS;
    static const std::set<std::string> JS_KEYWORDS;

    // Replaces the shown document. A long document is rendered in steps: the
    // first one (at least FIRST_STEP_BYTES of the text) at once, the rest in
    // later turns of the event loop, each holding the window's thread for
    // STEP_BUDGET_MS, or as long as the window's own work between two steps
    // took, up to MAX_STEP_BUDGET_MS, and a step past its first bytes ends
    // as soon as a key or a click waits. A document that begins as the shown one
    // does (a streamed answer grown) keeps what is drawn up to the last block
    // boundary both share and renders on from there. The first step ends for
    // a key too, once it has drawn again what the text showed before it
    // (a new document: once its text reaches past its view's bottom).
    virtual void set_markdown(const std::string& markdown_text);
    // Shows the built-in demonstration document (every construct the view
    // draws, in Portuguese like the view's own texts).
    void _insert_sample();
    // Bytes of the current document drawn again by the last render (the
    // whole document when nothing could be kept).
    std::size_t last_render_start() const { return last_render_start_; }
    // Block boundaries are remembered for renders that go on from one, each
    // of them: the end of a growing text moves its start to one (see
    // resume_after_dropped_head).
    bool rendering() const { return job_ != nullptr || head_drop_.has_value() || emptying_; }
    // Renders what is left of the document now.
    void finish_rendering();
    // The same until a key or a click waits: the rest then follows in steps.
    void render_unless_input();
    // Leaves the rest of the document undrawn (the view is about to go).
    virtual void stop_rendering();
    // Puts the code headers and tables back where the text's lines stand,
    // once the text has redrawn (after `update idletasks`): one that stood
    // elsewhere is placed at the next idle turn. Tk moves the
    // lines of a redrawn text by copying their pixels and leaves the windows
    // beside them where they were: over other lines, or over the code a
    // header heads, a copy of the text's lines below them.
    void place_windows();
    // Draws again the part of the text that shows on the screen (its
    // toplevel's area), at the next idle turn. Tk redraws the lines it knows
    // changed; what a window moved off, or a copy of the text's lines made
    // while a window stood over them, kept the old pixels: a table or a code
    // header drawn twice.
    void redraw_shown_part();
    // While on, the view keeps its document's end in view as the document
    // renders, grows or is replaced (a reader at the end of a long answer
    // stays there); turning it on moves to the end now.
    void follow_end(bool on);
    bool following_end() const { return follow_end_; }
    // Moves the view to the end when it follows it: its last line with
    // content (text, a table or a picture) shown whole; a document whose
    // content fits the tallest view it gets shows it from its first line.
    void keep_end();
    // The tallest the view's text is shown (a box that grows to its content
    // up to that); 0: the text keeps the height it has now.
    virtual long tallest_view() const { return 0; }

    // Bounds on what one document costs. Past them a part is shown more
    // simply, its text intact: styled spans of one line past MAX_INLINE_SPANS
    // as plain text; links past LINK_TAG_LIMIT share one tag (each still
    // opens its own address); a table past its bounds as monospaced lines; a
    // code block past CODE_BLOCK_STEP_BYTES goes on without highlighting; a
    // quote takes at most MAX_QUOTE_LINES lines into one paragraph; a run of
    // inline text longer than MAX_LINE_BYTES is broken into lines of about
    // that length at white space (the text widget lays a long line out again
    // for every display line of it).
    static constexpr std::size_t FIRST_STEP_BYTES = 8 * 1024;
    static constexpr int STEP_BUDGET_MS = 20;
    static constexpr int MAX_STEP_BUDGET_MS = 80;
    static constexpr std::size_t MAX_INLINE_SPANS = 256;
    static constexpr int LINK_TAG_LIMIT = 256;
    static constexpr std::size_t MAX_TABLE_COLUMNS = 64;
    static constexpr std::size_t MAX_TABLE_ROWS = 1000;
    static constexpr std::size_t MAX_TABLE_CELLS = 6000;
    static constexpr std::size_t CODE_BLOCK_STEP_BYTES = 64 * 1024;
    static constexpr std::size_t MAX_QUOTE_LINES = 200;
    static constexpr std::size_t MAX_LINE_BYTES = 8 * 1024;

    // "dark" when the mode (or, without one, the layer's appearance mode) begins
    // with "dark" in any letter case, else "light".
    static std::string _get_mode(const std::optional<std::string>& mode = std::nullopt);
    virtual void _apply_theme(const std::optional<std::string>& mode = std::nullopt);

    // Rendering steps.
    virtual void _render_markdown(const std::string& text);
    virtual void _insert_formatted_text(const std::string& text, const std::string& base_tag = "");
    virtual void _insert_link(const std::string& text, const std::string& url, const std::string& base_tag = "");
    virtual void _handle_link_click(const std::string& url);
    // The line at `index`, shown inside the view, brought into the view of
    // the scrolling page that holds the view, where it stands outside it.
    void bring_line_into_view(const std::string& index);
    virtual void _register_heading_anchor(const std::string& text);
    virtual std::string _heading_slug(const std::string& text) const;
    virtual void _insert_code_block(const std::string& code, const std::string& language);
    virtual void _highlight_python(const std::string& code);
    virtual void _highlight_javascript(const std::string& code);
    virtual void _highlight_line(const std::string& line, const std::vector<HighlightRule>& patterns,
                                 const std::set<std::string>& keywords);
    virtual void _insert_table(const std::vector<std::string>& table_lines);
    virtual void _insert_image(const std::string& alt_text, const std::string& url);

    // Appends `text` at the end with the given tags (the text box's insert at "end").
    void insert_end(const std::string& text, const std::vector<std::string>& tags = {});
    // Appends what insert_end gathered; called before any step that reads or marks
    // the text or embeds a window (embed_window does so itself).
    void flush_inserts();
    void embed_window(const std::string& window, tk::Args options = {});
    // Appends a line feed unless the text ends at the start of a line (or is
    // empty): what follows begins a line of its own.
    void begin_own_line();
    // Told of each window the view embeds (a table, a picture, a code
    // block's header), once it is in the text: a page scrolling by the wheel
    // over everything it shows binds it.
    std::function<void(const std::string& window)> on_window_embedded;
    const ColorTable& colors() const; // the table of the mode in effect

    // Per-render state.
    int _link_counter = 0;
    std::vector<std::string> _link_tags;
    std::map<std::string, std::string> _anchors; // slug -> mark name
    std::vector<std::shared_ptr<ctk::CTkImage>> _images;
    ThemeColors _theme_colors;

    // The code of each copy button of the current render, in document order (the
    // gallery and tests find the buttons through it).
    struct CodeBlock {
        std::string header, button;
        std::shared_ptr<std::string> text; // what the copy button copies
        const std::string& code() const { return *text; }
    };
    const std::vector<CodeBlock>& code_blocks() const { return code_blocks_; }
    // The label-grid tables of the current render: frame and (label, role) pairs.
    struct LabelTable {
        std::string frame;
        std::vector<std::pair<std::string, std::string>> cells;
    };
    const std::vector<LabelTable>& label_tables() const { return label_tables_; }
    // Number of picture fetches made (a render reuses the pictures of the previous
    // render by address).
    int picture_fetches() const { return picture_fetches_; }
    // What its web pictures may reach (public addresses only unless a test
    // names its own loopback site).
    WebPictureReach picture_reach;

protected:
    friend class ctk::Widget;
    explicit CTkMarkdown(const ctk::Parent& parent);
    static ctk::Options translate_options(ctk::Options options);
    // Steps after the text box exists: state, tags, theme, first render.
    void init(const std::string& markdown_text);
    void _setup_tags();
    void refresh() override;
    // Called once the last step of a render has run.
    virtual void on_render_finished() {}
    // Called after each step of a render (its text changed, its end kept in
    // view, its new windows noted to be drawn): a view may put the step's
    // drawing on the screen as one there.
    virtual void after_step() {}
    // Whether a key or a button press waits for the window: a step ends
    // early for it, so a key pressed while a long document renders is
    // answered after the line in hand, not after the step's budget.
    virtual bool input_waiting() const { return false; }
    // The window's pending layout and drawing, done (`update idletasks`,
    // which ends with a round trip to the server); a view may draw it held
    // and its windows placed (place_windows).
    virtual void redraw_pending() { tk::try_call({"update", "idletasks"}); }
    struct RenderJob;
    // Runs the render until the budget is spent (the first step: at least
    // FIRST_STEP_BYTES); true when the document is done.
    bool render_step(bool first);
    void schedule_step();
    // Runs `run` in a later turn of the event loop, once the idle work
    // before it is done (the view's one step timer).
    void at_next_turn(std::function<void()> run);
    // The windows a step left in view that Tk had not mapped, mapped and
    // drawn once the text has redrawn, before any later step runs.
    void note_windows_to_show();
    // The windows on the lines the text shows (from its top to its height).
    std::vector<std::string> windows_in_view() const;
    void show_windows_drawn();
    std::vector<std::string> windows_to_show_;
    tk::TimerId show_timer_ = 0;
    void finish_job();
    // What it renders already reaches past the bottom of its view.
    bool runs_past_its_view();
    // A run of inline Markdown with no reference to a data: address in it.
    void insert_inline_run(std::string_view text, const std::string& base_tag);
    // One line of the block parser; may consume further lines.
    void render_line(RenderJob& job, const std::string& line);
    // The parser's steps for a fence or a code block's line, a quote, a
    // list item and a table: true (for those that may not apply) when the
    // line was theirs.
    bool render_code_line(RenderJob& job, const std::string& line, const std::string& trimmed);
    void render_quote(RenderJob& job, const std::string& trimmed);
    bool render_list_line(const std::string& line);
    bool render_table(RenderJob& job, const std::string& line);
    void append_to_streamed_code(const std::string& line);
    void flush_streamed_code();
    // A new frame of this view named "<stem><n>", made with `options`, for the
    // caller to embed in its text.
    std::string child_frame(const char* stem, tk::Args options);
    std::string tb() const { return textbox_path(); }
    void set_text_state(const char* state);
    // The view's command for tag bindings ("click N", "enter", "leave", "wheel D N").
    const std::string& view_command();
    const std::string& wheel_tag();

    int base_size_ = 13;
    std::string base_family_;
    tk::Args pending_;
    std::vector<std::string> link_urls_;
    std::vector<CodeBlock> code_blocks_;
    std::vector<LabelTable> label_tables_;
    std::map<std::string, std::optional<ctk::Pixmap>> pictures_now_, pictures_prev_;
    int picture_fetches_ = 0;
    unsigned long window_seq_ = 0;
    std::set<unsigned long> free_seq_; // numbers of child frames that have gone
    // The deleter lives beside RenderJob's definition, so this header needs
    // no more of it than its name.
    struct RenderJobDeleter {
        void operator()(RenderJob* job) const;
    };
    std::unique_ptr<RenderJob, RenderJobDeleter> job_;
    tk::TimerId step_timer_ = 0;
    // Next suffix to try for each heading slug of this render.
    std::map<std::string, int> slug_next_;
    // Links past LINK_TAG_LIMIT: their text ranges ("line.char") and address.
    struct SharedLink {
        long line1, char1, line2, char2;
        std::string url;
    };
    std::vector<SharedLink> shared_links_;
    // A place between two blocks of the document, where a render of a
    // document with the same text before it can go on: what the render had
    // made by then.
    struct ResumePoint {
        std::size_t text_pos = 0; // the byte where the next block begins
        std::string index;        // where its text begins in the Tk text
        std::size_t links = 0, link_tags = 0, shared_links = 0, code_blocks = 0, label_tables = 0, images = 0,
                    anchors = 0, slug_changes = 0;
        int link_counter = 0;
    };
    std::vector<ResumePoint> resume_points_;
    // The document the Tk text shows (or is rendering).
    std::string shown_text_;
    std::size_t last_render_start_ = 0;
    // Headings' slugs in the order they were registered, and each change of
    // slug_next_ with the value it replaced (0: none), so a render going on
    // from a resume point can take back what came after it.
    std::vector<std::string> anchor_log_;
    std::vector<std::pair<std::string, int>> slug_log_;
    // From the start too only when `from_start` (a render that keeps
    // nothing is otherwise left to the callers' other ways).
    // `drawn`: the bytes of the shown document the text holds (what the
    // first step draws again before it may end for a key).
    bool resume_from(const std::string& text, bool from_start = false, std::optional<std::size_t> drawn = std::nullopt);
    // A document that is the shown one less its first blocks, and more:
    // the dropped blocks' text and windows go, the rest is kept and the
    // render goes on as resume_from does. The dropped lines go a few at a
    // time, a key or a click that waits coming between them (a drop of 64 KB
    // held the window for 18 ms and more): the rest, and the render, follow
    // at the next turn. Until then the text shows what it showed, less the
    // lines gone so far.
    bool resume_after_dropped_head(const std::string& text);
    struct HeadDrop {
        ResumePoint cut;           // the first point kept
        std::size_t kept_from = 0; // its place among resume_points_
        std::string text;          // the document the render then goes on to
        std::size_t drawn = 0;     // the bytes of it the text holds once the head is gone
    };
    std::optional<HeadDrop> head_drop_;
    // A few hundred lines a piece of a drop: a millisecond or two of a long
    // answer's tables and code headers going with their text.
    static constexpr int kLinesPerDropPiece = 200;
    // A new document is drawn in an emptied text: the old lines above the
    // view go a few at a time as the head's do, a key or a click that waits
    // coming between them (a 64 KB end view with its tables took tens of
    // milliseconds to empty); the view shows what it showed until the rest
    // goes with the new document's first step (shown_text_ holds that
    // document meanwhile).
    bool emptying_ = false;
    void go_on_emptying(bool yield);
    // Drops the next lines of the head; true once it is gone, its parts
    // and points taken out (and, with `render`, the render gone on).
    bool go_on_dropping_head(bool yield, bool render);
    void finish_head_drop(bool render) { go_on_dropping_head(false, render); }
    void take_resume_point(const RenderJob& job);
    std::string streamed_code_;
    std::string view_cmd_;
    std::string wheel_tag_;
    bool tags_ready_ = false;
    bool seen_dark_ = false;
    bool follow_end_ = false;
};

struct HighlightRule {
    std::shared_ptr<const Regex> pattern;
    std::string tag;
};

} // namespace ctk_markdown
