/*
 * Converts between Value trees and JSON text. Writer walks a tree recursively and appends to one
 * string, passing the nesting level down for indentation. Reader walks the text with a single
 * position that its methods move forward; each returns false on failure, after error has stored
 * the message that document hands back. parse_json checks the byte order mark and the encoding
 * before Reader starts, while read_json_value and read_json_string go straight to it at a position
 * the caller holds.
 */
#include "pavo_base/json.h"
#include "pavo_base/json_string.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "pavo_base/text.h"

namespace pavo_base {

// ---- Writer --------------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out.push_back(kHex[(unit >> 12) & 0xF]);
    out.push_back(kHex[(unit >> 8) & 0xF]);
    out.push_back(kHex[(unit >> 4) & 0xF]);
    out.push_back(kHex[unit & 0xF]);
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out.push_back('"');
    // Bytes [run, pos) need no escape and are copied in one piece.
    std::size_t pos = 0, run = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        // DEL is plain in UTF-8 output but escaped in the ASCII-only form.
        if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x7F || (c == 0x7F && !ensure_ascii))) {
            ++pos;
            continue;
        }
        if (c >= 0x80 && !ensure_ascii) {
            std::size_t next = pos;
            const char32_t cp = decode_utf8(s, next);
            // U+FFFD can be real text or the mark of a failed decode. Real text takes three bytes,
            // so a step of one byte means a stray byte.
            if (cp != 0xFFFD || next - pos > 1) { // a valid sequence stays as it is
                pos = next;
                continue;
            }
        }
        // Copies the pending run before the replacement is written, which keeps the output in
        // order; run restarts after the replaced character.
        out.append(s.data() + run, pos - run);
        if (c < 0x80) {
            ++pos;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: append_u_escape(out, c); // control bytes; DEL only in the ASCII-only form
            }
        } else {
            const std::size_t start = pos;
            const char32_t cp = decode_utf8(s, pos);
            const bool invalid = cp == 0xFFFD && pos - start == 1;
            if (!ensure_ascii || invalid) {
                // A stray byte cannot be written as UTF-8; it becomes U+FFFD
                // (escaped in the ASCII-only form).
                if (ensure_ascii) append_u_escape(out, 0xFFFD);
                else out += "\xEF\xBF\xBD";
            } else if (cp >= 0x10000) {
                // Code points above 16 bits become a surrogate pair: U+1F600 leaves 0xF600, whose
                // upper bits give d83d and lower ten bits de00.
                const char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
        }
        run = pos;
    }
    out.append(s.data() + run, pos - run);
    out.push_back('"');
}

void write_double(std::string& out, double d) {
    // These names are not standard JSON, but Reader accepts the same three, so such values survive
    // a round trip.
    if (std::isnan(d)) out += "NaN";
    else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
    else out += float_repr(d);
}

class Writer {
public:
    // Keeps references to the output and the format, so both must outlive the Writer. With line
    // breaks the default separator has no space, which would otherwise trail at the end of each
    // line.
    Writer(std::string& out, const JsonFormat& f)
        : out_(out), f_(f), item_sep_(f.item_separator.value_or(f.indent >= 0 ? "," : ", ")) {}

    // level is the depth of the line this value starts on; containers put their items one deeper
    // and their closing bracket back at level.
    void value(const Value& v, int level) {
        switch (v.type()) {
            case Value::Type::Null: out_ += "null"; return;
            case Value::Type::Bool: out_ += v.as_bool() ? "true" : "false"; return;
            case Value::Type::Int: out_ += fmt::format("{}", v.as_int()); return;
            case Value::Type::Double: write_double(out_, v.as_double()); return;
            case Value::Type::String: write_string(out_, v.as_string(), f_.ensure_ascii); return;
            case Value::Type::List: list(*v.if_list(), level); return;
            case Value::Type::Dict: dict(*v.if_dict(), level); return;
        }
    }

private:
    void open_line(int level) {
        // A negative indent keeps everything on one line; zero still breaks lines but adds no
        // spaces.
        if (f_.indent < 0) return;
        out_ += f_.newline;
        out_.append(static_cast<std::size_t>(f_.indent) * static_cast<std::size_t>(level), ' ');
    }
    // The separator goes before each item except the first, so none is left after the last.
    void separator(bool first, int level) {
        if (!first) out_ += item_sep_;
        open_line(level);
    }

