// Changing packages: template fields and batch commands.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <cstring>

#include "officecli/documents.h"
#include "pavo_base/text.h"

namespace officecli {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// The parts that one batch changes, parsed once and written back once.
class Parts {
public:
    explicit Parts(Package& package) : package_(package) {}
    // The first call for a name parses the part and later calls return that same tree, so a
    // command sees the edits of the commands before it, and the second paragraph of a batch lands
    // after the first.
    pugi::xml_document& get(const std::string& name) {
        auto it = docs_.find(name);
        if (it == docs_.end()) it = docs_.emplace(name, package_.xml(name)).first;
        return it->second;
    }
    void flush() {
        for (auto& [name, doc] : docs_) package_.write_xml(name, doc);
    }
    Package& package() { return package_; }

private:
    Package& package_;
    // A std::map keeps references to its elements valid while others are inserted. add_slide and
    // set_cell rely on this: they hold one document from get() while asking for the next. A
    // container that moves its elements would leave those references dangling.
    std::map<std::string, pugi::xml_document> docs_;
};

// Matches by local name, so "p" finds both w:p and a:p. A match is not searched further, so
// results never nest inside one another. An explicit stack replaces recursion, which keeps deeply
// nested XML off the call stack.
void collect(pugi::xml_node root, std::string_view name, std::vector<pugi::xml_node>& out) {
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        if (local_name(n) == name) {
            out.push_back(n);
            continue;
        }
        // Pushed last to first, so that the stack hands the children out in document order.
        // Callers join the text of the nodes found, and another order would scramble it.
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
}

std::string value_text(const Value& v) {
    if (const std::string* s = v.if_string()) return *s;
    return pavo_base::to_str(v);
}

// Replaces every "{{ name }}" whose name is a key of `values`; unknown fields stay.
std::string fill(const std::string& text, const Dict& values, int& filled) {
    // Copies the text in pieces around the fields. For "Hi {{ name }}!" open is 3 and close is 11;
    // the six characters between are stripped to "name", and with the value Ann the result is "Hi
    // Ann!". A value's own text is not scanned again, so braces inside a value stay as they are.
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find("{{", pos);
        if (open == std::string::npos) break;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string::npos) break;
        const std::string key(pavo_base::strip(std::string_view(text).substr(open + 2, close - open - 2)));
        out.append(text, pos, open - pos);
        if (const Value* v = values.find(key)) {
            out += value_text(*v);
            ++filled;
        } else {
            // An unknown field is copied with its braces and inner spaces and is not counted, so
            // callers can compare the count before and after to see whether the text changed.
            out.append(text, open, close + 2 - open);
        }
        pos = close + 2;
    }
    // Takes the rest after the last field; when a "{{" has no closing "}}", that is everything
    // from pos on, unchanged.
    out.append(text, pos);
    return out;
}

// Fields may be split over several runs: the paragraph's text nodes are joined,
// filled, and written back into the first one.
void fill_paragraphs(pugi::xml_node root, const Dict& values, int& filled) {
    std::vector<pugi::xml_node> paragraphs;
    collect(root, "p", paragraphs);
    for (pugi::xml_node p : paragraphs) {
        std::vector<pugi::xml_node> texts;
        collect(p, "t", texts);
        if (texts.empty()) continue;
        std::string joined;
        for (pugi::xml_node t : texts) joined += t.text().get();
        if (joined.find("{{") == std::string::npos) continue;
        const int before = filled;
        const std::string result = fill(joined, values, filled);
        // Writing back moves the whole paragraph's text into its first text node, where it takes
        // that run's formatting. Paragraphs with no filled field are skipped here and keep their
        // runs as they were.
        if (filled == before) continue;
        texts.front().text().set(result.c_str());
        if (!texts.front().attribute("xml:space")) texts.front().append_attribute("xml:space") = "preserve";
        // The other nodes are emptied rather than removed, so their runs stay in place; left
        // filled, they would repeat text that is now in the first node.
        for (std::size_t i = 1; i < texts.size(); ++i) texts[i].text().set("");
    }
}

