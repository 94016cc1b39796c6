/*
 * Reads the XML parts of a DOCX, XLSX or PPTX package and turns them into an element tree, plain
 * text lines, counts, a simple HTML page or a list of structural problems. element_tree and
 * text_lines share the per-format readers in the unnamed namespace, which walk pugixml trees by
 * local element name so that namespace prefixes do not matter. Parts that may be huge have their
 * elements counted in the raw XML before a tree is built. Text is then charged to an AnswerBudget
 * while it is read, and both kinds of limit end in a ToolError. Nodes and string views borrow from
 * the parsed documents, so a document has to outlive whatever was taken from it.
 */
#include "officecli/documents.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <deque>
#include <map>
#include <set>

#include "pavo_base/text.h"
#include "pavo_documents/limits.h"

namespace officecli {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Pre-order over the descendants of `root`, without recursion. `visit` returns
// false to skip a node's children.
void each_descendant(pugi::xml_node root, const std::function<bool(pugi::xml_node)>& visit) {
    // Children are pushed last to first, so the first child is popped first and document order is
    // kept. The explicit stack means deeply nested XML costs heap memory and cannot exhaust the
    // call stack.
    std::vector<pugi::xml_node> stack;
    for (pugi::xml_node c = root.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        if (!visit(n)) continue;
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
}

// The visible text of a paragraph (w:p or a:p): text runs, tabs and breaks.
std::string paragraph_text(pugi::xml_node p) {
    // Works by local name, so the same walk serves w:p and a:p. Paragraphs nested inside this one,
    // as in a text box, are not separated: their runs are joined into the same string.
    std::string out;
    each_descendant(p, [&](pugi::xml_node n) {
        const std::string_view name = local_name(n);
        if (name == "t") {
            out += n.text().get();
            return false;
        }
        if (name == "tab") out += "\t";
        if (name == "br" || name == "cr") out += "\n";
        // Property elements are skipped because they can hold tab elements that define tab stops,
        // which would otherwise turn into tab characters. Deleted text and field instructions are
        // not visible text either.
        if (name == "delText" || name == "instrText" || name == "rPr" || name == "pPr") return false;
        return true;
    });
    return out;
}

// Compares the name after any prefix, so "w:val" and "val" both match "val", and the first match
// wins. A missing attribute and an empty node both give an empty string, which lets callers chain
// lookups without testing each step.
std::string attr(pugi::xml_node n, const char* local_name) {
    for (pugi::xml_attribute a : n.attributes()) {
        std::string_view name = a.name();
        const auto colon = name.find(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == local_name) return a.value();
    }
    return {};
}

// The relationship id of an element (the "r:id" attribute, whatever its prefix).
std::string relationship_id(pugi::xml_node n) {
    // The prefix is required here, unlike in attr: a slide entry such as <p:sldId id="256"
    // r:id="rId2"> has both attributes, and matching a bare "id" would return 256 instead of rId2.
    for (pugi::xml_attribute a : n.attributes()) {
        const std::string_view name = a.name();
        const auto colon = name.find(':');
        if (colon != std::string_view::npos && name.substr(colon + 1) == "id") return a.value();
    }
    return {};
}

// The elements with this local name (any prefix) in raw XML, counted without
// building a tree, so an oversized part is refused before it costs memory.
std::int64_t count_elements(std::string_view xml, std::string_view local) {
    // Takes the name between '<' and the next blank, '/' or '>', then drops the prefix: "<w:p>"
    // and "<w:p/>" count as "p", while "<w:pPr>" does not. The scan knows nothing of XML
    // structure, so a match inside a comment or CDATA is counted as well.
    std::int64_t count = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        std::size_t b = at + 1, e = b;
        while (e < xml.size() && xml[e] != ' ' && xml[e] != '>' && xml[e] != '/' && xml[e] != '\t' && xml[e] != '\n' &&
               xml[e] != '\r')
            ++e;
        // A '/' right after '<' is a closing tag, which must not count the element a second time.
        // A name that runs to the end of the text is an unfinished tag and is ignored.
        if (e == xml.size() || (e < xml.size() && xml[e] == '/' && e == b)) continue;
        std::string_view name = xml.substr(b, e - b);
        if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
        if (name == local) ++count;
    }
    return count;
}

// For input that is too large. The range error in sheet_cells and refuse_answer set the same
// second field to true.
[[noreturn]] void refuse(const char* message) {
    throw ToolError{message, true};
}

// Parses a part after checking that it holds at most `most` elements named `local`.
pugi::xml_document counted_xml(const Package& package, const std::string& part, std::string_view local,
                               std::int64_t most, const char* message) {
    // The order is the point: the count runs over the raw text, and the tree is built only once
    // the part is known to be within the limit. Exactly `most` elements are still accepted.
    if (count_elements(package.read(part), local) > most) refuse(message);
    return package.xml(part);
}

// The tree, the text and the statistics of a DOCX all load it through here, so they refuse the
// same documents. The count covers paragraphs at any depth, including those in table cells.
pugi::xml_document docx_document(const Package& package) {
    return counted_xml(package, "word/document.xml", "p", pavo_documents::MAX_DOCUMENT_PARAGRAPHS,
                       "文档段落数量超过限制。");
}

// ---- DOCX ----

struct DocxBlock {
    // `node` is a handle into the parsed document and owns nothing, so the pugi::xml_document must
    // stay alive as long as the blocks are used.
    enum { Paragraph, Table } kind;
    pugi::xml_node node;
};

// Lists the paragraphs and tables of the body in document order. Content controls and custom XML
// wrappers are opened as if their children stood directly in the body. Tables are not opened, so
// the paragraphs in their cells never appear as blocks and do not shift the paragraph numbers in
// paths.
std::vector<DocxBlock> docx_blocks(pugi::xml_node body) {
    std::vector<DocxBlock> blocks;
    std::vector<pugi::xml_node> stack;
    for (pugi::xml_node c = body.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        const std::string_view name = local_name(n);
        if (name == "p") blocks.push_back({DocxBlock::Paragraph, n});
        else if (name == "tbl") blocks.push_back({DocxBlock::Table, n});
        else if (name == "sdt" || name == "sdtContent" || name == "customXml")
            for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
    return blocks;
}

// Each cell is spent as it is read: a table of a million small cells stops at
// the answer's bound, not after all of them are held.
List table_rows(pugi::xml_node table, AnswerBudget& budget) {
    // Only direct tr and tc children are taken, so a nested table does not add rows here; its
    // paragraphs become part of the text of the cell that holds it.
    List rows;
    for (pugi::xml_node tr : table.children()) {
        if (local_name(tr) != "tr") continue;
        List row;
        for (pugi::xml_node tc : tr.children()) {
            if (local_name(tc) != "tc") continue;
            std::string cell;
            bool first = true;
            // Paragraphs are found at any depth in the cell and joined with newlines. Returning
            // false at a paragraph keeps one nested inside it from being added again, since
            // paragraph_text has already read the whole subtree. The `first` flag, not an empty
            // `cell`, decides on the newline, so leading empty paragraphs keep their line.
            each_descendant(tc, [&](pugi::xml_node n) {
                if (local_name(n) != "p") return true;
                if (!first) cell += "\n";
                first = false;
                cell += paragraph_text(n);
                return false;
            });
            budget.spend(cell.size());
            row.push_back(std::move(cell));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Maps style ids to display names. A package without a styles part gives an empty map, and
// heading_level then falls back to the id itself. If an id occurs twice, the later name replaces
// the earlier one.
std::map<std::string, std::string> docx_style_names(const Package& package) {
    std::map<std::string, std::string> names;
    if (!package.has("word/styles.xml")) return names;
    const pugi::xml_document doc = package.xml("word/styles.xml");
    for (pugi::xml_node s : doc.document_element().children())
        if (local_name(s) == "style") names[attr(s, "styleId")] = attr(child_local(s, "name"), "val");
    return names;
}

// Gives the style id, not its display name; empty when the paragraph names no style.
std::string paragraph_style(pugi::xml_node p) {
    return attr(child_local(child_local(p, "pPr"), "pStyle"), "val");
}

// 1-9 for headings, 0 for a title, -1 otherwise.
int heading_level(const std::string& style_id, const std::map<std::string, std::string>& names) {
    // Uses the display name where the id is known, because ids may be arbitrary, and the id
    // otherwise. Both spellings are covered: the name "heading 2" and the id "Heading2" give 2.
    // The exact length test rejects "heading 10" and longer names such as "heading 1 char".
    auto it = names.find(style_id);
    const std::string name = pavo_base::lower(it == names.end() ? style_id : it->second);
    if (name == "title") return 0;
    for (const std::string prefix : {"heading ", "heading"}) {
        if (name.starts_with(prefix) && name.size() == prefix.size() + 1 && std::isdigit(name.back()))
            return name.back() - '0';
    }
    return -1;
}

// Depth 1 gives the document node alone, 2 adds the body and styles nodes, and 3 or more adds the
// children of those two.
Value docx_tree(const Package& package, int depth, AnswerBudget& budget) {
    const pugi::xml_document doc = docx_document(package);
    const pugi::xml_node body = child_local(doc.document_element(), "body");
    const auto names = docx_style_names(package);
    List children;
    if (depth > 1) {
        List body_children;
        int p_index = 0, t_index = 0;
        for (const DocxBlock& b : docx_blocks(body)) {
            if (b.kind == DocxBlock::Paragraph) {
                const std::string path = "/body/p[" + std::to_string(++p_index) + "]";
                const std::string style = paragraph_style(b.node);
                std::string text = paragraph_text(b.node);
                budget.spend(path.size() + text.size());
                const int level = heading_level(style, names);
                // The title has to be taken before `text` is moved into the paragraph node below.
                const std::string title(level >= 0 ? pavo_base::strip(text) : std::string_view());
                Dict node{{"type", "paragraph"}, {"path", path}, {"text", std::move(text)}};
                if (!style.empty()) node.set("attributes", Dict{{"style", style}});
                body_children.push_back(std::move(node));
                // A heading or title yields two nodes with the same path: its paragraph, then a
                // section with the stripped title and the level. The title is a second copy of the
                // text, so it is charged again. A heading without visible text gets no section.
                if (!title.empty()) {
                    budget.spend(path.size() + title.size());
                    body_children.push_back(Dict{
                        {"type", "section"}, {"path", path}, {"attributes", Dict{{"title", title}, {"level", level}}}});
                }
            } else {
                List rows = table_rows(b.node, budget);
                body_children.push_back(
                    Dict{{"type", "table"}, {"path", "/body/tbl[" + std::to_string(++t_index) + "]"}, {"rows", rows}});
            }
        }
        Dict body_node{{"type", "body"}, {"path", "/body"}};
        if (depth > 2) body_node.set("children", body_children);
        children.push_back(body_node);
        List styles;
        int s_index = 0;
        // The map is sorted by id, so the number in a style path is the position in id order, not
        // in the styles part.
        for (const auto& [id, name] : names) {
            budget.spend(id.size() + name.size());
            styles.push_back(Dict{{"type", "style"},
                                  {"path", "/styles/style[" + std::to_string(++s_index) + "]"},
                                  {"attributes", Dict{{"id", id}, {"name", name}}}});
        }
        Dict styles_node{{"type", "styles"}, {"path", "/styles"}};
        if (depth > 2) styles_node.set("children", styles);
        children.push_back(styles_node);
    }
    return Dict{{"type", "document"}, {"path", "/"}, {"children", children}};
}

// ---- XLSX ----

struct Sheet {
    // `name` is the name shown in the workbook; `part` is the package path that its relationship
    // points to.
    std::string name;
    std::string part;
};

// Sheets come in the order the workbook lists them. An entry whose relationship id cannot be
// resolved is left out, so the result may be shorter than the list in the file.
std::vector<Sheet> xlsx_sheets(const Package& package) {
    const pugi::xml_document wb = package.xml("xl/workbook.xml");
    const auto rels = relationships(package, "xl/workbook.xml");
    std::vector<Sheet> sheets;
    for (pugi::xml_node s : child_local(wb.document_element(), "sheets").children()) {
        auto it = rels.find(relationship_id(s));
        if (it != rels.end()) sheets.push_back({s.attribute("name").as_string(), it->second});
    }
    return sheets;
}

// Cells refer to these strings by position, so each si element adds exactly one entry, even an
// empty one; skipping any would shift all later indexes. A workbook without the part gives an
// empty list.
std::vector<std::string> shared_strings(const Package& package) {
    std::vector<std::string> out;
    if (!package.has("xl/sharedStrings.xml")) return out;
    const pugi::xml_document doc = counted_xml(package, "xl/sharedStrings.xml", "si", pavo_documents::MAX_SHEET_CELLS,
                                               "工作表单元格数量超过限制。");
    for (pugi::xml_node si : doc.document_element().children()) {
        if (local_name(si) != "si") continue;
        std::string text;
        each_descendant(si, [&](pugi::xml_node n) {
            if (local_name(n) == "rPh") return false; // phonetic guides are not cell text
            if (local_name(n) == "t") {
                text += n.text().get();
                return false;
            }
            return true;
        });
        out.push_back(text);
    }
    return out;
}

// A cell's text is a view: of a shared string, of the sheet's own tree, or of
// the few texts the sheet had to join. A string shared by 100,000 cells is held
// once, however often it is used.
struct Cell {
    // `ref` is a view too, into the sheet's tree. `row` and `column` count from 1; both are 0 when
    // the reference is missing or malformed, and such a cell is still listed by xlsx_tree but has
    // no place in the grid.
    std::string_view ref;
    int row = 0;
    int column = 0;
    std::string_view text;
};

// Keeps alive what the cells point into. `joined` is a deque because appending to one leaves
// existing elements where they are; a vector would move its strings when it grows and leave
// earlier views dangling. Views of shared strings depend on the caller's list, which must outlive
// this struct.
struct SheetCells {
    pugi::xml_document doc;
    std::deque<std::string> joined; // inline strings of several runs
    std::vector<Cell> cells;
};

// The largest sheet Excel and every other spreadsheet program can hold.
constexpr int kMaxColumn = 16384; // XFD
// Row and column limits together allow 2^34 grid positions, more than a 32-bit integer can count.
constexpr int kMaxRow = 1048576;

// A cell reference such as "B12" as {row, column}; {0, 0} for text that is no
// reference, {-1, -1} for one past the largest sheet (never overflowing).
std::pair<int, int> parse_ref(const std::string& ref) {
    // Letters are read as a base-26 number with digits 1 to 26: "AA1" has column 1 * 26 + 1 = 27,
    // and "B12" gives {12, 2}. Lower case is accepted.
    int column = 0, row = 0;
    std::size_t i = 0;
    bool beyond = false;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        // Once a limit is passed the arithmetic stops, which rules out overflow, but the scan goes
        // on so that the form is still checked: "XFE1" is one column too far and gives {-1, -1},
        // while "XFE1x" is no reference and gives {0, 0}.
        if (!beyond) column = column * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (column > kMaxColumn) beyond = true;
        ++i;
    }
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
        if (!beyond) row = row * 10 + (ref[i] - '0');
        if (row > kMaxRow) beyond = true;
        ++i;
    }
    // Rejects text without leading letters, such as "12" or "$A$1", anything left over after the
    // digits, as in "A1:B2", and row 0.
    if (column == 0 || i != ref.size() || (row == 0 && !beyond)) return {0, 0};
    if (beyond) return {-1, -1};
    return {row, column};
}

// Fills `out` with the sheet's non-empty cells in file order. The caller owns `out` and must keep
// it, and `strings`, for as long as the cells or a grid made from them are in use.
void sheet_cells(const Package& package, const Sheet& sheet, const std::vector<std::string>& strings, SheetCells& out) {
    if (count_elements(package.read(sheet.part), "row") > pavo_documents::MAX_SHEET_ROWS)
        refuse("工作表行数超过限制。");
    // The document is parsed straight into `out`, because the references and values collected
    // below are views into its tree.
    out.doc = counted_xml(package, sheet.part, "c", pavo_documents::MAX_SHEET_CELLS, "工作表单元格数量超过限制。");
    for (pugi::xml_node row : child_local(out.doc.document_element(), "sheetData").children()) {
        for (pugi::xml_node c : row.children()) {
            if (local_name(c) != "c") continue;
            Cell cell;
            cell.ref = c.attribute("r").as_string();
            std::tie(cell.row, cell.column) = parse_ref(std::string(cell.ref));
            // A reference past the largest sheet rejects the whole file, whereas a malformed one
            // only leaves the cell without a position. The message quotes at most 64 bytes of the
            // reference, which may be of any length.
            if (cell.row < 0) throw ToolError{"工作表单元格引用超出范围：" + std::string(cell.ref.substr(0, 64)), true};
            const std::string_view type = c.attribute("t").as_string();
            const std::string_view v = child_local(c, "v").text().get();
            if (type == "s") {
                // A negative index becomes a very large unsigned number, so the single comparison
                // below rejects it along with indexes past the end. The text then stays empty and
                // the cell is dropped.
                const std::size_t i = static_cast<std::size_t>(std::atol(std::string(v).c_str()));
                if (i < strings.size()) cell.text = strings[i];
            } else if (type == "inlineStr") {
                std::string joined;
                each_descendant(child_local(c, "is"), [&](pugi::xml_node n) {
                    if (local_name(n) == "t") joined += n.text().get();
                    return local_name(n) != "t";
                });
                // The text is moved into the deque first and the view is taken from the stored
                // string; a view of the local `joined` would dangle after this block.
                if (!joined.empty()) cell.text = out.joined.emplace_back(std::move(joined));
            } else if (type == "b") {
                // String literals live for the whole program, so these views need no owner.
                cell.text = v == "1" ? "TRUE" : "FALSE";
            } else {
                // Numbers, formula results and other types keep the stored value as written; no
                // number or date format is applied.
                cell.text = v;
            }
            // Cells that carry only formatting are dropped here, so neither the grid nor the cell
            // count sees them.
            if (!cell.text.empty()) out.cells.push_back(cell);
        }
    }
}

// The sheet's rows, each its cells in column order. Gaps between cells are kept
// as empty cells while the whole grid stays within the cell limit; a sparse
// sheet past it (a cell far to the right) keeps only the cells it has, so no row
// is ever allocated wider than its cells.
std::vector<std::vector<std::string_view>> sheet_grid(const std::vector<Cell>& cells) {
    // Sorting by row and column makes the result independent of file order. If two cells claim the
    // same position, the later one wins.
    std::map<int, std::map<int, std::string_view>> by_row;
    for (const Cell& c : cells)
        if (c.row > 0) by_row[c.row][c.column] = c.text;
    // Sums the last used column of each row, which is the size of the padded grid: one cell in
    // XFD1 alone costs 16,384 places. Each row in the map has at least one cell, so rbegin() is
    // valid.
    std::int64_t padded = 0;
    for (const auto& [r, columns] : by_row) padded += columns.rbegin()->first;
    const bool dense = padded <= pavo_documents::MAX_SHEET_CELLS;
    std::vector<std::vector<std::string_view>> grid;
    for (const auto& [r, columns] : by_row) {
        std::vector<std::string_view> row;
        if (dense) {
            // With cells in A and C the row becomes {A, "", C}; the sparse form gives {A, C},
            // where a position no longer tells the column. In both forms rows without cells are
            // left out, so a grid index is not a row number.
            row.resize(static_cast<std::size_t>(columns.rbegin()->first));
            for (const auto& [c, text] : columns) row[static_cast<std::size_t>(c - 1)] = text;
        } else {
            for (const auto& [c, text] : columns) row.push_back(text);
        }
        grid.push_back(std::move(row));
    }
    return grid;
}

// Depth 2 lists the sheets by name without opening their parts; from depth 3 each sheet is read in
// full.
Value xlsx_tree(const Package& package, int depth, AnswerBudget& budget) {
    const auto strings = shared_strings(package);
    List children;
    if (depth > 1) {
        for (const Sheet& sheet : xlsx_sheets(package)) {
            Dict node{{"type", "sheet"}, {"path", "/" + sheet.name}, {"attributes", Dict{{"name", sheet.name}}}};
            if (depth > 2) {
                // Declared inside the loop so that one sheet's tree is released before the next is
                // read. The texts are copied into std::string below because the tree nodes outlive
                // it.
                SheetCells sheet_cells_read;
                sheet_cells(package, sheet, strings, sheet_cells_read);
                const std::vector<Cell>& cells = sheet_cells_read.cells;
                List sheet_children;
                List rows;
                for (const auto& row : sheet_grid(cells)) {
                    List r;
                    for (const std::string_view t : row) {
                        budget.spend(t.size());
                        r.push_back(std::string(t));
                    }
                    rows.push_back(std::move(r));
                }
                if (!rows.empty())
                    sheet_children.push_back(
                        Dict{{"type", "table"}, {"path", "/" + sheet.name + "/table[1]"}, {"rows", rows}});
                // Each cell appears a second time as a node of its own with its reference, so its
                // text is charged again.
                for (const Cell& c : cells) {
                    budget.spend(sheet.name.size() + c.ref.size() + c.text.size());
                    sheet_children.push_back(Dict{{"type", "cell"},
                                                  {"path", "/" + sheet.name + "/" + std::string(c.ref)},
                                                  {"text", std::string(c.text)}});
                }
                node.set("children", sheet_children);
            }
            children.push_back(node);
        }
    }
    return Dict{{"type", "workbook"}, {"path", "/"}, {"children", children}};
}

// ---- PPTX ----

std::vector<std::string> pptx_slides(const Package& package) {
    const pugi::xml_document pres = package.xml("ppt/presentation.xml");
    const auto rels = relationships(package, "ppt/presentation.xml");
    std::vector<std::string> slides;
    for (pugi::xml_node id : child_local(pres.document_element(), "sldIdLst").children()) {
        auto it = rels.find(relationship_id(id));
        if (it != rels.end()) slides.push_back(it->second);
    }
    return slides;
}

// Holds the same slide in two forms, since one pass serves both callers: pptx_tree takes the title
// and `shapes`, text_lines takes `lines`.
struct SlideContent {
    std::string title;
    List shapes; // element nodes
    std::vector<std::string> lines;
};

// `paragraphs` counts the deck's paragraphs so far, against the document limit.
// Every text of the slide is spent as it is read, so a deck that lists one
// large slide a hundred thousand times stops at the answer's bound.
SlideContent read_slide(const Package& package, const std::string& part, int number, std::int64_t& paragraphs,
                        AnswerBudget& budget) {
    SlideContent content;
    // The running total is checked before the slide is parsed, so the limit applies to the deck as
    // a whole, and a part listed twice counts twice.
    paragraphs += count_elements(package.read(part), "p");
    if (paragraphs > pavo_documents::MAX_DOCUMENT_PARAGRAPHS) refuse("文档段落数量超过限制。");
    const pugi::xml_document doc = package.xml(part);
    const pugi::xml_node tree = child_local(child_local(doc.document_element(), "cSld"), "spTree");
    const std::string prefix = "/slide[" + std::to_string(number) + "]";
    // Shapes and tables are numbered separately, in document order over the whole slide. Groups
    // are walked through, so a shape inside a group takes the next number in the same sequence.
    int shape_index = 0, table_index = 0;
    each_descendant(tree, [&](pugi::xml_node n) {
        const std::string_view name = local_name(n);
        if (name == "sp") {
            const pugi::xml_node nv = child_local(n, "nvSpPr");
            const std::string shape_name = attr(child_local(nv, "cNvPr"), "name");
            const std::string ph = attr(child_local(child_local(nv, "nvPr"), "ph"), "type");
            std::string text;
            bool first = true;
            for (pugi::xml_node p : child_local(n, "txBody").children()) {
                if (local_name(p) != "p") continue;
                const std::string line = paragraph_text(p);
                // Charged double because the line is held twice, in the shape's text and in
                // `lines`.
                budget.spend(2 * line.size());
                if (!first) text += "\n";
                first = false;
                text += line;
                // Blank paragraphs are kept in the shape's text but left out of `lines`.
                if (!pavo_base::strip(line).empty()) content.lines.push_back(line);
            }
            // The first title placeholder with visible text wins; an empty one leaves the title
            // open for a later one.
            if ((ph == "title" || ph == "ctrTitle") && content.title.empty())
                content.title = std::string(pavo_base::strip(text));
            Dict shape{
                {"type", "shape"}, {"path", prefix + "/shape[" + std::to_string(++shape_index) + "]"}, {"text", text}};
            shape.set("attributes", Dict{{"name", shape_name}});
            content.shapes.push_back(shape);
            return false;
        }
        if (name == "tbl") {
            List rows;
            for (pugi::xml_node tr : n.children()) {
                if (local_name(tr) != "tr") continue;
                List row;
                std::string line;
                for (pugi::xml_node tc : tr.children()) {
                    if (local_name(tc) != "tc") continue;
                    std::string cell;
                    for (pugi::xml_node p : child_local(tc, "txBody").children())
                        if (local_name(p) == "p") cell += (cell.empty() ? "" : "\n") + paragraph_text(p);
                    budget.spend(2 * cell.size());
                    // The separator depends on `row`, not on `line`, so an empty first cell still
                    // gets its tab and the columns stay aligned.
                    line += (row.empty() ? "" : "\t") + cell;
                    row.push_back(cell);
                }
                rows.push_back(row);
                content.lines.push_back(line);
            }
            content.shapes.push_back(Dict{
                {"type", "table"}, {"path", prefix + "/table[" + std::to_string(++table_index) + "]"}, {"rows", rows}});
            return false;
        }
        return true;
    });
    return content;
}

// Titles appear from depth 2, so the slides are read in full even then; depth 3 adds their shapes
// and tables.
Value pptx_tree(const Package& package, int depth, AnswerBudget& budget) {
    List children;
    if (depth > 1) {
        int number = 0;
        std::int64_t paragraphs = 0;
        for (const std::string& part : pptx_slides(package)) {
            SlideContent content = read_slide(package, part, ++number, paragraphs, budget);
            Dict node{{"type", "slide"}, {"path", "/slide[" + std::to_string(number) + "]"}};
            if (!content.title.empty()) node.set("attributes", Dict{{"title", content.title}});
            if (depth > 2) node.set("children", content.shapes);
            children.push_back(node);
        }
    }
    return Dict{{"type", "presentation"}, {"path", "/"}, {"children", children}};
}

} // namespace

// Decides by the main part, not by a file name. The tests run in this order, so a package holding
// more than one of these parts takes the first match.
Kind kind_of(const Package& package) {
    if (package.has("word/document.xml")) return Kind::Docx;
    if (package.has("xl/workbook.xml")) return Kind::Xlsx;
    if (package.has("ppt/presentation.xml")) return Kind::Pptx;
    throw ToolError::unreadable_package("not a DOCX, XLSX or PPTX package");
}

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Docx: return "docx";
        case Kind::Xlsx: return "xlsx";
        case Kind::Pptx: return "pptx";
    }
    return "";
}