    void list(const List& l, int level) {
        // Returns before open_line, so an empty list stays "[]" even in indented output.
        if (l.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        bool first = true;
        for (const Value& item : l) {
            separator(first, level + 1);
            first = false;
            value(item, level + 1);
        }
        open_line(level);
        out_.push_back(']');
    }

    void dict(const Dict& d, int level) {
        if (d.empty()) {
            out_ += "{}";
            return;
        }
        out_.push_back('{');
        // Shared by the sorted and the stored order, so both format a member alike.
        auto member = [&](const std::string& k, const Value& v, bool first) {
            separator(first, level + 1);
            write_string(out_, k, f_.ensure_ascii);
            out_ += f_.key_separator;
            value(v, level + 1);
        };
        bool first = true;
        if (f_.sort_keys) {
            // Byte order of UTF-8 is code-point order.
            std::vector<std::pair<const std::string*, const Value*>> members;
            members.reserve(d.size());
            for (auto [k, v] : d) members.emplace_back(&k, &v);
            // Sorting pointers leaves the dictionary's own order as it was.
            std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return *a.first < *b.first; });
            for (auto& [k, v] : members) {
                member(*k, *v, first);
                first = false;
            }
        } else {
            for (auto [k, v] : d) {
                member(k, v, first);
                first = false;
            }
        }
        open_line(level);
        out_.push_back('}');
    }

    std::string& out_;
    const JsonFormat& f_;
    std::string_view item_sep_;
};

} // namespace

void append_json_string(std::string& out, std::string_view s, bool ensure_ascii) {
    write_string(out, s, ensure_ascii);
}

// A level above 0 suits text placed inside a larger document: inner lines and the closing bracket
// are indented to match. No final newline is added, whatever the format says.
void append_json(std::string& out, const Value& v, const JsonFormat& format, int level) {
    Writer(out, format).value(v, level);
}

std::string to_json(const Value& v, const JsonFormat& format) {
    std::string out;
    Writer(out, format).value(v, 0);
    // Uses the format's own newline text, and only here, once the whole document is written.
    if (format.final_newline) out += format.newline;
    return out;
}

// ---- Reader --------------------------------------------------------------------

namespace {

// A recursive-descent reader: NaN, Infinity and
// -Infinity are accepted, raw control characters inside strings are not, a
// repeated key keeps its first place and takes the last value. Messages carry
// what was expected and where ("Expecting value: line 1 column 1 (char 0)").
class Reader {
public:
    explicit Reader(std::string_view text, std::size_t pos = 0) : s_(text), pos_(pos) {}

    // One value at the position (white space before it skipped), `depth`
    // containers deep; the position moves past it.
    bool value_at(Value& out, int depth, std::size_t& pos) {
        skip_ws();
        const bool ok = value(out, depth);
        // The position is handed back on failure too, so it then shows where reading stopped.
        pos = pos_;
        return ok;
    }
    bool string_at(std::string& out, std::size_t& pos) {
        // Unlike value_at, this skips no white space: the quote must be exactly at the position,
        // or the position stays unchanged.
        const bool ok = pos_ < s_.size() && s_[pos_] == '"' && string(out);
        pos = pos_;
        return ok;
    }

    std::expected<Value, JsonError> document() {
        skip_ws();
        Value v;
        if (!value(v, 0)) return fail();
        skip_ws();
        // Only white space may follow the one value: "1 2" fails as extra data at char 2.
        if (pos_ != s_.size()) {
            error("Extra data", pos_);
            return fail();
        }
        return v;
    }

private:
    // Bounds the recursion so that deep input ends in an error, not an exhausted stack. Counting
    // from 0, 1000 nested containers are read and the next one is refused.
    static constexpr int kMaxDepth = 1000;

