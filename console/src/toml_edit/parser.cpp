// Reading TOML text into the layout-keeping document. The text has already
// passed a full TOML reader, so this parser only has to split it into pieces and
// decode values; it still reports what it cannot follow instead of guessing.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include "toml_edit/parser.h"
#include "text/utf8.h"

namespace brindle::toml_edit {

using brindle::text::append_utf8;

namespace {

// A `.` is left out on purpose: it has to stop the key so that parse_key_path sees it as the
// separator. `a-1.b` reads as `a-1`, then `b`.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Thrown by fail() and caught in run() and key_path_only(), so the parse methods return plain
// values and need no error checks between steps. The offset is a byte index into the text.
struct Fail {
    std::string message;
    std::size_t offset;
};

} // namespace

// A recursive descent over one text with one shared cursor, `i_`: a parse method begins at its
// piece and leaves the cursor behind it. parse_document hands each line to parse_header or
// parse_key_line, which fill `doc_`. White space and comments that are skipped go into a layout
// text of some node, so that the renderer can write them back. A parser serves one call: the
// cursor is not reset and run() moves the document out.
class Parser {
public:
    // Holds a view and no copy, so the text has to outlive the parser.
    explicit Parser(std::string_view s) : s_(s) {}

    // The key path a text starts with (what follows it is not read), or none
    // when it starts with no key.
    std::optional<std::vector<std::string>> key_path_only() {
        try {
            return parse_key_path();
        } catch (const Fail&) {
            return std::nullopt;
        }
    }

    Result<Document> run() {
        try {
            parse_document();
        } catch (const Fail& f) {
            // Lines are counted from the start of the text at this point, so a text that parses
            // pays nothing for it.
            auto [line, col] = line_col(f.offset);
            return std::unexpected(Error::at(f.message, s_, line, col));
        }
        // Moves the whole tree out; `current_` is of no use after this.
        return std::move(doc_);
    }

private:
    // The error points at the cursor, so a caller has to fail before it steps past the offending
    // character.
    [[noreturn]] void fail(std::string message) const { throw Fail{std::move(message), i_}; }