// ---- DOCX paragraphs ----

double number_of(const std::string& text, const char* unit) {
    // The unit is optional: with "pt" both "10.5pt" and "10.5" give 10.5. An empty unit strips
    // nothing, since every string ends with the empty string.
    std::string t = text;
    if (t.ends_with(unit)) t.resize(t.size() - std::strlen(unit));
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it can't use, so the end pointer must reach the end of
    // the text. "12px" with unit "pt" stops at the "p" and is refused, as is an empty measure.
    if (t.empty() || end != t.c_str() + t.size()) throw ToolError{"invalid measure: " + text};
    return d;
}

// Twips are twentieths of a point: 1440 to the inch, 20 to the point and about 567 to the
// centimetre. "2cm" gives 1134, "12pt" gives 240, and a number with no unit is taken as twips
// already. Fractions are rounded to the nearest whole twip.
std::string twips(const std::string& measure) {
    double value;
    if (measure.ends_with("cm")) value = number_of(measure, "cm") * 567.0;
    else if (measure.ends_with("pt")) value = number_of(measure, "pt") * 20.0;
    else if (measure.ends_with("in")) value = number_of(measure, "in") * 1440.0;
    else value = number_of(measure, "");
    return std::to_string(std::lround(value));
}

// Accepts a boolean or the texts true, 1 and yes in upper or lower case. Other text counts as
// false and raises no error.
bool truthy_text(const Value& v) {
    if (v.is_bool()) return v.as_bool();
    const std::string t = pavo_base::lower(value_text(v));
    return t == "true" || t == "1" || t == "yes";
}