    std::unexpected<JsonError> fail() { return std::unexpected(JsonError{JsonError::Kind::Syntax, message_}); }

    bool error(std::string_view what, std::size_t at) {
        // Lines count from 1, columns from 1 and the offset from 0, in code points.
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i)
            if (s_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        const std::size_t column = cp_length(s_.substr(line_start, at - line_start)) + 1;
        message_ = fmt::format("{}: line {} column {} (char {})", what, line, column, cp_length(s_.substr(0, at)));
        return false;
    }

    void skip_ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    // Moves only on a full match and does not look at what follows: "nullx" yields null, and the
    // caller then trips over the x.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // The first character decides the kind of value. Containers get depth + 1, so array and object
    // pass their own depth on unchanged.
    bool value(Value& out, int depth) {
        if (pos_ >= s_.size()) return error("Expecting value", pos_);
        const char c = s_[pos_];
        switch (c) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string str;
                if (!string(str)) return false;
                out = Value(std::move(str));
                return true;
            }
            case 'n':
                if (literal("null")) return out = Value(), true;
                break;
            case 't':
                if (literal("true")) return out = Value(true), true;
                break;
            case 'f':
                if (literal("false")) return out = Value(false), true;
                break;
            case 'N':
                if (literal("NaN")) return out = Value(std::numeric_limits<double>::quiet_NaN()), true;
                break;
            case 'I':
                if (literal("Infinity")) return out = Value(std::numeric_limits<double>::infinity()), true;
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        }
        // Reached when a word only begins like a literal, such as "nul", or when the character
        // starts no value.
        return error("Expecting value", pos_);
    }

    bool number(Value& out) {
        const std::size_t start = pos_;
        if (s_[pos_] == '-') {
            ++pos_;
            if (literal("Infinity")) return out = Value(-std::numeric_limits<double>::infinity()), true;
        }
        auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        // Reported at start, so a lone "-" is pointed to itself, not the place after it.
        if (!digit()) return error("Expecting value", start);
        // A leading zero ends the whole part: "01" reads as 0 and leaves the 1 to be refused by
        // the caller.
        if (s_[pos_] == '0') ++pos_;
        else
            while (digit()) ++pos_;
        bool is_float = false;
        // The point belongs to the number only if a digit follows; "1." reads as 1 and leaves the
        // point behind.
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            is_float = true;
            ++pos_;
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // Looks ahead with a separate index, so an exponent without digits, as in "1e+", is
            // left unread.
            std::size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
                is_float = true;
                pos_ = p;
                while (digit()) ++pos_;
            }
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        if (!is_float) {
            std::int64_t i = 0;
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
            // Whole numbers stay exact up to 9223372036854775807; one more falls through to the
            // double below. "-0" becomes the integer 0.
            if (ec == std::errc() && ptr == text.data() + text.size()) return out = Value(i), true;
            // Beyond 64 bits: kept as the nearest double.
        }
        double d = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        // from_chars leaves d unmodified on a range error, so it has to be set here.
        if (ec == std::errc::result_out_of_range) {
            // A number too large reads as infinity, one too small as zero.
            const std::size_t e = text.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && text.find('-', e) != std::string_view::npos;
            const bool negative = text.front() == '-';
            d = tiny ? (negative ? -0.0 : 0.0)
                     : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        }
        out = Value(d);
        return true;
    }

    // Reads the first four characters in either letter case and ignores the rest; -1 means too few
    // or not hexadecimal, which no valid result can equal.
    static int hex4(std::string_view s) {
        if (s.size() < 4) return -1;
        int v = 0;
        for (char c : s.substr(0, 4)) {
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return -1;
        }
        return v;
    }

    // Expects the position on the opening quote and appends to out without clearing it.
    bool string(std::string& out) {
        const std::size_t start = pos_++;
        for (;;) {
            const std::size_t run = pos_;
            // Copies unescaped text in one piece. The cast matters: where char is signed, UTF-8
            // bytes would be negative and look like control characters.
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
                   static_cast<unsigned char>(s_[pos_]) >= 0x20)
                ++pos_;
            out.append(s_.substr(run, pos_ - run));
            if (pos_ >= s_.size()) return error("Unterminated string starting at", start);
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c != '\\') return error("Invalid control character at", pos_);
            // A backslash as the last byte has nothing to escape, so the string counts as
            // unterminated.
            if (pos_ + 1 >= s_.size()) return error("Unterminated string starting at", start);
            const char e = s_[pos_ + 1];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    // The position is still on the backslash, so the digits begin two further on,
                    // and the whole escape is six characters.
                    int u = hex4(s_.substr(pos_ + 2));
                    if (u < 0) return error("Invalid \\uXXXX escape", pos_ + 1);
                    pos_ += 6;
                    char32_t cp = static_cast<char32_t>(u);
                    if (u >= 0xD800 && u <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        const int lo = hex4(s_.substr(pos_ + 2));
                        // Only a low surrogate completes the pair: d83d and de00 give 0x10000 +
                        // 0xF400 + 0x200 = U+1F600. Otherwise the second escape is not consumed
                        // and the next turn reads it by itself.
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                 (static_cast<char32_t>(lo) - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    // A lone surrogate has no UTF-8 form; it reads as U+FFFD.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    append_utf8(out, cp);
                    // Skips the two-character step below, since this case has already moved the
                    // position.
                    continue;
                }
                default: return error("Invalid \\escape", pos_);
            }
            pos_ += 2;
        }
    }

    bool array(Value& out, int depth) {
        if (depth > kMaxDepth) return error("Too deeply nested", pos_);
        // Items go straight into out, so a failure partway leaves a partial list there.
        out = List();
        List& list = out.as_list();
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
        for (;;) {
            Value item;
            if (!value(item, depth)) return false;
            list.push_back(std::move(item));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
            if (pos_ >= s_.size() || s_[pos_] != ',') return error("Expecting ',' delimiter", pos_);
            ++pos_;
            // After a comma the loop demands another value, so "[1,]" fails at the bracket.
            skip_ws();
        }
    }

    bool object(Value& out, int depth) {
        if (depth > kMaxDepth) return error("Too deeply nested", pos_);
        out = Dict();
        Dict& dict = out.as_dict();
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
        for (;;) {
            // Also checked after a comma, so a trailing comma before the closing brace is refused.
            if (pos_ >= s_.size() || s_[pos_] != '"')
                return error("Expecting property name enclosed in double quotes", pos_);
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') return error("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_ws();
            Value item;
            if (!value(item, depth)) return false;
            dict.set(key, std::move(item));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
            if (pos_ >= s_.size() || s_[pos_] != ',') return error("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    // Set by error and read by fail; the position-based entry points return only true or false and
    // drop it.
    std::string message_;
};

} // namespace

// Reader works on its own copy of pos and value_at writes the new one back. depth is the nesting
// the caller has already used, so it counts towards the limit.
bool read_json_value(std::string_view text, std::size_t& pos, Value& out, int depth) {
    return Reader(text, pos).value_at(out, depth, pos);
}

bool read_json_string(std::string_view text, std::size_t& pos, std::string& out) {
    return Reader(text, pos).string_at(out, pos);
}

std::expected<Value, JsonError> parse_json(std::string_view text, const JsonParseOptions& options) {
    // The mark is itself valid UTF-8, so the encoding check would let it through; it needs its own
    // test.
    if (has_utf8_bom(text)) {
        if (!options.skip_bom)
            return std::unexpected(
                JsonError{JsonError::Kind::ByteOrderMark,
                          "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"});
        // Positions in later messages count from after the three bytes of the mark.
        text.remove_prefix(3);
    }
    // Checking the whole text first lets Reader copy string bytes without looking at their
    // encoding.
    if (!is_valid_utf8(text)) return std::unexpected(JsonError{JsonError::Kind::InvalidUtf8, "invalid UTF-8"});
    return Reader(text).document();
}

} // namespace pavo_base