void AnswerBudget::spend(std::size_t bytes) {
    // `overhead_` is added on each call, even for zero bytes, so a long run of empty items is
    // charged too. An answer that reaches the limit exactly still passes.
    used_ += bytes + overhead_;
    if (used_ > pavo_documents::MAX_TOOL_ANSWER_BYTES) refuse_answer();
}

void refuse_answer() {
    throw ToolError{"OfficeCLI 输出超过大小限制。", true};
}

Value element_tree(const Package& package, Kind kind, int depth) {
    // Zero and negative depths are treated as 1, which gives the root node without children.
    if (depth < 1) depth = 1;
    AnswerBudget budget;
    switch (kind) {
        case Kind::Docx: return docx_tree(package, depth, budget);
        case Kind::Xlsx: return xlsx_tree(package, depth, budget);
        case Kind::Pptx: return pptx_tree(package, depth, budget);
    }
    return Value();
}

// DOCX gives one line per body paragraph, empty ones included, and one per table row; XLSX gives
// one per grid row; PPTX gives the lines read_slide collected. A paragraph with a line break stays
// a single entry that contains a newline.
std::vector<std::string> text_lines(const Package& package, Kind kind) {
    std::vector<std::string> lines;
    // The lines are the answer: each byte is counted before it is held.
    AnswerBudget budget(1);
    if (kind == Kind::Docx) {
        const pugi::xml_document doc = docx_document(package);
        for (const DocxBlock& b : docx_blocks(child_local(doc.document_element(), "body"))) {
            if (b.kind == DocxBlock::Paragraph) {
                std::string line = paragraph_text(b.node);
                budget.spend(line.size());
                lines.push_back(std::move(line));
            } else {
                // The cells were spent as read; their line holds them a second time.
                for (const Value& row : table_rows(b.node, budget)) {
                    std::string line;
                    for (const Value& cell : row.as_list()) {
                        budget.spend(cell.as_string().size());
                        line += (line.empty() ? "" : "\t") + cell.as_string();
                    }
                    lines.push_back(std::move(line));
                }
            }
        }
    } else if (kind == Kind::Xlsx) {
        // Loaded once for all sheets, and declared outside the loop because the cells of each
        // sheet hold views into it.
        const auto strings = shared_strings(package);
        for (const Sheet& sheet : xlsx_sheets(package)) {
            SheetCells cells;
            sheet_cells(package, sheet, strings, cells);
            for (const auto& row : sheet_grid(cells.cells)) {
                std::string line;
                for (std::size_t i = 0; i < row.size(); ++i) {
                    budget.spend(row[i].size());
                    // Testing the index keeps leading gaps: a row with "x" in column C alone
                    // becomes two tabs and "x".
                    if (i) line += '\t';
                    line += row[i];
                }
                lines.push_back(std::move(line));
            }
        }
    } else {
        int number = 0;
        std::int64_t paragraphs = 0;
        // The range is the `lines` member of the returned temporary, which keeps the whole
        // SlideContent alive for the loop, so its strings can be moved out.
        for (const std::string& part : pptx_slides(package))
            for (std::string& line : read_slide(package, part, ++number, paragraphs, budget).lines)
                lines.push_back(std::move(line));
    }
    return lines;
}