void add_docx_paragraph(pugi::xml_document& doc, const Dict& props) {
    pugi::xml_node body = child_local(doc.document_element(), "body");
    if (!body) throw ToolError{"word/document.xml has no body"};
    pugi::xml_node sect = child_local(body, "sectPr");
    // A body-level sectPr has to remain the last child of the body, so new paragraphs go just
    // before it. The paragraph is in the tree before its properties are checked; if a check
    // throws, apply_commands never reaches flush and the half-built tree is not written.
    pugi::xml_node p = sect ? body.insert_child_before("w:p", sect) : body.append_child("w:p");
    pugi::xml_node ppr = p.append_child("w:pPr");
    pugi::xml_node r = p.append_child("w:r");
    pugi::xml_node rpr = r.append_child("w:rPr");

    // Properties arrive in the caller's order but the XML needs a fixed one, so they are first
    // gathered here and written afterwards. An empty string means not set, so passing "" for a
    // property has the same effect as leaving it out.
    std::string style, align, size, space_after, list, indent, line, line_rule, font_ea, font_latin, text;
    bool bold = false, keep_next = false;
    for (auto [key, value] : props) {
        const std::string v = value_text(value);
        if (key == "text") text = v;
        else if (key == "style") style = v;
        else if (key == "align") align = v;
        else if (key == "bold") bold = truthy_text(value);
        else if (key == "size") size = v;
        else if (key == "spaceAfter") space_after = v;
        else if (key == "keepNext") keep_next = truthy_text(value);
        else if (key == "listStyle") list = v;
        else if (key == "firstLineIndent") indent = v;
        else if (key == "lineSpacing") line = v;
        else if (key == "lineRule") line_rule = v;
        else if (key == "font.ea") font_ea = v;
        else if (key == "font.latin") font_latin = v;
        else throw ToolError{"unsupported paragraph property: " + key};
    }
    // Children in the order the schema requires.
    if (!style.empty()) ppr.append_child("w:pStyle").append_attribute("w:val") = style.c_str();
    if (keep_next) ppr.append_child("w:keepNext");
    if (!list.empty()) {
        if (list != "bullet" && list != "ordered") throw ToolError{"unsupported list style: " + list};
        pugi::xml_node num = ppr.append_child("w:numPr");
        num.append_child("w:ilvl").append_attribute("w:val") = "0";
        // The ids refer to the document's numbering definitions: 1 has to be a bullet list there
        // and 2 a numbered one. Nothing here creates those definitions.
        num.append_child("w:numId").append_attribute("w:val") = list == "bullet" ? "1" : "2";
    }
    if (!space_after.empty() || !line.empty()) {
        pugi::xml_node spacing = ppr.append_child("w:spacing");
        if (!space_after.empty()) spacing.append_attribute("w:after") = twips(space_after).c_str();
        if (!line.empty()) {
            // Under the rule "auto" the value counts 240ths of a line, so a spacing of 1.5 becomes
            // 360. lineRule is read only together with lineSpacing and has no effect alone.
            spacing.append_attribute("w:line") = std::to_string(std::lround(number_of(line, "") * 240)).c_str();
            spacing.append_attribute("w:lineRule") = line_rule.empty() ? "auto" : line_rule.c_str();
        }
    }
    if (!indent.empty()) ppr.append_child("w:ind").append_attribute("w:firstLine") = twips(indent).c_str();
    if (!align.empty()) {
        // WordprocessingML calls justified text "both", so "justify" is translated and "both" is
        // accepted as well. Names outside the map are refused.
        static const std::map<std::string, std::string> jc{
            {"left", "left"}, {"center", "center"}, {"right", "right"}, {"justify", "both"}, {"both", "both"}};
        auto it = jc.find(align);
        if (it == jc.end()) throw ToolError{"unsupported alignment: " + align};
        ppr.append_child("w:jc").append_attribute("w:val") = it->second.c_str();
    }
    if (!font_ea.empty() || !font_latin.empty()) {
        pugi::xml_node fonts = rpr.append_child("w:rFonts");
        if (!font_latin.empty()) {
            // ascii and hAnsi cover Latin text and eastAsia covers CJK text, so one run can mix
            // two fonts and the font is chosen per character.
            fonts.append_attribute("w:ascii") = font_latin.c_str();
            fonts.append_attribute("w:hAnsi") = font_latin.c_str();
        }
        if (!font_ea.empty()) fonts.append_attribute("w:eastAsia") = font_ea.c_str();
    }
    if (bold) rpr.append_child("w:b");
    if (!size.empty()) {
        // w:sz counts half points: "10.5pt" becomes 21. szCs carries the same size for complex
        // scripts, which do not use w:sz.
        const std::string half = std::to_string(std::lround(number_of(size, "pt") * 2));
        rpr.append_child("w:sz").append_attribute("w:val") = half.c_str();
        rpr.append_child("w:szCs").append_attribute("w:val") = half.c_str();
    }
    // pPr has to come first in the paragraph and rPr first in the run, so both were created up
    // front. Those that received no children are dropped again here.
    if (!ppr.first_child()) p.remove_child(ppr);
    if (!rpr.first_child()) r.remove_child(rpr);
    // Tabs and line breaks of the text become their own run elements.
    std::string chunk;
    // Closes the text gathered so far as one w:t. Word drops leading and trailing spaces of a w:t
    // without xml:space="preserve". An empty chunk writes nothing, so neighbouring tabs leave no
    // empty elements between them.
    auto flush = [&] {
        if (chunk.empty()) return;
        pugi::xml_node t = r.append_child("w:t");
        t.append_attribute("xml:space") = "preserve";
        t.text().set(chunk.c_str());
        chunk.clear();
    };
    // "a\tb" becomes a w:t "a", a w:tab and a w:t "b" in the same run. Going byte by byte is fine
    // for UTF-8, because the bytes of tab and newline never occur inside a longer character.
    for (char c : text) {
        if (c == '\t' || c == '\n') {
            flush();
            r.append_child(c == '\t' ? "w:tab" : "w:br");
        } else {
            chunk.push_back(c);
        }
    }
    flush();
}

// ---- XLSX cells ----

struct CellStyle {
    // The defaults describe a plain cell. An empty string means not set, which also equals what
    // pugixml returns for a missing attribute; style_index depends on that when it compares.
    bool bold = false;
    std::string fill; // RRGGBB
    bool wrap = false;
    std::string vertical, horizontal;
};

