// Writing the document back as text (see renderer.h), and the TOML string and
// key spellings that new pieces get.
#include <algorithm>
#include <cmath>
#include <span>
#include <fmt/format.h>

#include "toml_edit/parser.h"
#include "toml_edit/renderer.h"

namespace brindle::toml_edit {

// The loop reads unsigned bytes, so the bytes of UTF-8 letters stay above the control range and
// pass unchanged.
std::string basic_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

namespace {

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

// A key `a.b` has to be quoted, since bare it would name two keys; the empty key becomes `""`.
std::string key_repr(std::string_view key) {
    bool bare = !key.empty() && std::all_of(key.begin(), key.end(), bare_key_char);
    return bare ? std::string(key) : basic_string(key);
}

namespace {

std::string float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", v);
    // A whole number such as 3.0 may be formatted as `3`, which would read back as an integer.
    // `1e+20` has an exponent and stays as it is.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string join_path(const std::vector<std::string>& path) {
    std::string out;
    for (std::size_t k = 0; k < path.size(); ++k) {
        if (k) out += '.';
        out += key_repr(path[k]);
    }
    return out;
}

// Whether a key's or a header's text as written names `path` then `last`: a
// piece an edit moved (a dotted key copied into another table, a table given a
// header of its own) keeps the spelling of where it stood, which names another
// key where it stands now.
bool names(std::string_view written, std::span<const std::string> path, std::string_view last) {
    // Compared piece by piece as written, with no copies (every key line of a
    // file goes through here); a quoted piece with an escape is read in full.
    std::size_t i = 0, piece = 0;
    auto blank = [&] {
        while (i < written.size() && (written[i] == ' ' || written[i] == '\t')) ++i;
    };
    for (;;) {
        blank();
        // `piece` counts the keys matched so far. With `a` and `b` expected, the text `a.b.c`
        // comes back here after two matches and is refused.
        if (i >= written.size() || piece > path.size()) return false;
        std::string_view key;
        if (const char quote = written[i]; quote == '"' || quote == '\'') {
            // With an escaped quote this stops too early, but the piece then holds a backslash and
            // the branch below reads the whole text through the parser instead. Literal strings
            // have no escapes and need no such care.
            const std::size_t end = written.find(quote, i + 1);
            if (end == std::string_view::npos) return false;
            key = written.substr(i + 1, end - i - 1);
            if (quote == '"' && key.find('\\') != std::string_view::npos) {
                auto read = written_key_path(written);
                if (!read || read->size() != path.size() + 1 || read->back() != last) return false;
                return std::equal(path.begin(), path.end(), read->begin());
            }
            i = end + 1;
        } else {
            const std::size_t begin = i;
            while (i < written.size() && bare_key_char(written[i])) ++i;
            key = written.substr(begin, i - begin);
            if (key.empty()) return false;
        }
        if (key != (piece < path.size() ? std::string_view(path[piece]) : last)) return false;
        ++piece;
        blank();
        if (i < written.size() && written[i] == '.') {
            ++i;
            continue;
        }
        // The text `a` against the expected `a` and `b` ends with one match out of two and is
        // refused. What follows the last key, such as `=`, is not looked at.
        return piece == path.size() + 1;
    }
}

// The last line of a text may have had no line end; without this the next key or header would be
// joined to it.
void new_line_if_needed(std::string& out) {
    if (!out.empty() && out.back() != '\n') out += '\n';
}

} // namespace

void Renderer::value(std::string& out, const Item& v) {
    // The kept spelling wins over the value fields, which preserves forms such as `0xFF` or
    // `1_000`. An edit that changes a value therefore has to drop or replace kRepr, or the old
    // text is printed.
    if (v.layout_.has(Item::kRepr)) {
        out += v.layout_.get(Item::kRepr);
        return;
    }
    switch (v.kind_) {
        case Kind::String: out += basic_string(v.text_); break;
        case Kind::Integer: out += fmt::format("{}", v.int_); break;
        case Kind::Float: out += float_text(v.float_); break;
        case Kind::Boolean: out += v.bool_ ? "true" : "false"; break;
        case Kind::Datetime: out += v.text_; break;
        case Kind::Array: array(out, v); break;
        case Kind::InlineTable:
        case Kind::Table: inline_table(out, v); break;
        case Kind::ArrayOfTables: {
            // Only reachable through value_text(): shown as an array of inline tables.
            out += '[';
            for (std::size_t k = 0; k < v.elements_.size(); ++k) {
                if (k) out += ", ";
                inline_table(out, v.elements_[k]);
            }
            out += ']';
            break;
        }
        case Kind::None: break;
    }
}

void Renderer::array(std::string& out, const Item& a) {
    out += '[';
    for (std::size_t k = 0; k < a.elements_.size(); ++k) {
        const Item& e = a.elements_[k];
        out += e.layout_.value_or(Item::kPre, k ? " " : "");
        value(out, e);
        out += e.layout_.value_or(Item::kPost, "");
        // The comma comes after the element's kPost. The last element gets one when the array was
        // read with a trailing comma, so `[1, 2, ]` comes back unchanged.
        if (k + 1 < a.elements_.size() || (a.parts_.get() && a.parts_.get()->trailing_comma)) out += ',';
    }
    out += a.part_text(Item::kTrailing);
    out += ']';
}

// `entry` points into the document, so a list of leaves is good only while the document is
// unchanged.
struct Renderer::Leaf {
    std::size_t position;
    const Entry* entry;
    std::vector<std::string> dotted; // path of the dotted tables above it
};

// `last` is carried through the whole walk: an entry without a position takes that of the one
// before it. Positions 4, none, 7 become 4, 4, 7, and the stable sort then keeps the new entry
// right behind its neighbour.
void Renderer::collect_leaves(const Item& table, std::vector<std::string>& dotted, std::size_t& last,
                              std::vector<Leaf>& out) {
    for (const Entry& e : table.entries_) {
        if (e.removed) continue;
        if (e.item.dotted_) {
            dotted.push_back(e.key);
            collect_leaves(e.item, dotted, last, out);
            dotted.pop_back();
            continue;
        }
        // In a table body these are written later, under headers that collect_headers finds.
        if (e.item.is_table() || e.item.is_array_of_tables()) continue;
        if (e.position) last = *e.position;
        out.push_back(Leaf{last, &e, dotted});
    }
}

// Brings interleaved dotted keys back into file order. `a.x = 1`, `b = 2`, `a.y = 3` have
// positions 1, 2, 3, but the tree holds `x` and `y` together under `a` and yields 1, 3, 2 before
// the sort.
std::vector<Renderer::Leaf> Renderer::sorted_leaves(const Item& table) {
    std::vector<Leaf> leaves;
    std::vector<std::string> dotted;
    std::size_t last = 0;
    collect_leaves(table, dotted, last, leaves);
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const Leaf& a, const Leaf& b) { return a.position < b.position; });
    return leaves;
}