// The keys depend on the kind. For XLSX only cells with text count, and each sheet is read under
// the same limits as for the tree. For PPTX only the slide list is needed.
Dict statistics(const Package& package, Kind kind) {
    if (kind == Kind::Xlsx) {
        std::int64_t cells = 0;
        const auto strings = shared_strings(package);
        const auto sheets = xlsx_sheets(package);
        for (const Sheet& s : sheets) {
            SheetCells read;
            sheet_cells(package, s, strings, read);
            cells += static_cast<std::int64_t>(read.cells.size());
        }
        return Dict{{"sheets", static_cast<std::int64_t>(sheets.size())}, {"cells", cells}};
    }
    if (kind == Kind::Pptx) {
        const auto slides = pptx_slides(package);
        return Dict{{"slides", static_cast<std::int64_t>(slides.size())}};
    }
    const pugi::xml_document doc = docx_document(package);
    std::int64_t paragraphs = 0, tables = 0, characters = 0, visible = 0, words = 0, breaks = 0;
    for (const DocxBlock& b : docx_blocks(child_local(doc.document_element(), "body"))) {
        // Text in tables does not enter the paragraph, word and character counts.
        if (b.kind == DocxBlock::Table) {
            ++tables;
            continue;
        }
        ++paragraphs;
        const std::string text = paragraph_text(b.node);
        // `characters` includes spaces and is what gets reported; `visible` leaves them out and
        // serves only for the comparison with the saved count below. Both count code points, not
        // bytes.
        characters += static_cast<std::int64_t>(pavo_base::cp_length(text));
        for (char32_t c : pavo_base::to_code_points(text))
            if (!pavo_base::is_space(c)) ++visible;
        words += static_cast<std::int64_t>(pavo_base::split_whitespace(text).size());
    }
    // Walks the whole document, so page breaks inside tables count too.
    each_descendant(doc.document_element(), [&](pugi::xml_node n) {
        if (local_name(n) == "br" && attr(n, "type") == "page") ++breaks;
        return true;
    });
    // The page count saved with the file counts only while the file's saved
    // character count still matches its text (generators copy stale
    // properties); otherwise: explicit page breaks, or about 1,800 characters to
    // an A4 page of body text.
    std::int64_t pages = 0;
    if (package.has("docProps/app.xml")) {
        const pugi::xml_document app = package.xml("docProps/app.xml");
        // The default of -1 marks a missing count, which the next test rejects. The tolerance is a
        // tenth of the visible characters plus 10: with 1,000 visible, a saved count from 890 to
        // 1,110 is accepted. The constant 10 keeps very short documents from failing over a few
        // characters.
        const std::int64_t saved_chars = child_local(app.document_element(), "Characters").text().as_llong(-1);
        if (saved_chars >= 0 && std::llabs(saved_chars - visible) <= visible / 10 + 10)
            pages = child_local(app.document_element(), "Pages").text().as_llong(0);
    }
    bool estimated = false;
    if (pages <= 0) {
        // Takes the largest of the candidates, with the characters rounded up: 4,000 characters
        // and one page break give max(1, 2, 5799 / 1800 = 3) = 3 pages.
        pages = std::max<std::int64_t>({1, breaks + 1, (characters + 1799) / 1800});
        estimated = true;
    }
    return Dict{{"pages", pages}, {"pagesEstimated", estimated}, {"paragraphs", paragraphs}, {"tables", tables},
                {"words", words}, {"characters", characters}};
}