int find_or_add(pugi::xml_node list, const std::function<bool(pugi::xml_node)>& same,
                const std::function<void(pugi::xml_node)>& build) {
    // Returns the zero-based position among the list's children, which is how the styles part
    // refers to its fonts, fills and cell formats. Existing entries are neither changed nor moved,
    // because other cells already point at them by position.
    int index = 0;
    for (pugi::xml_node n : list.children()) {
        if (same(n)) return index;
        ++index;
    }
    build(list.append_child(list.first_child() ? list.first_child().name() : "x"));
    // After the loop, index equals the number of old entries: with three fonts the new one gets
    // index 3 and count becomes 4.
    if (pugi::xml_attribute count = list.attribute("count")) count.set_value(index + 1);
    else list.append_attribute("count") = index + 1;
    return index;
}

int style_index(pugi::xml_document& styles, const CellStyle& style) {
    pugi::xml_node sheet = styles.document_element();
    pugi::xml_node fonts = child_local(sheet, "fonts"), fills = child_local(sheet, "fills"),
                   xfs = child_local(sheet, "cellXfs");
    if (!fonts || !fills || !xfs) throw ToolError{"xl/styles.xml lacks fonts, fills or cellXfs"};
    // Index 0 is the first font, the workbook's default. It stays in use when bold isn't asked
    // for, and the same holds for fill 0 below.
    int font = 0;
    if (style.bold) {
        // A bold font is the first font plus a "b" element, so it keeps that font's name, size and
        // colour. An existing font is reused when it has "b" and the same size as the first.
        pugi::xml_node base = fonts.first_child();
        font = find_or_add(
            fonts,
            [&](pugi::xml_node f) {
                return child_local(f, "b") && f.child("sz").attribute("val").as_string() ==
                                                  std::string(base.child("sz").attribute("val").as_string());
            },
            [&](pugi::xml_node f) {
                f.append_child("b");
                for (pugi::xml_node c : base.children()) f.append_copy(c);
            });
    }
    int fill = 0;
    if (!style.fill.empty()) {
        // Colours are stored as ARGB, so an opaque alpha goes in front: "ffff00" becomes
        // "FFFFFF00". Upper case lets a repeated colour match the entry added earlier, however the
        // caller wrote it.
        const std::string argb = "FF" + pavo_base::upper(style.fill);
        fill = find_or_add(
            fills,
            [&](pugi::xml_node f) {
                pugi::xml_node pf = f.child("patternFill");
                return std::string(pf.attribute("patternType").as_string()) == "solid" &&
                       std::string(pf.child("fgColor").attribute("rgb").as_string()) == argb;
            },
            [&](pugi::xml_node f) {
                pugi::xml_node pf = f.append_child("patternFill");
                pf.append_attribute("patternType") = "solid";
                pf.append_child("fgColor").append_attribute("rgb") = argb.c_str();
                pf.append_child("bgColor").append_attribute("indexed") = "64";
            });
    }
    return find_or_add(
        xfs,
        [&](pugi::xml_node xf) {
            // A missing alignment element or attribute reads as false or empty and so matches an
            // unset property. Number format and border must be 0, or the cell could pick up
            // another cell's date format or frame along with the wanted look.
            pugi::xml_node a = xf.child("alignment");
            return xf.attribute("fontId").as_int() == font && xf.attribute("fillId").as_int() == fill &&
                   a.attribute("wrapText").as_bool() == style.wrap &&
                   std::string(a.attribute("vertical").as_string()) == style.vertical &&
                   std::string(a.attribute("horizontal").as_string()) == style.horizontal &&
                   xf.attribute("numFmtId").as_int() == 0 && xf.attribute("borderId").as_int() == 0;
        },
        [&](pugi::xml_node xf) {
            // These are the values the comparison above looks for, so the next request for the
            // same style finds this entry instead of adding another. Keep the two in step when
            // adding a property.
            xf.append_attribute("numFmtId") = 0;
            xf.append_attribute("fontId") = font;
            xf.append_attribute("fillId") = fill;
            xf.append_attribute("borderId") = 0;
            xf.append_attribute("xfId") = 0;
            if (font) xf.append_attribute("applyFont") = 1;
            if (fill) xf.append_attribute("applyFill") = 1;
            if (style.wrap || !style.vertical.empty() || !style.horizontal.empty()) {
                xf.append_attribute("applyAlignment") = 1;
                pugi::xml_node a = xf.append_child("alignment");
                if (!style.horizontal.empty()) a.append_attribute("horizontal") = style.horizontal.c_str();
                if (!style.vertical.empty()) a.append_attribute("vertical") = style.vertical.c_str();
                if (style.wrap) a.append_attribute("wrapText") = 1;
            }
        });
}