// The written text includes `=` but not the blank after it, which is the value's kPre. The rebuilt
// text ends in the same way, so callers treat both alike.
std::string Renderer::key_text(const Leaf& leaf) {
    if (leaf.entry->layout.has(Entry::kKeyText)) {
        std::string_view written = leaf.entry->layout.get(Entry::kKeyText);
        if (names(written, leaf.dotted, leaf.entry->key)) return std::string(written);
    }
    std::vector<std::string> path = leaf.dotted;
    path.push_back(leaf.entry->key);
    return join_path(path) + " =";
}

// Entries without layout texts come out as `{ a = 1, b = 2 }`: the default prefix gives the blank
// before each key, and the last value's default kPost the one before the brace.
void Renderer::inline_table(std::string& out, const Item& t) {
    out += '{';
    std::vector<Leaf> leaves = sorted_leaves(t);
    if (leaves.empty()) out += t.part_text(Item::kPreamble);
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        const Entry& e = *leaves[k].entry;
        if (k) out += ',';
        out += e.layout.value_or(Entry::kPrefix, " ");
        out += key_text(leaves[k]);
        out += e.item.layout_.value_or(Item::kPre, " ");
        value(out, e.item);
        out += e.item.layout_.value_or(Item::kPost, k + 1 == leaves.size() ? " " : "");
    }
    out += '}';
}

// `path` ends with the table's own key; for an element of an array of tables it is the key of the
// array.
struct Renderer::Header {
    std::size_t position;
    const Item* table;
    std::vector<std::string> path;
    bool array;
};

