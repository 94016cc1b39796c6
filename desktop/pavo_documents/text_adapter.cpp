/*
 * Parses plain text, Markdown, JSON and CSV files into document records. The file is read and
 * decoded once; JSON is then checked and re-indented, CSV is split into rows, and text that is not
 * CSV is cut into blocks at blank lines, each with a numbered path. In Markdown a block whose
 * first line starts with # also gives a section. The JSON and CSV readers are small hand-written
 * state machines, and malformed JSON throws before a record is filled.
 */
#include "pavo_documents/text_adapter.h"

#include <cmath>
#include <cstdlib>
#include <system_error>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"
#include "pavo_documents/errors.h"

namespace fs = std::filesystem;

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;

// Drops a leading UTF-8 byte order mark, which would otherwise become part of the first cell or
// make the JSON reader fail at the first character.
std::string read_text_file(const fs::path& path) {
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) throw fs::filesystem_error("cannot read file", path, bytes.error());
    std::string_view view = *bytes;
    if (pavo_base::has_utf8_bom(view)) view.remove_prefix(3);
    return decode_output(std::string(view));
}

// ---- JSON re-indenting -------------------------------------------------------

namespace {

// Checks and writes JSON in a single pass, without building a tree, so keys keep their order and
// duplicates stay. Open containers lie on an explicit stack, so deep input does not use up the
// call stack. An object serves for one run, which moves its output away.
class JsonReindenter {
public:
    // No real document nests this deep; the indented text of deeper nesting
    // would grow with the square of the depth.
    static constexpr std::size_t kMaxDepth = 1000;

    // Keeps only a view; the text must outlive the object.
    explicit JsonReindenter(std::string_view text) : s_(text) {}