// Splits "b12" into 12 and "B". Both parts must be there and only digits may follow the letters,
// so "B", "12" and "B1C" are refused. Letters come back in upper case, as column_number expects.
std::pair<int, std::string> split_ref(const std::string& ref) {
    std::size_t i = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
    if (i == 0 || i == ref.size()) throw ToolError{"invalid cell reference: " + ref};
    const std::string letters = pavo_base::upper(ref.substr(0, i));
    for (std::size_t j = i; j < ref.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(ref[j]))) throw ToolError{"invalid cell reference: " + ref};
    return {std::atoi(ref.c_str() + i), letters};
}

// Base 26 with digits 1 to 26 and no zero: "A" is 1, "Z" is 26, "AA" is 27 and "AB" is 1 * 26 + 2
// = 28. Requires upper-case letters.
int column_number(const std::string& letters) {
    int n = 0;
    for (char c : letters) n = n * 26 + (c - 'A' + 1);
    return n;
}

void set_cell(Parts& parts, const std::string& path, const Dict& props) {
    Package& package = parts.package();
    // "/<sheet>/<cell>"
    if (path.size() < 4 || path.front() != '/') throw ToolError{"invalid cell path: " + path};
    // The last slash separates sheet and cell: "/Sheet1/B2" gives "Sheet1" and "B2".
    const auto slash = path.rfind('/');
    const std::string sheet_name = path.substr(1, slash - 1), ref = path.substr(slash + 1);
    const auto [row_number, letters] = split_ref(ref);
    const std::string cell_ref = letters + std::to_string(row_number);

    const pugi::xml_document& wb = parts.get("xl/workbook.xml");
    const auto rels = relationships(package, "xl/workbook.xml");
    std::string part;
    for (pugi::xml_node s : child_local(wb.document_element(), "sheets").children())
        if (sheet_name == s.attribute("name").as_string()) {
            // The workbook names its sheets but points to their parts through a relationship id.
            // The attribute is found by its ":id" ending because the namespace prefix may differ
            // between files.
            for (pugi::xml_attribute a : s.attributes())
                if (std::string_view(a.name()).ends_with(":id") && rels.contains(a.value())) part = rels.at(a.value());
        }
    if (part.empty()) throw ToolError{"no sheet named " + sheet_name};

    CellStyle style;
    // Without a "value" property the cell keeps its content and only its style changes. An empty
    // value is different: it replaces the content with an empty string.
    std::optional<std::string> value;
    for (auto [key, v] : props) {
        if (key == "value") value = value_text(v);
        else if (key == "alignment.wrapText") style.wrap = truthy_text(v);
        else if (key == "alignment.vertical") style.vertical = value_text(v);
        else if (key == "alignment.horizontal") style.horizontal = value_text(v);
        else if (key == "font.bold") style.bold = truthy_text(v);
        else if (key == "fill") style.fill = value_text(v);
        else throw ToolError{"unsupported cell property: " + key};
    }
    // Built from this command's properties alone; those not named take the CellStyle defaults and
    // are not read from the cell's present style.
    const int xf = style_index(parts.get("xl/styles.xml"), style);

    pugi::xml_document& sheet = parts.get(part);
    pugi::xml_node data = child_local(sheet.document_element(), "sheetData");
    if (!data) throw ToolError{part + " has no sheetData"};
    // Rows must stand in ascending order, so the search stops at the first higher number and
    // inserts before it: with rows 1 and 5 present, row 3 goes in front of 5. If none is higher,
    // the row is appended below.
    pugi::xml_node row;
    for (pugi::xml_node r : data.children()) {
        const int n = r.attribute("r").as_int();
        if (n == row_number) {
            row = r;
            break;
        }
        if (n > row_number) {
            row = data.insert_child_before("row", r);
            row.append_attribute("r") = row_number;
            break;
        }
    }
    if (!row) {
        row = data.append_child("row");
        row.append_attribute("r") = row_number;
    }
    pugi::xml_node cell;
    // Columns are compared as numbers, because as text "AA" would sort before "B" although it is
    // column 27.
    const int column = column_number(letters);
    for (pugi::xml_node c : row.children()) {
        const auto [_, cl] = split_ref(c.attribute("r").as_string());
        const int existing = column_number(cl);
        if (existing == column) {
            cell = c;
            break;
        }
        if (existing > column) {
            cell = row.insert_child_before("c", c);
            cell.append_attribute("r") = cell_ref.c_str();
            break;
        }
    }
    if (!cell) {
        cell = row.append_child("c");
        cell.append_attribute("r") = cell_ref.c_str();
    }
    if (cell.attribute("s")) cell.attribute("s").set_value(xf);
    else cell.append_attribute("s") = xf;
    // All old children go first, so that no earlier value or formula remains beside the new text.
    // The text is stored in the cell itself, which leaves the shared string table alone; numbers
    // given as values are stored as text too.
    if (value) {
        while (cell.first_child()) cell.remove_child(cell.first_child());
        if (cell.attribute("t")) cell.attribute("t").set_value("inlineStr");
        else cell.append_attribute("t") = "inlineStr";
        pugi::xml_node t = cell.append_child("is").append_child("t");
        t.append_attribute("xml:space") = "preserve";
        t.text().set(value->c_str());
    }
}