// Lists a table before the tables below it, so with equal positions the stable sort keeps the
// parent first. A table without a position takes the last one seen and stays near its neighbour.
// Implicit tables are listed too; document() decides whether they are written.
void Renderer::collect_headers(const Item& table, std::vector<std::string>& path, std::size_t& last,
                               std::vector<Header>& out) {
    for (const Entry& e : table.entries_) {
        if (e.removed) continue;
        const Item& it = e.item;
        if (it.is_table()) {
            path.push_back(e.key);
            // A dotted table left without keys gets a header, or its key
            // would be lost.
            if (!it.dotted_ || (!has_leaves(it) && !shows_header_below(it))) {
                if (auto at = it.position()) last = *at;
                out.push_back(Header{last, &it, path, false});
            }
            collect_headers(it, path, last, out);
            path.pop_back();
        } else if (it.is_array_of_tables()) {
            path.push_back(e.key);
            for (const Item& t : it.elements_) {
                if (auto at = t.position()) last = *at;
                out.push_back(Header{last, &t, path, true});
                collect_headers(t, path, last, out);
            }
            path.pop_back();
        }
    }
}

// Writes the pieces in the order the parser cut them, so an entry with all its layout texts comes
// out as it was read.
void Renderer::body(std::string& out, const Item& table) {
    for (const Leaf& leaf : sorted_leaves(table)) {
        const Entry& e = *leaf.entry;
        new_line_if_needed(out);
        out += e.layout.value_or(Entry::kPrefix, "");
        out += key_text(leaf);
        out += e.item.layout_.value_or(Item::kPre, " ");
        value(out, e.item);
        out += e.item.layout_.value_or(Item::kPost, "");
        out += e.layout.value_or(Entry::kSuffix, "\n");
    }
}

// Dotted tables count only through the values below them, so one whose keys are all removed counts
// as empty.
bool Renderer::has_leaves(const Item& table) {
    for (const Entry& e : table.entries_) {
        if (e.removed) continue;
        if (e.item.dotted_ && has_leaves(e.item)) return true;
        if (!e.item.dotted_ && e.item.is_value()) return true;
    }
    return false;
}

bool Renderer::shows_header_below(const Item& table) {
    for (const Entry& e : table.entries_) {
        if (e.removed) continue;
        const Item& it = e.item;
        // An empty array of tables writes no `[[...]]` line, so it cannot stand in for its
        // parent's header.
        if (it.is_array_of_tables() && !it.elements_.empty()) return true;
        // A table below shows its own header or one of a table below it.
        if (it.is_table() && (!it.dotted_ || shows_header_below(it))) return true;
    }
    return false;
}

// The test for an empty path guards `size() - 1` and back(). A table moved elsewhere fails names()
// and gets a header built from its present path.
std::string Renderer::header_text(const Item& table, const std::vector<std::string>& path) {
    if (table.has_part_text(Item::kHeaderRaw) && !path.empty()) {
        std::string_view written = table.part_text(Item::kHeaderRaw);
        if (names(written, std::span(path).first(path.size() - 1), path.back())) return std::string(written);
    }
    return join_path(path);
}

// The root's keys have to come first, because a key line after a header belongs to that header's
// table.
std::string Renderer::document(const Document& doc) {
    const Item& root = doc.root_;
    std::string out;
    body(out, root);
    std::vector<Header> headers;
    std::vector<std::string> path;
    std::size_t last = 0;
    collect_headers(root, path, last, headers);
    std::stable_sort(headers.begin(), headers.end(),
                     [](const Header& a, const Header& b) { return a.position < b.position; });
    for (const Header& h : headers) {
        const Item& t = *h.table;
        // `[a.b]` alone already implies `a`, so an implicit `a` needs no header. It gets one once
        // it holds a value of its own, or when no header below it is left to name it.
        if (!h.array && t.implicit_ && !has_leaves(t) && shows_header_below(t)) continue;
        new_line_if_needed(out);
        // A new header is set off by an empty line, except at the very start of the output.
        out += t.has_part_text(Item::kHeaderPrefix) ? t.part_text(Item::kHeaderPrefix) : (out.empty() ? "" : "\n");
        out += h.array ? "[[" : "[";
        out += header_text(t, h.path);
        out += h.array ? "]]" : "]";
        out += t.has_part_text(Item::kHeaderSuffix) ? t.part_text(Item::kHeaderSuffix) : "\n";
        body(out, t);
    }
    out += doc.trailing_;
    // Put in last: with the mark already in `out`, the tests for empty output would fail and a
    // line end would land between it and the first line.
    if (!doc.bom_.empty()) out.insert(0, doc.bom_);
    return out;
}

std::string Renderer::value_text(const Item& v) {
    std::string out;
    value(out, v);
    return out;
}

std::string Document::to_string() const {
    return Renderer::document(*this);
}

} // namespace brindle::toml_edit