    // Alternates between reading a value and handling what follows it. [1,{"a":2}] opens "[",
    // writes 1 on its own line, then "{" with "a": 2 two levels in, and closes each bracket on a
    // line of its own.
    std::string run() {
        skip_ws();
        struct Frame {
            bool object; // else an array
        };
        std::vector<Frame> stack;
        bool expect_value = true;
        while (true) {
            if (expect_value) {
                skip_ws();
                if (at_end()) fail("Expecting value", pos_);
                const char c = s_[pos_];
                if (c == '{' || c == '[') {
                    const bool object = c == '{';
                    ++pos_;
                    skip_ws();
                    // Empty containers stay on one line and never enter the stack, so they do not
                    // count toward the depth.
                    if (!at_end() && s_[pos_] == (object ? '}' : ']')) {
                        ++pos_;
                        out_ += object ? "{}" : "[]";
                    } else {
                        // Tested before the push: 1000 open containers are accepted, and a
                        // non-empty one inside them fails.
                        if (stack.size() >= kMaxDepth) fail("Nesting deeper than 1000 levels", pos_ - 1);
                        out_.push_back(c);
                        stack.push_back({object});
                        begin_item(stack.size());
                        if (object) read_key();
                        // expect_value stays true, so the next round reads the container's first
                        // value; in an object the key has just been read.
                        continue;
                    }
                } else {
                    scalar();
                }
                expect_value = false;
            }
            // After a value: close containers or move to the next item.
            if (stack.empty()) break;
            skip_ws();
            if (at_end()) fail("Expecting ',' delimiter", pos_);
            const char c = s_[pos_];
            // The comma demands another item, so a trailing comma fails: "[1,]" in scalar() and
            // {"a":1,} in read_key().
            if (c == ',') {
                ++pos_;
                out_.push_back(',');
                begin_item(stack.size());
                if (stack.back().object) read_key();
                expect_value = true;
            } else if (c == (stack.back().object ? '}' : ']')) {
                ++pos_;
                // Popped before indenting, so the closing bracket lines up with the line that
                // opened its container.
                stack.pop_back();
                out_.push_back('\n');
                out_.append(2 * stack.size(), ' ');
                out_.push_back(c);
            } else {
                fail("Expecting ',' delimiter", pos_);
            }
        }
        // Only white space may follow the top-level value; "1 2" fails here.
        skip_ws();
        if (!at_end()) fail("Extra data", pos_);
        return std::move(out_);
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }
    void skip_ws() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }
    void begin_item(std::size_t depth) {
        out_.push_back('\n');
        out_.append(2 * depth, ' ');
    }
    [[noreturn]] void fail(const std::string& what, std::size_t at) const {
        std::size_t line = 1, column = 1, chars = 0, p = 0;
        while (p < at && p < s_.size()) {
            const char32_t cp = pavo_base::decode_utf8(s_, p);
            ++chars;
            if (cp == U'\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw JsonDecodeError("JSON 格式错误：" + what + ": line " + std::to_string(line) + " column " +
                              std::to_string(column) + " (char " + std::to_string(chars) + ")");
    }
    // Reads a key with its colon and leaves pos_ behind the colon, where run() expects the value.
    // The output has ": " whatever the spacing was.
    void read_key() {
        skip_ws();
        if (at_end() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes", pos_);
        string_literal();
        skip_ws();
        if (at_end() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
        ++pos_;
        out_ += ": ";
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Returns -1 when fewer than four characters remain or one is no hex digit; "00e9" gives 14 *
    // 16 + 9 = 233. pos_ is left to the caller.
    int read_u4(std::size_t at) const {
        if (at + 4 > s_.size()) return -1;
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int h = hex(s_[at + i]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }
    void put_char(char32_t cp) {
        switch (cp) {
            case U'"': out_ += "\\\""; return;
            case U'\\': out_ += "\\\\"; return;
            case U'\n': out_ += "\\n"; return;
            case U'\r': out_ += "\\r"; return;
            case U'\t': out_ += "\\t"; return;
            case U'\b': out_ += "\\b"; return;
            case U'\f': out_ += "\\f"; return;
            default: break;
        }
        if (cp < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out_ += buf;
            return;
        }
        pavo_base::append_utf8(out_, cp);
    }
    // Decodes each character or escape and writes it again through put_char, so equal strings come
    // out the same however they were escaped. `start` is kept so that an unterminated string is
    // reported at its opening quote.
    void string_literal() {
        const std::size_t start = pos_;
        ++pos_;
        out_.push_back('"');
        while (true) {
            if (at_end()) fail("Unterminated string starting at", start);
            const std::size_t at = pos_;
            const char32_t cp = pavo_base::decode_utf8(s_, pos_);
            if (cp == U'"') break;
            // Raw control characters, line feeds included, are not allowed inside a JSON string;
            // they must be escaped.
            if (cp < 0x20) fail("Invalid control character at", at);
            if (cp != U'\\') {
                put_char(cp);
                continue;
            }
            if (at_end()) fail("Unterminated string starting at", start);
            const char e = s_[pos_++];
            switch (e) {
                case '"': put_char(U'"'); break;
                case '\\': put_char(U'\\'); break;
                case '/': put_char(U'/'); break;
                case 'b': put_char(U'\b'); break;
                case 'f': put_char(U'\f'); break;
                case 'n': put_char(U'\n'); break;
                case 'r': put_char(U'\r'); break;
                case 't': put_char(U'\t'); break;
                case 'u': {
                    int u = read_u4(pos_);
                    if (u < 0) fail("Invalid \\uXXXX escape", pos_ - 1);
                    pos_ += 4;
                    char32_t value = static_cast<char32_t>(u);
                    if (u >= 0xD800 && u <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                        const int low = read_u4(pos_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            value = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                    (static_cast<char32_t>(low) - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    // Surrogates have no valid UTF-8 form, so the replacement character stands in.
                    if (value >= 0xD800 && value <= 0xDFFF) value = 0xFFFD; // a lone surrogate
                    put_char(value);
                    break;
                }
                default: fail("Invalid \\escape", pos_ - 2);
            }
        }
        out_.push_back('"');
    }
    // Compares only the word's own length: "truex" passes as true, and run() then rejects the x.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        out_ += word;
        return true;
    }
    // Needs pos_ to be on a character, which run() checks first. NaN and the infinities are
    // accepted as well, though standard JSON lacks them.
    void scalar() {
        const char c = s_[pos_];
        if (c == '"') return string_literal();
        if (literal("true") || literal("false") || literal("null") || literal("NaN") || literal("Infinity") ||
            literal("-Infinity"))
            return;
        // number: -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?
        const std::size_t start = pos_;
        std::size_t p = pos_;
        if (p < s_.size() && s_[p] == '-') ++p;
        auto digit = [&](std::size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
        if (!digit(p)) fail("Expecting value", start);
        // A leading zero stands alone: of "01" only the 0 is taken, and run() fails on the 1.
        if (s_[p] == '0') ++p;
        else
            while (digit(p)) ++p;
        bool integer = true;
        // The point belongs to the number only with a digit behind it; in "1." it is left for
        // run() to reject. The exponent below follows the same rule.
        if (p < s_.size() && s_[p] == '.' && digit(p + 1)) {
            integer = false;
            ++p;
            while (digit(p)) ++p;
        }
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (digit(q)) {
                integer = false;
                p = q;
                while (digit(p)) ++p;
            }
        }
        const std::string text(s_.substr(start, p - start));
        pos_ = p;
        if (integer) {
            // Integers are copied as text, so those too long for 64 bits lose no digits.
            out_ += text == "-0" ? "0" : text; // exact, whatever its size
            return;
        }
        const double d = std::strtod(text.c_str(), nullptr);
        // A number beyond the range of double, such as 1e400, becomes infinite in strtod and is
        // written as a word that scalar() itself accepts.
        if (std::isinf(d)) out_ += d > 0 ? "Infinity" : "-Infinity";
        else out_ += pavo_base::float_repr(d);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string out_;
};

// Splits at every match of "\n\s*\n" (white space in the Unicode sense).
std::vector<std::string_view> split_blocks(std::string_view text) {
    // The pieces are views into `text` and include empty ones: text that begins with two line
    // feeds gives an empty first piece.
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0, pos = 0;
    while (pos < text.size()) {
        if (text[pos] != '\n') {
            ++pos;
            continue;
        }
        // Extend over white space; the separator ends at the last line feed in that run.
        std::size_t scan = pos + 1, last_lf = std::string_view::npos;
        while (scan < text.size()) {
            std::size_t next = scan;
            const char32_t cp = pavo_base::decode_utf8(text, next);
            if (!pavo_base::is_space(cp)) break;
            if (cp == U'\n') last_lf = scan;
            scan = next;
        }
        // A single line feed does not separate; it stays inside the piece.
        if (last_lf == std::string_view::npos) {
            ++pos;
            continue;
        }
        pieces.push_back(text.substr(piece_start, pos - piece_start));
        piece_start = last_lf + 1;
        pos = last_lf + 1;
    }
    pieces.push_back(text.substr(piece_start));
    return pieces;
}

} // namespace

// Throws JsonDecodeError, with the position, when the text is not valid JSON.
std::string reindent_json(std::string_view text) {
    return JsonReindenter(text).run();
}

// Runs a four-state machine over the lines. row_open tells whether a quoted cell carried the row
// over from the line before; only then do row, field and state survive into the next line.
std::vector<std::vector<std::string>> read_csv_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    const auto lines = pavo_base::splitlines(text);
    std::vector<std::string> row;
    std::string field;
    enum { StartField, InField, InQuoted, QuoteInQuoted } state = StartField;
    bool row_open = false;
    for (std::string_view line : lines) {
        if (!row_open) {
            row.clear();
            field.clear();
            state = StartField;
            // A blank line between rows gives a row without cells; inside an open quoted cell this
            // test is not reached.
            if (line.empty()) {
                rows.emplace_back();
                continue;
            }
        }
        row_open = true;
        for (char c : line) {
            switch (state) {
                case StartField:
                    // A quote opens a quoted cell only as its first character.
                    if (c == '"') {
                        state = InQuoted;
                    } else if (c == ',') {
                        row.push_back(std::move(field));
                        field.clear();
                    } else {
                        field.push_back(c);
                        state = InField;
                    }
                    break;
                case InField:
                    if (c == ',') {
                        row.push_back(std::move(field));
                        field.clear();
                        state = StartField;
                    } else {
                        field.push_back(c); // stray quotes stay ordinary characters
                    }
                    break;
                case InQuoted:
                    if (c == '"') state = QuoteInQuoted;
                    else field.push_back(c);
                    break;
                // The quote just seen either ended the cell or is the first of a doubled pair:
                // "a""b",c gives the cells a"b and c. Other text after the closing quote is added
                // to the cell, so "a"b gives ab.
                case QuoteInQuoted:
                    if (c == '"') {
                        field.push_back('"');
                        state = InQuoted;
                    } else if (c == ',') {
                        row.push_back(std::move(field));
                        field.clear();
                        state = StartField;
                    } else {
                        field.push_back(c);
                        state = InField;
                    }
                    break;
            }
        }
        if (state == InQuoted) continue; // the quoted cell goes on with the next line
        // The end of the line closes the last cell even when it is empty, so "a," gives two cells.
        row.push_back(std::move(field));
        field.clear();
        rows.push_back(std::move(row));
        row.clear();
        row_open = false;
    }
    // The text ended inside a quoted cell; what was read is kept as a last row.
    if (row_open) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

DocumentRecord TextAdapter::parse(const fs::path& path, const std::string& file_id,
                                  const std::string& source_path) const {
    const std::string stored_name = path.filename().string();
    const std::string suffix = lower_suffix(stored_name);
    std::string text = read_text_file(path);

    DocumentRecord record;
    // Re-indented JSON holds no blank lines, since line feeds in strings are escaped, so
    // split_blocks below returns it as one paragraph.
    if (suffix == ".json") text = reindent_json(text);

    if (suffix == ".csv") {
        List rows;
        for (auto& cells : read_csv_rows(text)) {
            List row;
            for (auto& cell : cells) row.push_back(std::move(cell));
            rows.push_back(row);
        }
        // A CSV file is kept twice under one path: as rows for table use and as its whole text in
        // one paragraph.
        record.tables.push_back(Dict{{"path", "/csv"}, {"rows", rows}});
        record.paragraphs.push_back(Dict{{"text", text}, {"path", "/csv"}});
    } else {
        std::size_t number = 0;
        for (std::string_view piece : split_blocks(text)) {
            // Counted before blank pieces are skipped, so a path gives the piece's place in the
            // split and the numbers can have gaps.
            ++number;
            const std::string_view trimmed = pavo_base::strip(piece);
            if (trimmed.empty()) continue;
            const std::string path_text = "/paragraph[" + std::to_string(number) + "]";
            record.paragraphs.push_back(Dict{{"text", trimmed}, {"path", path_text}});
            if (suffix != ".md") continue;
            const auto lines = pavo_base::splitlines(trimmed);
            const std::string_view heading = lines.empty() ? std::string_view() : pavo_base::strip(lines.front());
            if (heading.empty() || heading.front() != '#') continue;
            // "## Setup" gives level 2 and the title "Setup".
            std::int64_t level = 0;
            while (static_cast<std::size_t>(level) < heading.size() && heading[level] == '#') ++level;
            // A heading of nothing but # and spaces gets an empty title; find_first_not_of would
            // return npos there and substr would throw.
            const std::string_view title = pavo_base::strip_chars(heading, "# ").empty()
                                               ? std::string_view()
                                               : heading.substr(heading.find_first_not_of("# "));
            record.sections.push_back(Dict{{"title", title}, {"level", level}, {"path", path_text}});
        }
    }

    const std::string now = utc_timestamp();
    record.file_id = file_id;
    record.file_name = display_name(stored_name);
    record.file_type = suffix.empty() ? std::string() : suffix.substr(1);
    record.stored_path = path.string();
    record.source_path = source_path.empty() ? record.stored_path : source_path;
    // The size of the file on disk, not of the decoded or re-indented text.
    record.size_bytes = static_cast<std::int64_t>(fs::file_size(path));
    record.parser = std::string(name);
    record.status = "parsed";
    record.metadata = Dict{{"encoding", "utf-8"}};
    // For JSON the summary is cut from the re-indented text.
    record.summary = first_code_points(text, 2000);
    record.created_at = now;
    record.updated_at = now;
    return record;
}

} // namespace pavo_documents