// ---- PPTX slides ----

int next_rel_id(const pugi::xml_document& rels) {
    // One above the highest number in use: rId2 and rId9 give 10, and the gap between them is not
    // filled.
    int max = 0;
    for (pugi::xml_node r : rels.document_element().children())
        max = std::max(max, std::atoi(r.attribute("Id").as_string() + 3));
    return max + 1;
}

std::string text_body(const std::string& text, const std::string& lang) {
    std::string out = "<p:txBody><a:bodyPr/><a:lstStyle/>";
    // One a:p per line, so "a\n\nb" gives three paragraphs with an empty one in the middle. The
    // loop runs at least once, so empty text still yields the one paragraph that a text body must
    // have. This XML is joined by hand, which is why the line goes through xml_escape.
    std::size_t b = 0;
    while (true) {
        const std::size_t e = text.find('\n', b);
        const std::string line = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
        out += line.empty() ? "<a:p><a:endParaRPr lang=\"" + lang + "\"/></a:p>"
                            : "<a:p><a:r><a:rPr lang=\"" + lang + "\"/><a:t>" + xml_escape(line) + "</a:t></a:r></a:p>";
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return out + "</p:txBody>";
}

std::string shape(int id, const std::string& name, const std::string& ph, const std::string& text) {
    // The name and ph go in as markup without escaping, so pass fixed strings, as add_slide does.
    // spPr is empty: position and size come from the layout's placeholder that matches ph.
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name +
           "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr>" + ph + "</p:nvPr></p:nvSpPr><p:spPr/>" +
           text_body(text, "zh-CN") + "</p:sp>";
}

void add_slide(Parts& parts, const Dict& props) {
    Package& package = parts.package();
    std::string layout_name = "Title and Content", title, text;
    for (auto [key, v] : props) {
        if (key == "layout") layout_name = value_text(v);
        else if (key == "title") title = value_text(v);
        else if (key == "text") text = value_text(v);
        else throw ToolError{"unsupported slide property: " + key};
    }
    // The layout of that name among the master's layouts.
    std::string layout_part;
    for (const std::string& name : package.names()) {
        if (!name.starts_with("ppt/slideLayouts/") || !name.ends_with(".xml")) continue;
        // Layouts are only read, so they bypass Parts and are not written back by flush. The name
        // compared is the one on p:cSld, not the file name; if two layouts share it, the later one
        // in names() is used.
        const pugi::xml_document doc = package.xml(name);
        if (layout_name == doc.document_element().child("p:cSld").attribute("name").as_string()) layout_part = name;
    }
    if (layout_part.empty()) throw ToolError{"no slide layout named " + layout_name};
    const bool title_slide = layout_name == "Title Slide";

    // Takes the first free number: with slides 1, 2 and 4 present the new part is slide3.xml. The
    // file number doesn't set the position in the show; the entry appended to p:sldIdLst below
    // does.
    int number = 1;
    while (package.has("ppt/slides/slide" + std::to_string(number) + ".xml")) ++number;
    const std::string part = "ppt/slides/slide" + std::to_string(number) + ".xml";
    const std::string ns = " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                           "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
    std::string shapes =
        shape(2, "Title 1", title_slide ? "<p:ph type=\"ctrTitle\"/>" : "<p:ph type=\"title\"/>", title);
    // A title slide without text gets no subtitle shape, while other layouts get their content
    // placeholder even when it is empty.
    if (!text.empty() || !title_slide)
        shapes += shape(3, title_slide ? "Subtitle 2" : "Content Placeholder 2",
                        title_slide ? "<p:ph type=\"subTitle\" idx=\"1\"/>" : "<p:ph idx=\"1\"/>", text);
    package.write(part, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:sld" + ns +
                            "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/>"
                            "</p:nvGrpSpPr><p:grpSpPr/>" +
                            shapes + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>");
    package.write(rels_name(part),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                  "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout\" "
                  "Target=\"../slideLayouts/" +
                      layout_part.substr(layout_part.rfind('/') + 1) + "\"/></Relationships>");

    // A slide must be known in three places besides its own part: a content type, a relationship
    // of the presentation and an entry in its slide list. PartName is absolute within the package,
    // while the relationship's Target is relative to ppt/.
    pugi::xml_document& types = parts.get("[Content_Types].xml");
    pugi::xml_node o = types.document_element().append_child("Override");
    o.append_attribute("PartName") = ("/" + part).c_str();
    o.append_attribute("ContentType") = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";

    const std::string pres_rels_name = "ppt/_rels/presentation.xml.rels";
    pugi::xml_document& pres_rels = parts.get(pres_rels_name);
    const std::string rid = "rId" + std::to_string(next_rel_id(pres_rels));
    pugi::xml_node r = pres_rels.document_element().append_child("Relationship");
    r.append_attribute("Id") = rid.c_str();
    r.append_attribute("Type") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
    r.append_attribute("Target") = ("slides/slide" + std::to_string(number) + ".xml").c_str();

    pugi::xml_document& pres = parts.get("ppt/presentation.xml");
    pugi::xml_node root = pres.document_element();
    pugi::xml_node list = root.child("p:sldIdLst");
    if (!list) {
        pugi::xml_node anchor = root.child("p:notesMasterIdLst");
        if (!anchor) anchor = root.child("p:handoutMasterIdLst");
        if (!anchor) anchor = root.child("p:sldMasterIdLst");
        list = anchor ? root.insert_child_after("p:sldIdLst", anchor) : root.prepend_child("p:sldIdLst");
    }
    // Slide ids start at 256, the lowest the format allows, and must be unique: existing ids 256
    // and 259 give 260.
    unsigned next_id = 256;
    for (pugi::xml_node id : list.children()) next_id = std::max(next_id, id.attribute("id").as_uint() + 1);
    pugi::xml_node id = list.append_child("p:sldId");
    id.append_attribute("id") = next_id;
    // Must equal the Id of the relationship added above; it is the link from the slide list to the
    // slide's part.
    id.append_attribute("r:id") = rid.c_str();
}

} // namespace

int merge_fields(Package& package, Kind kind, const Dict& values) {
    int filled = 0;
    // The names are gathered before the loop because write_xml changes the package while the loop
    // runs.
    const std::vector<std::string> names = package.names();
    for (const std::string& name : names) {
        bool text_part = false;
        if (kind == Kind::Docx)
            text_part = name.starts_with("word/") && name.ends_with(".xml") && name.find("_rels") == std::string::npos;
        else if (kind == Kind::Pptx) text_part = name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
        else
            text_part =
                name == "xl/sharedStrings.xml" || (name.starts_with("xl/worksheets/") && name.ends_with(".xml"));
        if (!text_part) continue;
        pugi::xml_document doc = package.xml(name);
        const int before = filled;
        if (kind == Kind::Xlsx) {
            std::vector<pugi::xml_node> items;
            // Shared strings sit in "si" elements and text stored within a worksheet's cell in
            // "is", so one pass serves both kinds of part. A shared string used by several cells
            // is filled once, counted once and changes in all of them.
            collect(doc.document_element(), "si", items);
            collect(doc.document_element(), "is", items);
            for (pugi::xml_node si : items) {
                std::vector<pugi::xml_node> texts;
                collect(si, "t", texts);
                if (texts.empty()) continue;
                std::string joined;
                for (pugi::xml_node t : texts) joined += t.text().get();
                const int b = filled;
                const std::string result = fill(joined, values, filled);
                if (filled == b) continue;
                texts.front().text().set(result.c_str());
                for (std::size_t i = 1; i < texts.size(); ++i) texts[i].text().set("");
            }
        } else {
            fill_paragraphs(doc.document_element(), values, filled);
        }
        // Parts in which nothing was filled are not written back and keep their original bytes.
        if (filled != before) package.write_xml(name, doc);
    }
    return filled;
}

void apply_commands(Package& package, Kind kind, const List& commands) {
    Parts parts(package);
    std::size_t index = 0;
    for (const Value& item : commands) {
        // Raised before the checks, so messages count commands from 1.
        ++index;
        const Dict* command = item.if_dict();
        if (!command) throw ToolError{"command " + std::to_string(index) + " is not an object"};
        const std::string verb = value_text(command->get("command", ""));
        // Held in a local because props points into it; it has to live until the command is done.
        // A missing "props" becomes an empty dictionary, so an add without properties yields an
        // empty paragraph or a slide with the default layout.
        const Value props_value = command->get("props", Dict());
        const Dict* props = props_value.if_dict();
        if (!props) throw ToolError{"command " + std::to_string(index) + ": props must be an object"};
        try {
            if (verb == "add" && kind == Kind::Docx) {
                if (value_text(command->get("parent", "")) != "/body" ||
                    value_text(command->get("type", "")) != "paragraph")
                    throw ToolError{"only paragraphs can be added, to /body"};
                add_docx_paragraph(parts.get("word/document.xml"), *props);
            } else if (verb == "add" && kind == Kind::Pptx) {
                if (value_text(command->get("parent", "")) != "/" || value_text(command->get("type", "")) != "slide")
                    throw ToolError{"only slides can be added, to /"};
                add_slide(parts, *props);
            } else if (verb == "set" && kind == Kind::Xlsx) {
                set_cell(parts, value_text(command->get("path", "")), *props);
            } else {
                throw ToolError{"unsupported command \"" + verb + "\" for " + kind_name(kind)};
            }
        } catch (const ToolError& e) {
            // Puts the command's number in front of the inner message, for example "command 2:
            // unsupported slide property: color".
            throw ToolError{"command " + std::to_string(index) + ": " + e.message};
        }
    }
    // Reached only when all commands have succeeded; after an error the edits held in Parts are
    // dropped with it.
    parts.flush();
}

} // namespace officecli
