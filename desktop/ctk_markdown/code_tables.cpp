/*
 * Draws code blocks, tables and pictures at the end of a markdown text view. Code headers and
 * tables are built as a Tk frame with child widgets and then embedded in the text, while the code
 * itself is inserted as tagged text, coloured line by line for Python and JavaScript. Text goes
 * through insert_end, which queues it, and windows through embed_window, which sends the queue
 * first, so the order of the calls is the order on the page. Headers and tables are also recorded
 * in lists of the view, and fetched pictures in two maps that spare a second fetch.
 */
#include "ctk_markdown/ctk_markdown.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ctk/label.h"
#include "ctk/theme.h"
#include "ctk_markdown/picture.h"
#include "ctk_markdown/text.h"
#include "pavo_base/errors.h"
#include "tk/clipboard.h"
#include "tk/commands.h"
#include "tk/fonts.h"
#include "tk/timers.h"

namespace ctk_markdown {

namespace t = text;

// ---- code blocks ----

namespace {
// Building a vector from a braced list copies its elements; a shared pointer keeps that from
// compiling the pattern again.
std::shared_ptr<const Regex> re(const char* p) {
    return std::make_shared<const Regex>(p);
}
// Overlaps are settled by position in _highlight_line, not here: in x = "a#b" the string begins at
// 4 and the comment pattern matches at 6, inside it, so the string wins. The order of the rules
// decides just between spans with the same start and end.
const std::vector<HighlightRule>& python_rules() {
    static const std::vector<HighlightRule> rules = {
        {re(R"(#.*$)"), "code_comment"},
        {re(R"(("""[\s\S]*?"""|'''[\s\S]*?'''))"), "code_string"},
        {re(R"((["'])(?:(?!\1|\\).|\\.)*\1)"), "code_string"},
        {re(R"(\b(\d+\.?\d*)\b)"), "code_number"},
        {re(R"(@\w+)"), "code_decorator"},
        {re(R"(\bdef\s+(\w+))"), "code_function"},
        {re(R"(\bclass\s+(\w+))"), "code_class"},
    };
    return rules;
}
// A function rule colours its whole match, not just the captured name: const f = (a) => becomes
// one code_function span, which beats the shorter keyword span of const at the same start.
const std::vector<HighlightRule>& js_rules() {
    static const std::vector<HighlightRule> rules = {
        {re(R"(//.*$)"), "code_comment"},
        {re(R"(/\*[\s\S]*?\*/)"), "code_comment"},
        {re(R"((["'])(?:(?!\1|\\).|\\.)*\1)"), "code_string"},
        {re(R"(`[^`]*`)"), "code_string"},
        {re(R"(\b(\d+\.?\d*)\b)"), "code_number"},
        {re(R"(\bfunction\s+(\w+))"), "code_function"},
        {re(R"(const\s+(\w+)\s*=\s*\([^)]*\)\s*=>)"), "code_function"},
    };
    return rules;
}
// One pattern per keyword set: "\b(?:w1|w2|...)\b" finds the same spans as one
// search per word (whole words cannot overlap).
const Regex& keyword_re(const std::set<std::string>& words) {
    // Keyed by the address of the set, not its content, so a set passed here must outlive the
    // program's use of it and stay unchanged. The unique_ptr keeps the returned reference good
    // when the map grows.
    static std::map<const std::set<std::string>*, std::unique_ptr<Regex>> cache;
    auto& slot = cache[&words];
    if (!slot) {
        std::string p = "\\b(?:";
        bool first = true;
        for (const auto& w : words) {
            if (!first) p += "|";
            p += Regex::escape(w);
            first = false;
        }
        // The closing word boundary makes a longer word win over its own beginning: on "int" the
        // alternative "in" fails at the boundary and the search goes on to "int".
        slot = std::make_unique<Regex>(p + ")\\b");
    }
    return *slot;
}
} // namespace

// Builds the header strip with the language and a copy button, embeds it, then inserts the code
// below it as text. The header is a window of its own, so the button copies the code from memory
// rather than from the text widget.
void CTkMarkdown::_insert_code_block(const std::string& code, const std::string& language) {
    insert_end("\n");
    const ColorTable c = colors();
    std::string header = child_frame("code", {"-background", c.at("code_block_bg")});
    std::string lang = header + ".lang";
    ctk::keep_default_label_font(); // plain label and button below
    tk::call({"label", lang, "-text", language.empty() ? std::string("CODE") : t::upper(language), "-font",
              shared_font("Consolas", 9), "-background", c.at("code_block_bg"), "-foreground", c.at("code_comment"),
              "-padx", 10, "-pady", 3, "-anchor", "w"});
    tk::call({"pack", lang, "-side", "left", "-fill", "x", "-expand", 1});
    std::string button = header + ".copy";
    std::string rest_bg = c.at("copy_btn_bg"), rest_fg = c.at("copy_btn_fg");
    std::string act_bg = c.at("copy_btn_active_bg"), act_fg = c.at("copy_btn_active_fg");
    // Shared by the button's command and the entry in code_blocks_, so the code is held once for
    // both.
    auto text = std::make_shared<std::string>(code);
    std::string cmd = tk::create_command([text, button, rest_bg, rest_fg, act_bg,
                                          act_fg](const std::vector<tk::Value>&) {
        tk::clipboard_set(*text);
        tk::try_call({button, "configure", "-text", "\u2713 Copiado!", "-background", act_bg, "-foreground", act_fg});
        // The handle stands for this very button. Its path can be given to a new header within the
        // 1500 ms, since child_frame hands numbers out again, and the path alone would then reset
        // the wrong button.
        tk::Handle h = tk::Handle::find(button);
        tk::after(1500, [h, button, rest_bg, rest_fg] {
            if (h && h.alive())
                tk::try_call(
                    {button, "configure", "-text", "\u2398 Copiar", "-background", rest_bg, "-foreground", rest_fg});
        });
        return tk::Value();
    });
    tk::call({"button",
              button,
              "-text",
              "\u2398 Copiar",
              "-font",
              shared_font("Segoe UI", 9),
              "-background",
              rest_bg,
              "-foreground",
              rest_fg,
              "-activebackground",
              act_bg,
              "-activeforeground",
              act_fg,
              "-relief",
              "flat",
              "-padx",
              8,
              "-pady",
              3,
              "-cursor",
              "hand2",
              "-command",
              cmd});
    // The Tcl command lives apart from the button, so it is deleted with it; otherwise each
    // redrawn block would leave a command and its copy of the code behind.
    tk::Handle::of(button).on_destroy([cmd] { tk::delete_command(cmd); });
    tk::call({"pack", button, "-side", "right", "-padx", 6, "-pady", 3});
    embed_window(header);
    code_blocks_.push_back({header, button, text});
    insert_end("\n");
    // The name is compared exactly as given; one that matches neither group is inserted whole,
    // with the block's tag alone.
    if (language == "python" || language == "py") _highlight_python(code);
    else if (language == "javascript" || language == "js" || language == "typescript" || language == "ts")
        _highlight_javascript(code);
    else insert_end(code + "\n", {"code_block"});
    insert_end("\n");
}

void CTkMarkdown::_highlight_python(const std::string& code) {
    for (const auto& line : t::split_lf(code)) {
        _highlight_line(line, python_rules(), PYTHON_KEYWORDS);
        insert_end("\n", {"code_block"});
    }
}

void CTkMarkdown::_highlight_javascript(const std::string& code) {
    for (const auto& line : t::split_lf(code)) {
        _highlight_line(line, js_rules(), JS_KEYWORDS);
        insert_end("\n", {"code_block"});
    }
}

// Turns one line into consecutive pieces, each tagged code_block and, inside a match, the tag of
// its rule as well. The caller adds the line feed, so an empty line needs nothing here.
void CTkMarkdown::_highlight_line(const std::string& line, const std::vector<HighlightRule>& patterns,
                                  const std::set<std::string>& keywords) {
    if (line.empty()) return;
    struct Span {
        std::size_t start, end;
        std::string tag;
    };
    std::vector<Span> highlights;
    for (const auto& rule : patterns)
        for (const auto& m : rule.pattern->find_all(line)) highlights.push_back({m.start(), m.end(), rule.tag});
    if (!keywords.empty())
        for (const auto& m : keyword_re(keywords).find_all(line))
            highlights.push_back({m.start(), m.end(), "code_keyword"});
    // Earliest start first, and the longest first among equals. In "def run(x):" the function span
    // 0-7 thus comes before the keyword span 0-3, which is then dropped. The stable sort leaves
    // equal spans in rule order, with keywords last.
    std::stable_sort(highlights.begin(), highlights.end(), [](const Span& a, const Span& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end > b.end;
    });
    // Example: in "x = 12  # n" the spans are 4-6 and 8-11, so the pieces are "x = " plain, "12"
    // as a number, two plain spaces and "# n" as a comment.
    std::size_t last_end = 0, last_pos = 0;
    for (const auto& h : highlights) {
        // A span that begins inside the one already drawn is dropped whole, so no character is
        // inserted twice; one that begins right at its end is kept.
        if (h.start < last_end) continue;
        last_end = h.end;
        if (h.start > last_pos) insert_end(line.substr(last_pos, h.start - last_pos), {"code_block"});
        insert_end(line.substr(h.start, h.end - h.start), {"code_block", h.tag});
        last_pos = h.end;
    }
    if (last_pos < line.size()) insert_end(line.substr(last_pos), {"code_block"});
}

// ---- tables ----

namespace {
// The outer bars go first, so they make no empty cells: "| a | b |" gives "a" and "b". An empty
// cell between two inner bars is kept, and an empty line gives one empty cell.
std::vector<std::string> split_cells(const std::string& line) {
    std::string s = t::strip(line);
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == '|') ++a;
    while (b > a && s[b - 1] == '|') --b;
    std::vector<std::string> cells;
    for (const auto& piece : [&] {
             std::vector<std::string> parts;
             std::string cur;
             for (std::size_t i = a; i < b; ++i) {
                 if (s[i] == '|') {
                     parts.push_back(cur);
                     cur.clear();
                 } else cur += s[i];
             }
             // The last piece has no bar after it and must be added by hand.
             parts.push_back(cur);
             return parts;
         }())
        cells.push_back(t::strip(piece));
    return cells;
}
} // namespace

void CTkMarkdown::_insert_table(const std::vector<std::string>& table_lines) {
    if (table_lines.size() < 2) return;
    auto headers = split_cells(table_lines[0]);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 2; i < table_lines.size(); ++i) {
        auto cells = split_cells(table_lines[i]);
        bool any = false;
        for (const auto& c : cells) any = any || !c.empty();
        // A row whose cells are all blank is left out, and the alternating colours count the kept
        // rows alone.
        if (any) rows.push_back(std::move(cells));
    }
    const ColorTable& c = colors();
    LabelTable table;
    table.frame = child_frame("table", {"-background", c.at("table_border"), "-padx", 0, "-pady", 0});
    const std::string& wheel = wheel_tag();
    auto add_wheel = [&](const std::string& w) {
        auto tags = tk::call({"bindtags", w}).str_list();
        // Tk runs bindings in the order of this list, so the wheel tag in front is served before
        // the widget's own class. The frame and its labels need it because wheel events over them
        // do not reach the text widget.
        tags.insert(tags.begin(), wheel);
        tk::call({"bindtags", w, tags});
    };
    add_wheel(table.frame);
    int n = 0;
    auto label = [&](const std::string& s, bool header, const char* bg, int row, int col, const char* role) {
        std::string path = table.frame + ".c" + std::to_string(n++);
        ctk::keep_default_label_font();
        tk::call({"label", path, "-text", s, "-font",
                  shared_font("Segoe UI", 10, header ? std::vector<std::string>{"bold"} : std::vector<std::string>{}),
                  "-background", c.at(bg), "-foreground", c.at(header ? "table_header_fg" : "table_cell_fg"), "-padx",
                  10, "-pady", 5, "-relief", "flat", "-anchor", "w"});
        // The one pixel left around each cell lets the frame's background show through, which
        // draws the grid lines.
        tk::call({"grid", path, "-row", row, "-column", col, "-sticky", "nsew", "-padx", 1, "-pady", 1});
        add_wheel(path);
        // The role is what refresh later uses to pick the colours for a new appearance mode.
        table.cells.emplace_back(path, role);
    };
    for (std::size_t k = 0; k < headers.size(); ++k)
        label(headers[k], true, "table_header_bg", 0, static_cast<int>(k), "header");
    // The header sets the number of columns: with three headers, a row of two cells gets a blank
    // third, and a fourth cell would be left out. Row p goes to grid row p + 1, below the header,
    // and p = 1, 3, 5 take the alternate colour.
    for (std::size_t p = 0; p < rows.size(); ++p) {
        bool alt = p % 2 == 1;
        for (std::size_t k = 0; k < headers.size(); ++k)
            label(k < rows[p].size() ? rows[p][k] : std::string(), false, alt ? "table_row_alt_bg" : "table_cell_bg",
                  static_cast<int>(p + 1), static_cast<int>(k), alt ? "alt" : "cell");
    }
    for (std::size_t k = 0; k < headers.size(); ++k)
        tk::call({"grid", "columnconfigure", table.frame, static_cast<int>(k), "-weight", 1});
    insert_end("\n");
    embed_window(table.frame, {"-padx", 25});
    insert_end("\n");
    // Moving comes last, since the frame's path is still read by the steps above.
    label_tables_.push_back(std::move(table));
}

// ---- pictures ----

void CTkMarkdown::_insert_image(const std::string& alt_text, const std::string& url) {
    // Stays empty when there is no picture to show, which leads to the placeholder at the end.
    std::optional<ctk::Pixmap> picture;
    // A picture inside its address (data:) is neither a file nor a web
    // address: it shows its placeholder, and no cache entry is keyed by it.
    if (!is_data_address(url)) {
        if (auto it = pictures_now_.find(url); it != pictures_now_.end()) {
            picture = it->second;
        } else if (auto prev = pictures_prev_.find(url); prev != pictures_prev_.end()) {
            // A picture from the previous map is carried into the current one, so it is found
            // there next time without a fetch.
            picture = pictures_now_[url] = prev->second;
        } else {
            ++picture_fetches_;
            if (auto bytes = fetch_picture_bytes(url, {}, picture_reach)) picture = decode_picture(*bytes, 800, 600);
            // A failed fetch or decoding is stored too, as an empty value, so the same address is
            // not tried again while the entry lasts.
            pictures_now_[url] = picture;
        }
    }
    // Set after embedding has succeeded, so an exception at an earlier step still gives the reader
    // the alternative text.
    bool shown = false;
    if (picture) {
        try {
            auto img = ctk::CTkImage::create(*picture, *picture, picture->width, picture->height);
            _images.push_back(img);
            auto label = ctk::CTkLabel::create(*this, {{"text", std::string()}, {"image", img}});
            embed_window(label->path());
            shown = true;
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "the alternative text below stands in for the picture");
        }
    }
    if (!shown) insert_end("\U0001F5BC\uFE0F [" + alt_text + "]", {"italic"});
}

} // namespace ctk_markdown