    std::pair<std::size_t, std::size_t> line_col(std::size_t offset) const {
        std::size_t line = 1, col = 1;
        for (std::size_t k = 0; k < offset && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        return {line, col};
    }

    bool eof() const { return i_ >= s_.size(); }
    // Looking past the end gives '\0', which spares callers a bounds test. A NUL in the text looks
    // the same, so loops that must stop at the end ask eof() as well.
    char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    // Near the end substr() yields a shorter piece, which compares unequal, so no length test is
    // needed while `i_` is within the text.
    bool starts(std::string_view t) const { return s_.substr(i_, t.size()) == t; }

    void skip_blank() {
        while (!eof() && (peek() == ' ' || peek() == '\t')) ++i_;
    }
    // Length of the line end at the cursor (0 when none).
    std::size_t newline_len() const {
        if (peek() == '\n') return 1;
        // A lone `\r` is no line end and gives 0.
        if (peek() == '\r' && peek(1) == '\n') return 2;
        return 0;
    }
    // Stops in front of the line end and leaves it to the caller, which stores it with the
    // comment.
    void skip_comment() {
        if (peek() != '#') return;
        while (!eof() && newline_len() == 0) ++i_;
    }
    // Whitespace, comments and line ends (inside arrays).
    void skip_array_space() {
        // Each round takes blanks and then one comment or one line end. A comment leaves its line
        // end for the next round, and the loop stops at the first other character or at the end of
        // the text.
        for (;;) {
            skip_blank();
            if (peek() == '#') {
                skip_comment();
                continue;
            }
            if (std::size_t n = newline_len()) {
                i_ += n;
                continue;
            }
            break;
        }
    }
    // The rest of a line after a value or header: blanks, a comment, the line end.
    std::string line_rest() {
        // After a value the blanks are already in its kPost, so this text starts at the comment or
        // the line end. After a header the blanks are part of it.
        std::size_t start = i_;
        skip_blank();
        skip_comment();
        if (std::size_t n = newline_len()) {
            i_ += n;
        } else if (!eof()) {
            // The end of the text is accepted in place of a line end. The stored text then has no
            // line end, which the renderer makes up for when something follows.
            fail("expected a line end");
        }
        return std::string(s_.substr(start, i_ - start));
    }

    void parse_document() {
        // Key lines go into the root until the first header changes `current_`. The root takes
        // position 0 and everything read later counts from 1.
        current_ = &doc_.root_;
        doc_.root_.parts_.make().position = 0;
        // A byte-order mark is no part of the first line; it is written back as it was.
        if (starts("\xEF\xBB\xBF")) {
            doc_.bom_ = "\xEF\xBB\xBF";
            i_ = 3;
        }
        // Collects blank lines, comments and the indent until a header or key line takes them as
        // its prefix. For `# note`, an empty line and `  a = 1`, the prefix of `a` is both lines
        // and the two blanks. What is left at the end belongs to no node and becomes the
        // document's trailing text.
        std::string pending;
        while (!eof()) {
            std::size_t line_start = i_;
            skip_blank();
            if (eof()) {
                pending.append(s_.substr(line_start));
                break;
            }
            if (std::size_t n = newline_len()) {
                i_ += n;
                pending.append(s_.substr(line_start, i_ - line_start));
                continue;
            }
            if (peek() == '#') {
                skip_comment();
                // Adds 0 when the comment ends the text, and the loop then stops at eof().
                i_ += newline_len();
                pending.append(s_.substr(line_start, i_ - line_start));
                continue;
            }
            pending.append(s_.substr(line_start, i_ - line_start));
            if (peek() == '[') {
                parse_header(std::move(pending));
            } else {
                parse_key_line(std::move(pending));
            }
            // The string was moved from and its content is unspecified, so it is cleared before it
            // is used again.
            pending.clear();
        }
        doc_.trailing_ = std::move(pending);
    }

    // Adds a key exactly as read, without the adjustments that edits make.
    static Item& add(Item* table, const std::string& key, Item value) {
        // No position is set here: parse_key_line fills it in for its own entry, and a table made
        // on the way to a key stays without one.
        table->entries_.push_back(Entry{key, std::move(value), {}, std::nullopt});
        return table->entries_.back().item;
    }

    // An empty quoted key is accepted, an empty bare one is not. Three quotes are tested first, or
    // `"""a"""` would be read as an empty key with text behind it.
    std::string parse_simple_key() {
        std::string key;
        if (peek() == '"') {
            if (starts("\"\"\"")) fail("multi-line strings cannot be keys");
            key = parse_basic_string();
        } else if (peek() == '\'') {
            if (starts("'''")) fail("multi-line strings cannot be keys");
            key = parse_literal_string();
        } else {
            std::size_t start = i_;
            while (!eof() && is_bare_key_char(peek())) ++i_;
            if (i_ == start) fail("expected a key");
            key = std::string(s_.substr(start, i_ - start));
        }
        return key;
    }

    // `a . "b.c"` gives `a` and `b.c`, since a dot inside quotes is taken with the string. The
    // cursor ends on the first character that is neither blank nor dot, where the callers look for
    // `=` or `]`. The result holds at least one key, so callers may use back().
    std::vector<std::string> parse_key_path() {
        std::vector<std::string> keys;
        for (;;) {
            skip_blank();
            keys.push_back(parse_simple_key());
            skip_blank();
            if (peek() == '.') {
                ++i_;
                continue;
            }
            return keys;
        }
    }

    // Descends into a table for a header path: arrays of tables lead into their
    // last table, missing steps become implicit tables.
    Item* descend(Item* table, const std::string& key) {
        Item* next = table->get(key);
        if (!next) {
            next = &add(table, key, Item::table(true));
        }
        if (next->is_array_of_tables()) {
            // back() on an empty list is undefined, so this test has to come first.
            if (next->elements_.empty()) fail("empty array of tables");
            return &next->elements_.back();
        }
        if (!next->is_table()) fail(fmt::format("key `{}` is not a table", key));
        return next;
    }

    // `[ a . b ] # x` is kept as the raw text ` a . b ` and the suffix ` # x` with its line end;
    // the brackets are not stored, because the renderer writes them itself.
    void parse_header(std::string prefix) {
        bool aot = starts("[[");
        i_ += aot ? 2 : 1;
        std::size_t raw_start = i_;
        std::vector<std::string> path = parse_key_path();
        std::string raw(s_.substr(raw_start, i_ - raw_start));
        if (aot ? !starts("]]") : peek() != ']') fail("expected `]` after a table name");
        i_ += aot ? 2 : 1;
        std::string suffix = line_rest();

        // Header paths are absolute, so the walk starts at the root whatever table was open
        // before.
        Item* parent = &doc_.root_;
        for (std::size_t k = 0; k + 1 < path.size(); ++k) parent = descend(parent, path[k]);
        const std::string& last = path.back();
        Item* target = nullptr;
        if (aot) {
            Item* arr = parent->get(last);
            if (!arr) arr = &add(parent, last, Item::array_of_tables());
            if (!arr->is_array_of_tables()) fail(fmt::format("key `{}` is not an array of tables", last));
            // A repeated `[[x]]` is no duplicate: it adds another element, and the key lines that
            // follow go into that one.
            arr->elements_.push_back(Item::table());
            target = &arr->elements_.back();
        } else {
            target = parent->get(last);
            // `[a.b]` makes `a` implicitly and a later `[a]` may still claim it. Clearing the flag
            // makes a second `[a]` fail. A table made by dotted keys is already defined by them
            // and cannot be opened by a header.
            if (target && target->is_table() && target->implicit_ && !target->dotted_) {
                target->implicit_ = false;
            } else if (target) {
                fail(fmt::format("table `{}` defined twice", raw));
            } else {
                target = &add(parent, last, Item::table());
            }
        }
        Item::Parts& parts = target->parts_.make();
        // Headers and key lines draw from one counter in reading order: `[a]`, `x = 1`, `[b]` get
        // 1, 2 and 3. The renderer sorts by these numbers, because the tree alone does not tell
        // how tables were interleaved.
        parts.position = next_position_++;
        parts.texts.set(Item::kHeaderPrefix, prefix);
        parts.texts.set(Item::kHeaderRaw, raw);
        parts.texts.set(Item::kHeaderSuffix, suffix);
        current_ = target;
    }

    // Walks the dotted part of a key inside a table body; the steps become (or
    // already are) dotted tables.
    Item* dotted_parent(Item* table, const std::vector<std::string>& path, bool inline_table) {
        // The last key is left to the caller: `a.b.c = 1` walks through `a` and `b` and returns
        // `b`. A path of one key returns the table it was given.
        for (std::size_t k = 0; k + 1 < path.size(); ++k) {
            Item* next = table->get(path[k]);
            if (!next) {
                Item t = inline_table ? Item::inline_table() : Item::table(true);
                // The flag makes the renderer write the keys below with their whole path, such as
                // `a.b = 1`, as leaves of the table above.
                t.dotted_ = true;
                next = &add(table, path[k], std::move(t));
            }
            // `a = 1` followed by `a.b = 2` ends here, since `a` holds an integer.
            if (!next->is_table_like()) fail(fmt::format("key `{}` is not a table", path[k]));
            table = next;
        }
        return table;
    }

    struct KeyValue {
        std::vector<std::string> path;
        std::string key_text; // the key as written, up to and with `=`
        Item value;           // carries the white space before and after it
    };
    // `key = value`; inside an inline table the space after the value may span lines.
    KeyValue parse_key_value(bool in_inline_table) {
        // `a = 1  # x` splits into the key text `a =`, one blank as `pre`, the value `1` and two
        // blanks as kPost. Joined in that order they give the text back, so no step may move the
        // cursor without storing what it passed.
        std::size_t key_start = i_;
        std::vector<std::string> path = parse_key_path();
        if (peek() != '=') fail("expected `=` after a key");
        ++i_;
        std::string key_text(s_.substr(key_start, i_ - key_start));
        std::size_t pre_start = i_;
        skip_blank();
        std::string_view pre = s_.substr(pre_start, i_ - pre_start);
        Item value = parse_value(pre);
        std::size_t post_start = i_;
        // Entries of an inline table get no suffix, so comments and line ends after a value go
        // into kPost. In a table body they are left for line_rest.
        if (in_inline_table) skip_array_space();
        else skip_blank();
        value.layout_.set(Item::kPost, s_.substr(post_start, i_ - post_start));
        return {std::move(path), std::move(key_text), std::move(value)};
    }

    void parse_key_line(std::string prefix) {
        auto [path, key_text, value] = parse_key_value(false);
        std::string suffix = line_rest();

        Item* table = dotted_parent(current_, path, false);
        // No duplicate check here: the full reader has refused repeated keys
        // before this parser runs (Document::parse).
        add(table, path.back(), std::move(value));
        Entry& e = table->entries_.back();
        e.layout.set(Entry::kPrefix, prefix);
        e.layout.set(Entry::kKeyText, key_text);
        e.layout.set(Entry::kSuffix, suffix);
        // Entries of an inline table in the value were numbered before this line and have lower
        // numbers. That does not matter, as positions are compared among the leaves of one table.
        e.position = next_position_++;
    }

    // A value, with the blanks before it (`pre`) kept in its layout.
    Item parse_value(std::string_view pre) {
        char c = peek();
        std::size_t start = i_;
        Item it;
        if (c == '"') {
            // Three quotes have to be tested first; the empty string `""` has two and goes to the
            // single-line reader.
            it = Item::string(starts("\"\"\"") ? parse_ml_basic_string() : parse_basic_string());
        } else if (c == '\'') {
            it = Item::string(starts("'''") ? parse_ml_literal_string() : parse_literal_string());
        } else if (c == '[') {
            it = parse_array();
        } else if (c == '{') {
            it = parse_inline_table();
        } else {
            it = parse_scalar_token();
        }
        it.layout_.set(Item::kPre, pre);
        // Arrays and inline tables get no kRepr, because the renderer would print it in place of
        // their elements, and a change inside them would not show.
        if (!it.is_array() && !it.is_inline_table()) it.layout_.set(Item::kRepr, s_.substr(start, i_ - start));
        return it;
    }

    std::uint32_t parse_hex(std::size_t digits) {
        // Keeps from_chars within the text. It stops at the first character that is no hex digit,
        // so `00g1` ends after two digits and the comparison of `r.ptr` below refuses it.
        if (i_ + digits > s_.size()) fail("short unicode escape");
        std::uint32_t cp = 0;
        auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + digits, cp, 16);
        if (r.ptr != s_.data() + i_ + digits) fail("bad unicode escape");
        i_ += digits;
        return cp;
    }

