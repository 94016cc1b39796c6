// The assistant message renderer: the full Markdown view of a reply (PavoMarkdown)
// in its container (MarkdownMessageView), tables drawn on one canvas with their own
// text selection and clipboard export (RoundedMarkdownTable), the light renderer of
// replies with only inline Markdown (InlineMarkdownMessage), and the factories the
// chat view calls.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctk/frame.h"
#include "ctk/textbox.h"
#include "ctk_markdown/ctk_markdown.h"
#include "pavo_ui/markdown_text.h"
#include "pavo_ui/palette.h"
#include "tk/timers.h"

namespace ctk {
class CTkButton;
class CTkScrollbar;
} // namespace ctk

namespace pavo_ui::markdown_message {

inline constexpr const char* BG = pavo_ui::palette::PANEL;
inline constexpr const char* TEXT = pavo_ui::palette::CHAT_TEXT;
inline constexpr const char* MUTED = pavo_ui::palette::MUTED;
inline constexpr const char* TABLE_BG = "#222225";
inline constexpr const char* TABLE_ALT_BG = "#27272B";
inline constexpr const char* TABLE_HEADER_BG = pavo_ui::palette::BORDER_SOFT;
inline constexpr const char* TABLE_BORDER = "#414147";
inline constexpr const char* TABLE_GRID = "#3A3A40";
inline constexpr const char* SCROLL_BUTTON = "#74747B";
inline constexpr const char* SCROLL_HOVER = "#92929A";
// Headings from the first level down, links, code, quotes, rules and the selection.
inline constexpr const char* HEADING_1 = "#F5F5F7";
inline constexpr const char* HEADING_2 = "#EEEEF1";
inline constexpr const char* HEADING_3 = "#D8D8DE";
inline constexpr const char* HEADING_4 = "#D0D0D6";
inline constexpr const char* HEADING_5 = "#C5C5CC";
inline constexpr const char* HEADING_6 = "#B8B8C0";
inline constexpr const char* LINK = "#8AA4FF";
inline constexpr const char* CODE_TEXT = "#FF9ABB";
inline constexpr const char* CODE_BLOCK_TEXT = "#ECECF0";
inline constexpr const char* QUOTE_TEXT = "#B6B6BE";
inline constexpr const char* QUOTE_BG = "#242428";
inline constexpr const char* RULE = "#34343A";
inline constexpr const char* SELECTION = "#4D5A7A";
inline constexpr int ASSISTANT_BODY_SIZE = 16;
inline constexpr int ASSISTANT_LINE_SPACING = 2;
inline constexpr int ASSISTANT_PARAGRAPH_SPACING = 5;
// The tallest height a view takes; a taller reply scrolls inside its view
// (the chat page's scrolling runs on through it). Every window is a surface
// the X server draws into: one far taller than the screen costs its full
// size in pixmap memory at each redraw, and past 32,767 px the server
// refuses it and the connection ends.
inline constexpr int MAX_VIEW_HEIGHT = 3200;
// The tallest table drawn as a table; a taller one is shown as monospaced lines.
inline constexpr int MAX_TABLE_HEIGHT = 8000;
// A live answer is redrawn faster than its layout holds still for a fit (each
// redraw asks for one anew): a fit waits no longer than this from its first
// ask, so the box follows its growing text while it streams.
inline constexpr int kFitLongestWaitMs = 250;

// Whether a key or a button press the X server sent waits in Xlib's queue
// (read without taking it: Tk handles it as ever).
bool user_input_waiting();

// ---- table clipboard export ----
std::string _table_tsv(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);
std::string _table_html(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);
// The HTML clipboard description (version 0.9 header with byte offsets) around a
// fragment, ending in one zero byte.
std::string _build_cf_html_payload(const std::string& fragment);
// Puts the table on the clipboard as one X11 selection with two targets:
// "text/html" (the described HTML) and UTF8_STRING (the tab-separated text).
void _copy_table_to_clipboard(const std::string& widget, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows);

// Pixel widths of single characters in one Tk font, measured through Tk's C API and
// cached per character.
class FontMeter {
public:
    explicit FontMeter(std::string font);
    ~FontMeter();
    FontMeter(const FontMeter&) = delete;
    FontMeter& operator=(const FontMeter&) = delete;
    int char_width(char32_t c);
    int text_width(std::u32string_view s); // the width of the text drawn as one run
    int linespace() const { return linespace_; }
    const std::string& name() const { return font_; }

private:
    std::string font_;
    void* tk_font_ = nullptr;
    unsigned long generation_ = 0;
    int linespace_ = 0;
    std::vector<int> ascii_;
    std::vector<std::pair<char32_t, int>> other_;
};

struct VisualLine {
    std::u32string text;
    std::size_t offset;
};

class RoundedMarkdownTable : public ctk::CTkFrame {
public:
    // The one binding tag of every table's canvas, right after the canvas's
    // own: Tk keeps an entry for each window binding it ever held at once for
    // the program's life, and a long answer's hundreds of tables bound one by
    // one left megabytes of them behind. A page that adds a tag of its own to
    // the canvas puts it behind this one, so the table's keys, presses and
    // sideways wheel are the table's.
    static constexpr const char* kBindTag = "PavoRoundedTable";