void html_view(const Package& package, Kind kind, const std::function<void(std::string_view)>& write) {
    // The lines are complete before the first write, so a limit or read error is thrown while
    // nothing has been sent to `write`.
    const std::vector<std::string> lines = text_lines(package, kind);
    write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::string(kind_name(kind)) +
          "</title></head><body>\n");
    // Line by line: escaping may make a line several times longer.
    for (const std::string& line : lines) write("<p>" + xml_escape(line) + "</p>\n");
    write("</body></html>\n");
}

// Reports findings as text instead of throwing at the first one. The checks run in stages, each
// relying on the one before: well-formed XML, a known kind, relationship targets, then the main
// part.
std::vector<std::string> problems(const Package& package) {
    std::vector<std::string> found;
    if (!package.has("[Content_Types].xml")) found.push_back("missing [Content_Types].xml");
    for (const std::string& name : package.names()) {
        if (!(name.ends_with(".xml") || name.ends_with(".rels"))) continue;
        try {
            package.xml(name);
        } catch (const ToolError& e) {
            found.push_back(e.message);
        }
    }
    // The later stages parse the same parts again, so they run only when all of them could be
    // read.
    if (!found.empty()) return found;
    Kind kind;
    try {
        kind = kind_of(package);
    } catch (const ToolError& e) {
        return {e.message};
    }
    // Every internal relationship of every part must reach an existing part.
    for (const std::string& name : package.names()) {
        if (!name.ends_with(".rels")) continue;
        // Rebuilds the part a relationships file belongs to by removing "_rels/" and the final
        // ".rels" (5 characters): "word/_rels/document.xml.rels" gives "word/document.xml", and
        // "_rels/.rels" gives an empty name for the package itself. The length cannot go negative,
        // because ".rels" has no slash and so lies wholly after "_rels/".
        const auto slash = name.find("_rels/");
        if (slash == std::string::npos) continue;
        const std::string source = name.substr(0, slash) + name.substr(slash + 6, name.size() - slash - 6 - 5);
        for (const auto& [id, target] : relationships(package, source))
            if (!package.has(target))
                found.push_back("relationship " + id + " of " + source + " targets missing " + target);
    }
    try {
        if (kind == Kind::Docx) {
            // Parsed directly rather than through docx_document, so a document over the paragraph
            // limit is not reported as a structural problem.
            const pugi::xml_document doc = package.xml("word/document.xml");
            if (!child_local(doc.document_element(), "body")) found.push_back("word/document.xml has no body");
        } else if (kind == Kind::Xlsx) {
            if (xlsx_sheets(package).empty()) found.push_back("the workbook has no sheet");
        } else {
            // Called only for the errors it may throw while following the slide list; the slides
            // themselves are not needed, and an empty deck is no finding.
            pptx_slides(package);
        }
    } catch (const ToolError& e) {
        found.push_back(e.message);
    }
    return found;
}

} // namespace officecli