    void parse_escape(std::string& out) {
        ++i_; // backslash
        char e = peek();
        // Steps past the letter so that parse_hex starts at the digits. The default case steps
        // back, which puts the error on the unknown letter.
        ++i_;
        switch (e) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'e': out += '\x1b'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'u': append_utf8(out, parse_hex(4)); break;
            case 'U': append_utf8(out, parse_hex(8)); break;
            default: --i_; fail("unknown escape");
        }
    }

    std::string parse_basic_string() {
        ++i_;
        std::string out;
        for (;;) {
            if (eof() || newline_len() || peek() == '\n') fail("unterminated string");
            char c = peek();
            if (c == '"') {
                ++i_;
                return out;
            }
            // An escape is consumed whole, so the quote in `\"` is not taken for the closing one.
            if (c == '\\') {
                parse_escape(out);
                continue;
            }
            out += c;
            ++i_;
        }
    }

    // There are no escapes here: a backslash is content, and the first `'` ends the string.
    std::string parse_literal_string() {
        ++i_;
        std::size_t start = i_;
        while (!eof() && peek() != '\'' && peek() != '\n') ++i_;
        // The loop also stops at a line end or at the end of the text; both mean that the closing
        // quote is absent.
        if (peek() != '\'') fail("unterminated literal string");
        std::string out(s_.substr(start, i_ - start));
        ++i_;
        return out;
    }