    static std::shared_ptr<RoundedMarkdownTable> create(const ctk::Parent& parent,
                                                        const std::vector<std::string>& headers,
                                                        const std::vector<std::vector<std::string>>& rows,
                                                        int viewport_width = 760);
    ~RoundedMarkdownTable() override;

    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    int viewport_width = 760;
    int radius = 13;
    int padding = 3;
    std::vector<int> column_widths, row_heights;
    int header_height = 48, table_width = 0, table_height = 0;

    struct Line;
    struct Region {
        int row = 0, col = 0;
        std::u32string text;
        std::size_t start = 0, end = 0;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        FontMeter* font = nullptr;
        std::vector<std::size_t> lines; // indices into _rendered_lines
    };
    struct Line {
        long item = 0;
        std::u32string text;
        std::size_t start = 0, end = 0;
        int x = 0, y = 0, height = 18;
        FontMeter* font = nullptr;
        std::size_t cell = 0; // index into _cell_regions
    };
    std::u32string _plain_text;
    std::vector<Region> _cell_regions;
    std::vector<Line> _rendered_lines;
    std::optional<std::size_t> _selection_anchor, _selection_current;
    bool _selection_dragging = false;

    std::shared_ptr<ctk::CTkFrame> toolbar;
    std::shared_ptr<ctk::CTkButton> copy_button;
    std::string canvas;
    std::shared_ptr<ctk::CTkScrollbar> scrollbar;

    static std::vector<VisualLine> _wrap_cell_lines(const std::u32string& text, int width_px, FontMeter& font);
    static int _line_count(const std::u32string& text, int width_px, FontMeter& font);
    static int _wrapped_height(const std::vector<std::u32string>& cells, const std::vector<int>& widths,
                               FontMeter& font, int min_height = 38);
    static std::size_t _character_offset(const std::u32string& line_text, double local_x, FontMeter& font);

    std::vector<int> _measure_column_widths();
    std::vector<int> _measure_row_heights();
    std::vector<std::vector<Region>> _build_plain_text_map();
    void _draw_table();
    void _redraw_selection();
    std::pair<std::size_t, std::size_t> _selection_bounds() const;
    void set_viewport_width(int width);
    void _update_scrollbar_visibility();
    std::size_t _index_from_point(double window_x, double window_y);
    std::string selected_text() const;

    // Event entry points (also used by tests and the gallery).
    void _on_select_start(const tk::Event& e);
    void _on_select_drag(const tk::Event& e);
    void _on_select_end(const tk::Event& e);
    void _on_select_word(const tk::Event& e);
    void _select_all();
    void _clear_selection();
    void _copy_selection();
    tk::Flow _on_horizontal_wheel(const tk::Event& e);
    void _on_configure(const tk::Event& e);
    void _copy_table();
    // The bindings of every table's canvas, on `tag` (once per interpreter).
    static void bind_table_tag(const char* tag);

protected:
    friend class ctk::Widget;
    explicit RoundedMarkdownTable(const ctk::Parent& parent);
    void setup(const std::vector<std::string>& h, const std::vector<std::vector<std::string>>& r, int viewport);
    std::vector<std::u32string> header_cells() const;
    std::vector<std::u32string> row_cells(std::size_t r) const; // padded/cut to the column count

    std::unique_ptr<FontMeter> header_font_, cell_font_;
    tk::TimerId scrollbar_job_ = 0;
};

class PavoMarkdown : public ctk_markdown::CTkMarkdown {
public:
    static std::shared_ptr<PavoMarkdown> create(const ctk::Parent& parent, const std::string& markdown_text = "",
                                                ctk::Options options = {});
    ~PavoMarkdown() override;

