/*
 * Reads Markdown line by line into three shapes: styled paragraphs for a document, titled sections
 * for slides and cell rows for a spreadsheet. The three readers share one pattern: split into
 * lines, trim each one, then test it against a fixed series of line kinds where the first match
 * wins, so the order of the tests is part of the result. They keep no state between calls except
 * patterns that are built once. A separate helper turns a zero-based column index into spreadsheet
 * letters.
 */
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_documents/regex.h"

// The Markdown model the creation commands are built from: paragraphs,
// slide sections and spreadsheet rows read from the agent's Markdown.

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::trimmed;

namespace {

// The result has at least one element, and a final line break gives an empty last line: "a\n"
// becomes "a" and "". The readers below therefore have to handle empty lines themselves.
std::vector<std::string> split_lines_cr_removed(std::string_view markdown) {
    const std::string text = pavo_base::without_cr(markdown);
    std::vector<std::string> lines;
    std::size_t b = 0;
    while (true) {
        const std::size_t e = text.find('\n', b);
        if (e == std::string::npos) {
            lines.push_back(text.substr(b));
            break;
        }
        lines.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    return lines;
}

// At least one run of three or more dashes must be closed by a pipe, so "|---|:---:|" is a
// separator while a bare "---" is not and stays ordinary text.
const Regex& separator_row() {
    static const Regex r(R"(\|?(?:\s*:?-{3,}:?\s*\|)+\s*)");
    return r;
}

// The joiner goes before each cell but the first, so an empty cell keeps its place: "|a||b|"
// joined with tabs has two tabs between a and b.
std::string table_row_cells(std::string_view line, const char* joiner) {
    const std::string_view inner = pavo_base::strip_chars(line, "|");
    std::string out;
    std::size_t b = 0;
    bool first = true;
    while (true) {
        const std::size_t e = inner.find('|', b);
        if (!first) out += joiner;
        first = false;
        out += trimmed(inner.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        if (e == std::string_view::npos) break;
        b = e + 1;
    }
    return out;
}

std::vector<std::string> table_row_list(std::string_view line) {
    const std::string_view inner = pavo_base::strip_chars(line, "|");
    std::vector<std::string> cells;
    std::size_t b = 0;
    while (true) {
        const std::size_t e = inner.find('|', b);
        cells.push_back(trimmed(inner.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b)));
        if (e == std::string_view::npos) break;
        b = e + 1;
    }
    return cells;
}

// A lone "|" passes too, as its first and last character are the same one.
bool is_table_row(std::string_view s) {
    return !s.empty() && s.front() == '|' && s.back() == '|';
}
} // namespace

// ---- Markdown model -----------------------------------------------------------------

std::vector<Dict> OfficeCliAdapter::markdown_paragraphs(std::string_view markdown, std::string_view title) {
    static const Regex heading(R"(^(#{1,6})\s+(.+)$)");
    static const Regex bullet(R"(^[-*+]\s+(.+)$)");
    static const Regex ordered(R"(^\d+[.、)]\s*(.+)$)");
    std::vector<Dict> items;
    const std::string t = trimmed(title);
    if (!t.empty())
        items.push_back(Dict{{"text", t},
                             {"style", "Title"},
                             {"align", "center"},
                             {"bold", "true"},
                             {"size", "18pt"},
                             {"spaceAfter", "18pt"}});
    bool in_fence = false;
    for (const std::string& line : split_lines_cr_removed(markdown)) {
        std::string s = trimmed(line);
        // The fence line itself gives no item. The flag it flips is read at the end of the loop,
        // where fenced text gets a plain style without indent or justification.
        if (s.starts_with("```")) {
            in_fence = !in_fence;
            continue;
        }
        if (s.empty()) {
            items.push_back(Dict{{"text", ""}, {"style", "Normal"}});
            continue;
        }
        // Has to run before the table test: a separator also starts and ends with a pipe and would
        // otherwise come out as a paragraph of dashes.
        if (separator_row().fullmatch(s)) continue;
        if (auto m = heading.match(s)) {
            // Levels four to six are folded into the third, so "##### Notes" becomes Heading3.
            const std::size_t level = std::min<std::size_t>(m->group(1).size(), 3);
            items.push_back(Dict{
                {"text", trimmed(m->group(2))}, {"style", "Heading" + std::to_string(level)}, {"keepNext", "true"}});
            continue;
        }
        if (auto m = bullet.match(s)) {
            items.push_back(Dict{{"text", trimmed(m->group(1))}, {"style", "Normal"}, {"listStyle", "bullet"}});
            continue;
        }
        // The typed number is dropped and only the list style is kept, so the text carries no
        // numbering of its own.
        if (auto m = ordered.match(s)) {
            items.push_back(Dict{{"text", trimmed(m->group(1))}, {"style", "Normal"}, {"listStyle", "ordered"}});
            continue;
        }
        if (is_table_row(s)) s = table_row_cells(s, "\t");
        if (in_fence) items.push_back(Dict{{"text", s}, {"style", "Normal"}});
        else
            items.push_back(Dict{{"text", s},
                                 {"style", "Normal"},
                                 {"align", "justify"},
                                 {"firstLineIndent", "0.74cm"},
                                 {"lineSpacing", "1.5"},
                                 {"lineRule", "auto"}});
    }
    // Blank runs are collapsed after the loop because skipped lines, such as fences and
    // separators, can bring two blanks together. Items with texts "a", "", "", "b" end as "a", "",
    // "b".
    std::vector<Dict> collapsed;
    for (Dict& item : items) {
        const bool empty = item.get("text").as_string().empty();
        if (empty && !collapsed.empty() && collapsed.back().get("text").as_string().empty()) continue;
        collapsed.push_back(std::move(item));
    }
    return collapsed;
}

std::vector<std::pair<std::string, std::string>> OfficeCliAdapter::presentation_sections(std::string_view markdown,
                                                                                         std::string_view title) {
    static const Regex heading(R"(^#{1,3}\s+(.+)$)");
    static const Regex bullet(R"(^[-*+]\s+)");
    std::string pending_title = title.empty() ? std::string("演示文稿") : trimmed(title);
    std::vector<std::string> pending;
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    for (const std::string& line : split_lines_cr_removed(markdown)) {
        const std::string s = trimmed(line);
        if (auto m = heading.match(s)) {
            // A section is stored only when it has body lines. With "# A", "## B", "text" the
            // title A is replaced by B before anything is stored, and one section results.
            if (!pending.empty()) sections.emplace_back(pending_title, pending);
            pending_title = trimmed(m->group(1));
            pending.clear();
            continue;
        }
        if (s.empty() || s.starts_with("```")) continue;
        pending.push_back(bullet.sub(s, "", 1));
    }
    // Stores the section still open at the end of the text. When nothing was stored at all, a
    // placeholder line is added so the result is never empty; a heading without body at the end of
    // a longer text is dropped.
    if (!pending.empty() || sections.empty()) {
        if (pending.empty()) pending.push_back("请根据学校要求补充本页内容。");
        sections.emplace_back(pending_title, pending);
    }
    if (sections.size() > 30) sections.resize(30);
    std::vector<std::pair<std::string, std::string>> result;
    for (auto& [section_title, lines] : sections) {
        std::string body;
        for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
        // The cut counts code points, not bytes, so a Chinese character counts as one and is not
        // split.
        result.emplace_back(section_title, first_code_points(body, 3000));
    }
    return result;
}

std::vector<std::vector<std::string>> OfficeCliAdapter::spreadsheet_rows(std::string_view markdown,
                                                                         std::string_view title) {
    static const Regex heading_marker(R"(^#{1,6}\s+)");
    static const Regex bullet(R"(^[-*+]\s+)");
    std::vector<std::vector<std::string>> rows;
    const std::string t = trimmed(title);
    if (!t.empty()) rows.push_back({t});
    for (const std::string& line : split_lines_cr_removed(markdown)) {
        std::string s = trimmed(line);
        if (s.empty() || s.starts_with("```")) continue;
        if (separator_row().fullmatch(s)) continue;
        // The heading marker goes first, so a table row behind it is still split into cells. A
        // bullet marker is removed only from lines that are not table rows.
        s = heading_marker.sub(s, "", 1);
        std::vector<std::string> row =
            is_table_row(s) ? table_row_list(s) : std::vector<std::string>{bullet.sub(s, "", 1)};
        // Cells past the 26th are dropped, which keeps the columns within A to Z as excel_column
        // names them.
        if (row.size() > 26) row.resize(26);
        rows.push_back(std::move(row));
    }
    // The title row counts toward this limit.
    if (rows.size() > 1000) rows.resize(1000);
    if (rows.empty()) rows.push_back({"待补充内容"});
    return rows;
}

// Letters have no zero digit, hence the value - 1 in each step. Index 25 gives value 26, so q is 0
// and r is 25: "Z". Index 26 gives 27, so r is 0 and q is 1: "AA". Index -1 is accepted and gives
// an empty string.
std::string OfficeCliAdapter::excel_column(long long index) {
    if (index < -1) throw pavo_base::ArgumentError("column index must not be negative");
    long long value = index + 1;
    std::string letters;
    while (value != 0) {
        const long long q = (value - 1) / 26, r = (value - 1) % 26;
        letters.insert(letters.begin(), static_cast<char>('A' + r));
        value = q;
    }
    return letters;
}

} // namespace pavo_documents