    // After the opening quotes of a multi-line string: a line end right there is
    // not part of the text.
    void skip_first_newline() { i_ += newline_len(); }

    // The closing run of quotes may hold one or two quotes of the content.
    bool at_closing(char q) {
        if (!(peek() == q && peek(1) == q && peek(2) == q)) return false;
        return true;
    }

    // Call it after at_closing() has said yes: the run is then at least 3 and the subtraction
    // cannot wrap. A run of five quotes is two of content and three that close, so more than five
    // cannot be split.
    std::size_t closing_extra(char q) {
        std::size_t run = 0;
        while (peek(run) == q) ++run;
        if (run > 5) fail("too many quotes");
        return run - 3;
    }

    std::string parse_ml_basic_string() {
        i_ += 3;
        skip_first_newline();
        std::string out;
        for (;;) {
            if (eof()) fail("unterminated multi-line string");
            if (at_closing('"')) {
                std::size_t extra = closing_extra('"');
                out.append(extra, '"');
                i_ += extra + 3;
                return out;
            }
            char c = peek();
            if (c == '\\') {
                // A backslash at the end of a line swallows the line end and the blanks
                // that follow.
                std::size_t k = i_ + 1;
                while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
                // `one \`, a line end and `   two` give `one two`; empty lines between them are
                // swallowed too. The look ahead uses `k`, so when other text follows the backslash
                // the cursor still stands on it for parse_escape.
                if (k < s_.size() && (s_[k] == '\n' || (s_[k] == '\r' && k + 1 < s_.size() && s_[k + 1] == '\n'))) {
                    i_ = k;
                    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
                    continue;
                }
                parse_escape(out);
                continue;
            }
            out += c;
            ++i_;
        }
    }