    void set_markdown(const std::string& markdown_text) override;
    void on_render_finished() override;
    void stop_rendering() override;
    // The step's drawing reaches the screen whole (see the README).
    void after_step() override;
    bool input_waiting() const override;
    // The window's pending drawing (`update idletasks`), done while the X
    // server serves only the window, the code headers and tables of the
    // views `views` gives then put back where their text's lines stand
    // (CTkMarkdown::place_windows) and drawn there: the screen never shows
    // them where they stood before. `then`, when given, runs once the
    // pending layout is done and its own drawing is held with it (a move
    // that needs the layout first: one held redraw for both).
    static void redraw_held(const std::function<std::vector<std::shared_ptr<ctk_markdown::CTkMarkdown>>()>& views,
                            const std::function<void()>& then = {});
    void redraw_own_held();
    // `update idletasks`, held on the screen.
    void lay_out();
    void redraw_pending() override { lay_out(); }
    void _insert_formatted_text(const std::string& text, const std::string& base_tag = "") override;
    void _insert_table(const std::vector<std::string>& table_lines) override;
    // The box grows to the text's content up to the tallest view.
    long tallest_view() const override { return MAX_VIEW_HEIGHT - 18; }
    void _configure_pavo_theme();
    // The tables take the view's width; true when one took a new one.
    bool _resize_tables();

    // Fits the box to its text `delay` ms from now, once its layout holds
    // still; a fit asked for again before it ran comes no later than
    // kFitLongestWaitMs after the first ask, measured as the view stands then
    // (a `final` one always waits for the layout to hold still).
    int request_fit(int delay = 90, std::optional<long> version = std::nullopt, bool final = false);
    int finalize_layout();
    // One fit at the current version, as a change of width asks for it.
    int fit_to_content();
    void _on_layout_configure(int event_width, int event_height);
    void _cancel_fit_job();
    int _probe_stable_layout(long version, bool final, std::optional<std::vector<int>> previous, int attempt);
    std::vector<int> _layout_signature();
    int _measure_and_apply_height(long version);

    std::vector<std::shared_ptr<RoundedMarkdownTable>> _rounded_tables;
    long _layout_version = 0;
    tk::TimerId _fit_job = 0;
    int _last_layout_width = 0;
    int _last_layout_height = 0;
    int _last_applied_height = 38;
    int measurements() const { return measurements_; }

protected:
    friend class ctk::Widget;
    explicit PavoMarkdown(const ctk::Parent& parent) : CTkMarkdown(parent) {}
    long measure_text_pixels();
    // Gives the box the tallest view at once when what is drawn of its text
    // is already far past it.
    void take_tallest_view_if_past_it(long version);
    void apply_text_pixels(long pixels, int height);
    int measurements_ = 0;
    bool setting_ = false;
    // When the fit not yet made was first asked for.
    std::optional<std::chrono::steady_clock::time_point> fit_asked_;
};

class MarkdownMessageView : public ctk::CTkFrame {
public:
    static std::shared_ptr<MarkdownMessageView> create(const ctk::Parent& master, const std::string& markdown_text);
    MarkdownMessageView& set_markdown(const std::string& markdown_text);
    void _apply_markdown_height(int height, long version);
    // Asks the view for a fit of what it shows now.
    void _fit();
    void finalize_layout();

    long _last_applied_version = -1;
    std::shared_ptr<PavoMarkdown> markdown;
    std::string _last_markdown_text;

protected:
    friend class ctk::Widget;
    explicit MarkdownMessageView(const ctk::Parent& parent) : CTkFrame(parent) {}
};

class InlineMarkdownMessage : public ctk::CTkFrame {
public:
    static std::shared_ptr<InlineMarkdownMessage> create(const ctk::Parent& master, const std::string& markdown_text);
    InlineMarkdownMessage& set_markdown(const std::string& markdown_text);
    static int _estimate_height(const std::string& text);
    void _render(const std::string& text);

    std::shared_ptr<ctk::CTkTextbox> textbox;
    std::string _last_markdown_text;

protected:
    friend class ctk::Widget;
    explicit InlineMarkdownMessage(const ctk::Parent& parent) : CTkFrame(parent) {}
};

std::shared_ptr<MarkdownMessageView> create_markdown_message(const ctk::Parent& parent,
                                                             const std::string& markdown_text);
std::shared_ptr<MarkdownMessageView> create_streaming_markdown_message(const ctk::Parent& parent,
                                                                       const std::string& markdown_text);
std::shared_ptr<InlineMarkdownMessage> create_inline_markdown_message(const ctk::Parent& parent,
                                                                      const std::string& markdown_text);

} // namespace pavo_ui::markdown_message
