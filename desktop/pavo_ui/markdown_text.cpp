#include "pavo_ui/markdown_text.h"

#include "ctk_markdown/picture.h"
#include "ctk_markdown/regex.h"
#include "ctk_markdown/text.h"

namespace pavo_ui::markdown_message {

using ctk_markdown::Regex;
namespace t = ctk_markdown::text;

namespace {
// The block signals of a reply: an ATX heading, a bullet, an ordered item, a
// quote, a backtick fence or a table row at the start of a line. A line's
// leading white space is taken up to its line feed only: "^\s*" may cross line
// feeds, but the last line start before the signal gives the same match, and
// the search stays linear over many blank lines.
const Regex& complex_re() {
    static const Regex r(
        R"((?m)(^\s{0,3}#{1,6}\s+|^(?:(?!\n)\s)*[-+*]\s+|^(?:(?!\n)\s)*\d+[.)]\s+|^(?:(?!\n)\s)*>|^(?:(?!\n)\s)*```|^(?:(?!\n)\s)*\|.+\|\s*$))");
    return r;
}

// "\[[^\]]+\]\([^)]+\)" anywhere, found in one pass: a "](" closes a link
// when some "[" since the last "]" lies at least two characters before it
// (non-empty text) and the first ")" after its "(" is not the next character
// (non-empty target).
bool has_link(std::string_view s) {
    std::size_t open = std::string_view::npos; // first "[" since the last "]"
    std::size_t close_paren = 0;               // the next ")" at or after a position, found lazily
    bool no_more_paren = false;
    for (std::size_t p = 0; p < s.size(); ++p) {
        const char c = s[p];
        if (c == '[') {
            if (open == std::string_view::npos) open = p;
        } else if (c == ']') {
            if (open != std::string_view::npos && p >= open + 2 && p + 1 < s.size() && s[p + 1] == '(') {
                if (no_more_paren) return false;
                if (close_paren <= p + 1) {
                    const std::size_t found = s.find(')', p + 2);
                    if (found == std::string_view::npos) {
                        no_more_paren = true;
                        return false;
                    }
                    close_paren = found;
                }
                if (close_paren > p + 2) return true;
            }
            open = std::string_view::npos;
        }
    }
    return false;
}
const Regex& inline_signal_re() {
    static const Regex r(
        R"((\*\*[^*]+\*\*|__[^_]+__|~~[^~]+~~|`[^`]+`|(?<!\*)\*[^*\n]+\*(?!\*)|(?<!_)_[^_\n]+_(?!_)))");
    return r;
}
const Regex& structural_re() {
    static const Regex r(
        R"(^(?:\s{0,3}#{1,6}\s+|\s*[-+*]\s+|\s*\d+[.)]\s+|\s*>|\s*(?:-{3,}|\*{3,}|_{3,})\s*$|\s*\|.*\|\s*$|\s{4,}\S))");
    return r;
}
const Regex& br_re() {
    static const Regex r(R"((?i)<br\s*/?>)");
    return r;
}
const Regex& inline_markup_re() {
    // An underscore between two word characters ("apple_1", "snake_case") is
    // the text's own, as the web view shows it: only one at a word's edge marks.
    static const Regex r(R"((?:\*\*|__|~~|`|(?<!\*)\*(?!\*)|(?<![_\w])_(?!_)|(?<!_)_(?![_\w])))");
    return r;
}
const Regex& separator_cell_re() {
    static const Regex r(R"(^:?-{3,}:?$)");
    return r;
}
const Regex& horizontal_rule_re() {
    static const Regex r(R"(^\s*(?:-{3,}|\*{3,}|_{3,})\s*$)");
    return r;
}
} // namespace

std::string markdown_render_kind(const std::string& s) {
    // A picture sent inside its address is Markdown from its "](" on, before
    // its ")" has come: the plain box would show the address as text.
    if (complex_re().search(s) || has_link(s) || ctk_markdown::find_data_reference(s)) return "complex";
    if (inline_signal_re().search(s)) return "inline";
    return "plain";
}

bool looks_like_markdown(const std::string& s) {
    return markdown_render_kind(s) != "plain";
}

std::string _collapse_soft_paragraph_breaks(const std::string& markdown_text) {
    std::vector<std::string> output, paragraph;
    bool in_fence = false;
    auto flush_paragraph = [&] {
        if (paragraph.empty()) return;
        std::string merged = t::strip(paragraph[0]);
        std::size_t line_start = 0;
        for (std::size_t k = 1; k < paragraph.size(); ++k) {
            const std::string& previous = paragraph[k - 1];
            bool hard = t::ends_with(previous, "  ") || t::ends_with(t::rstrip(previous), "\\") ||
                        br_re().search(previous).has_value();
            // A joined line stops growing at a bound: the text view lays out
            // one very long line again and again, so its break stays.
            if (merged.size() - line_start > MAX_JOINED_LINE_BYTES) hard = true;
            if (hard) line_start = merged.size() + 1;
            merged += hard ? "\n" : " ";
            merged += t::strip(paragraph[k]);
        }
        output.push_back(std::move(merged));
        paragraph.clear();
    };
    for (const auto& line : t::splitlines(markdown_text)) {
        std::string stripped = t::strip(line);
        if (t::starts_with(stripped, "```") || t::starts_with(stripped, "~~~")) {
            flush_paragraph();
            output.push_back(line);
            in_fence = !in_fence;
        } else if (in_fence) {
            output.push_back(line);
        } else if (stripped.empty()) {
            flush_paragraph();
            output.emplace_back();
        } else if (structural_re().match(line) || t::starts_with(stripped, "<")) {
            flush_paragraph();
            output.push_back(line);
        } else {
            paragraph.push_back(line);
        }
    }
    flush_paragraph();
    return t::join(output, "\n");
}

std::string _clean_cell_text(const std::string& value) {
    static const Regex image(R"(!\[([^\]]*)\]\([^)]*\))"), link(R"(\[([^\]]+)\]\([^)]*\))");
    std::string s = t::strip(value);
    // Most cells hold no markup at all; only the passes whose markers occur run.
    if (s.find('<') != std::string::npos) s = br_re().sub(s, "\n");
    if (s.find('[') != std::string::npos) {
        s = image.sub(s, [](const Regex::Match& m) { return std::string(m.group(1)); });
        s = link.sub(s, [](const Regex::Match& m) { return std::string(m.group(1)); });
    }
    if (s.find_first_of("*_~`") != std::string::npos) s = inline_markup_re().sub(s, "");
    return t::strip(s);
}

std::vector<std::string> _split_table_row(const std::string& line) {
    std::string raw = t::strip(line);
    if (t::starts_with(raw, "|")) raw.erase(0, 1);
    if (t::ends_with(raw, "|")) raw.pop_back();
    std::vector<std::string> cells;
    std::string current;
    bool escaped = false;
    auto close = [&] {
        std::string cell;
        for (std::size_t k = 0; k < current.size(); ++k) {
            if (current[k] == '\\' && k + 1 < current.size() && current[k + 1] == '|') {
                cell += '|';
                ++k;
            } else cell += current[k];
        }
        cells.push_back(_clean_cell_text(cell));
        current.clear();
    };
    for (char c : raw) {
        if (escaped) {
            current += c;
            escaped = false;
        } else if (c == '\\') {
            current += c;
            escaped = true;
        } else if (c == '|') {
            close();
        } else current += c;
    }
    close();
    return cells;
}

bool _is_table_separator_line(const std::string& line) {
    for (const auto& cell : _split_table_row(line)) {
        std::string c = t::strip(cell);
        if (!c.empty() && !separator_cell_re().fullmatch(c)) return false;
    }
    return true;
}

bool _is_table_start(const std::vector<std::string>& lines, long index) {
    if (index < 0 || index + 1 >= static_cast<long>(lines.size())) return false;
    // Trimming never removes a bar, so lines without one are answered at once.
    if (!t::contains(lines[static_cast<std::size_t>(index)], "|") ||
        !t::contains(lines[static_cast<std::size_t>(index) + 1], "|"))
        return false;
    std::string first = t::strip(lines[static_cast<std::size_t>(index)]);
    std::string second = t::strip(lines[static_cast<std::size_t>(index) + 1]);
    return t::contains(first, "|") && t::contains(second, "|") && _is_table_separator_line(second);
}

namespace {
std::vector<std::string> header_key(const std::string& line) {
    std::vector<std::string> key;
    for (const auto& c : _split_table_row(line)) key.push_back(t::casefold(t::strip(c)));
    return key;
}
struct Block {
    bool table = false;
    std::vector<std::string> lines; // text
    std::string header, separator;  // table
    std::vector<std::string> headers, rows;
};
} // namespace

std::string _merge_repeated_table_sections(const std::string& markdown_text) {
    const auto lines = t::splitlines(markdown_text);
    std::vector<Block> blocks;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (_is_table_start(lines, static_cast<long>(i))) {
            Block b;
            b.table = true;
            b.header = lines[i];
            b.separator = lines[i + 1];
            b.headers = header_key(b.header);
            i += 2;
            while (i < lines.size()) {
                std::string trimmed = t::strip(lines[i]);
                if (trimmed.empty() || !t::contains(trimmed, "|")) break;
                if (header_key(lines[i]) != b.headers && !_is_table_separator_line(lines[i]))
                    b.rows.push_back(lines[i]);
                ++i;
            }
            blocks.push_back(std::move(b));
        } else {
            Block b;
            std::size_t start = i++;
            while (i < lines.size() && !_is_table_start(lines, static_cast<long>(i))) ++i;
            b.lines.assign(lines.begin() + static_cast<long>(start), lines.begin() + static_cast<long>(i));
            blocks.push_back(std::move(b));
        }
    }
    std::vector<Block> merged;
    for (auto& b : blocks) {
        if (!b.table) {
            merged.push_back(std::move(b));
            continue;
        }
        long previous = static_cast<long>(merged.size()) - 1;
        long gap = -1;
        if (previous >= 0 && !merged[static_cast<std::size_t>(previous)].table) {
            bool removable = true;
            for (const auto& l : merged[static_cast<std::size_t>(previous)].lines)
                removable = removable && (t::strip(l).empty() || horizontal_rule_re().fullmatch(l));
            if (removable) gap = previous--;
        }
        if (previous >= 0 && merged[static_cast<std::size_t>(previous)].table &&
            merged[static_cast<std::size_t>(previous)].headers == b.headers) {
            auto& target = merged[static_cast<std::size_t>(previous)].rows;
            target.insert(target.end(), b.rows.begin(), b.rows.end());
            if (gap >= 0) merged.erase(merged.begin() + gap);
            continue;
        }
        merged.push_back(std::move(b));
    }
    std::vector<std::string> out;
    for (const auto& b : merged) {
        if (b.table) {
            out.push_back(b.header);
            out.push_back(b.separator);
            out.insert(out.end(), b.rows.begin(), b.rows.end());
        } else out.insert(out.end(), b.lines.begin(), b.lines.end());
    }
    return t::join(out, "\n");
}

} // namespace pavo_ui::markdown_message