    std::string parse_ml_literal_string() {
        i_ += 3;
        skip_first_newline();
        std::string out;
        for (;;) {
            if (eof()) fail("unterminated multi-line literal string");
            if (at_closing('\'')) {
                std::size_t extra = closing_extra('\'');
                out.append(extra, '\'');
                i_ += extra + 3;
                return out;
            }
            // Everything before the closing quotes is copied as it stands, backslashes and `\r\n`
            // included.
            out += peek();
            ++i_;
        }
    }

    // Takes the longest run of characters that a word, number or date may have, then sorts it out.
    // The order of the tests matters: dates come before numbers because they start with digits,
    // and prefixed integers before floats.
    Item parse_scalar_token() {
        auto token_char = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
                   c == '_' || c == '.' || c == ':';
        };
        std::size_t start = i_;
        while (!eof() && token_char(peek())) ++i_;
        // A date and a time may be separated by one space.
        if (i_ - start == 10 && s_[start + 4] == '-' && peek() == ' ' &&
            std::isdigit(static_cast<unsigned char>(peek(1))) && std::isdigit(static_cast<unsigned char>(peek(2))) &&
            peek(3) == ':') {
            // In `1979-05-27 07:32:00` the first run stops at the blank after ten characters. Two
            // digits and a colon behind it mark a time, so a blank before a comment is not
            // swallowed.
            ++i_;
            while (!eof() && token_char(peek())) ++i_;
        }
        std::string tok(s_.substr(start, i_ - start));
        if (tok.empty()) fail("expected a value");
        if (tok == "true") return Item::boolean(true);
        if (tok == "false") return Item::boolean(false);
        if (tok == "inf" || tok == "+inf") return Item::floating(INFINITY);
        if (tok == "-inf") return Item::floating(-INFINITY);
        if (tok == "nan" || tok == "+nan" || tok == "-nan") return Item::floating(tok[0] == '-' ? -NAN : NAN);
        // A colon finds `07:32:00`; the dash at index 4 finds `1979-05-27`, which has no colon.
        bool is_date = tok.find(':') != std::string::npos ||
                       (tok.size() >= 10 && tok[4] == '-' && std::isdigit(static_cast<unsigned char>(tok[0])));
        if (is_date) {
            Item it;
            it.kind_ = Kind::Datetime;
            it.text_ = tok;
            return it;
        }
        // from_chars would stop at an underscore, so `1_000` is read as `1000`. The spelling with
        // underscores stays in kRepr.
        std::string digits;
        for (char c : tok)
            if (c != '_') digits += c;
        // `0xFF` is read from its third character in base 16 and gives 255. This has to come
        // before the float test, which would take the `E` in `0x1E` for an exponent.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
            int base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
            unsigned long long v = 0;
            auto r = std::from_chars(digits.data() + 2, digits.data() + digits.size(), v, base);
            if (r.ptr != digits.data() + digits.size()) fail("bad integer");
            return Item::integer(static_cast<long long>(v));
        }
        bool is_float = digits.find_first_of(".eE") != std::string::npos;
        if (is_float) {
            // from_chars accepts a leading minus but no plus, so `+1.5` is read as `1.5`; integers
            // below get the same treatment.
            std::string d = digits[0] == '+' ? digits.substr(1) : digits;
            double v = 0;
            auto r = std::from_chars(d.data(), d.data() + d.size(), v);
            if (r.ptr != d.data() + d.size()) fail("bad float");
            return Item::floating(v);
        }
        std::string d = digits[0] == '+' ? digits.substr(1) : digits;
        long long v = 0;
        auto r = std::from_chars(d.data(), d.data() + d.size(), v);
        if (r.ptr != d.data() + d.size()) fail("bad integer");
        return Item::integer(v);
    }

    Item parse_array() {
        ++i_;
        Item arr = Item::array();
        bool after_comma = false;
        for (;;) {
            std::size_t ws = i_;
            skip_array_space();
            if (peek() == ']') {
                // `[1, 2, ]` ends here: the blank after the last comma belongs to no element and
                // becomes kTrailing, with the comma recorded beside it. A plain `[]` gets no parts
                // at all.
                if (i_ > ws || after_comma) {
                    Item::Parts& parts = arr.parts_.make();
                    parts.texts.set(Item::kTrailing, s_.substr(ws, i_ - ws));
                    parts.trailing_comma = after_comma;
                }
                ++i_;
                return arr;
            }
            if (eof()) fail("unterminated array");
            if (!arr.elements_.empty() && !after_comma) fail("expected `,` in array");
            Item v = parse_value(s_.substr(ws, i_ - ws));
            std::size_t post_start = i_;
            skip_array_space();
            // White space before the comma belongs to the element; the renderer writes the comma
            // after it.
            v.layout_.set(Item::kPost, s_.substr(post_start, i_ - post_start));
            arr.elements_.push_back(std::move(v));
            after_comma = false;
            if (peek() == ',') {
                ++i_;
                after_comma = true;
                continue;
            }
            if (peek() == ']') {
                if (arr.parts_.get()) {
                    arr.parts_.make().texts.reset(Item::kTrailing);
                    arr.parts_.make().trailing_comma = false;
                }
                ++i_;
                return arr;
            }
            fail("expected `,` or `]` in array");
        }
    }

    Item parse_inline_table() {
        ++i_;
        Item table = Item::inline_table();
        for (;;) {
            std::size_t ws = i_;
            skip_array_space();
            if (peek() == '}' && table.entries_.empty()) {
                // An empty table has no entry to carry the white space between its braces, so the
                // table keeps it.
                if (i_ > ws) table.parts_.make().texts.set(Item::kPreamble, s_.substr(ws, i_ - ws));
                ++i_;
                return table;
            }
            if (eof()) fail("unterminated inline table");
            std::string_view prefix = s_.substr(ws, i_ - ws);
            auto [path, key_text, v] = parse_key_value(true);
            // In `{a.b = 1, a.c = 2}` the first key makes the dotted table `a` and the second
            // finds it again.
            Item* parent = dotted_parent(&table, path, true);
            if (parent->get(path.back())) fail(fmt::format("duplicate key `{}`", path.back()));
            Entry e{path.back(), std::move(v), {}, next_position_++};
            e.layout.set(Entry::kPrefix, prefix);
            e.layout.set(Entry::kKeyText, key_text);
            parent->entries_.push_back(std::move(e));
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == '}') {
                ++i_;
                return table;
            }
            fail("expected `,` or `}` in inline table");
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t next_position_ = 1;
    Document doc_;
    Item* current_ = nullptr;
};

// Run check_text on the text first, as parse_text does: a key repeated in a table body is not
// noticed here.
Result<Document> read_document(std::string_view text) {
    return Parser(text).run();
}

std::optional<std::vector<std::string>> written_key_path(std::string_view written) {
    return Parser(written).key_path_only();
}

} // namespace brindle::toml_edit
