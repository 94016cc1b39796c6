// JSON5 reader producing the round-trip document; the plain reader converts it.
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "json5/document.h"
#include "text/utf8.h"

namespace brindle::json5 {

std::string Error::to_string() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

using brindle::text::append_utf8;

namespace {

// Bounds the recursion of value, object and array, and with it the depth of the tree that to_json
// later walks recursively. The root is depth 0, so a value at depth 128 is still read and one at
// 129 fails.
constexpr int kMaxDepth = 128;

// Thrown by Parser::fail from any depth and caught in run, which turns the byte offset into a line
// and column. It does not leave the parser.
struct Fail {
    std::string message;
    std::size_t offset;
};

// Bytes from 0x80 up are parts of non-ASCII characters. Taking them all lets a multi-byte name be
// copied byte by byte, without decoding it.
bool ident_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool ident_part(unsigned char c) {
    return ident_start(c) || (c >= '0' && c <= '9');
}

// A UTF-16 surrogate left without its partner is no character: it reads as
// U+FFFD, so the decoded text is always valid UTF-8.
void append_code_point(std::string& out, std::uint32_t cp) {
    append_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
}

// Recursive descent over one cursor, i_. Each reader starts on the first byte of its construct and
// leaves the cursor just past the last one; value hands containers to object and array, which call
// value again one level deeper. The input is only viewed, so it must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    Result<Document> run() {
        Document doc;
        try {
            // The two outer gaps belong to the document and not to a node, so comments before and
            // after the root value are kept. A byte order mark at the start lands in before.
            doc.before = gap();
            if (eof()) fail("unexpected end of input, expected a value");
            doc.root = value(0);
            doc.after = gap();
            if (!eof()) fail("unexpected character after the value");
        } catch (const Fail& f) {
            std::size_t line = 1, col = 1;
            for (std::size_t k = 0; k < f.offset && k < s_.size(); ++k) {
                if (s_[k] == '\n') {
                    ++line;
                    col = 1;
                } else if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) {
                    ++col;
                }
            }
            return std::unexpected(Error{f.message, line, col});
        }
        return doc;
    }

private:
    [[noreturn]] void fail(std::string m) const { throw Fail{std::move(m), i_}; }
    // Uses >= and not ==, because reading an escape can move the cursor beyond the end.
    bool eof() const { return i_ >= s_.size(); }
    unsigned char peek(std::size_t k = 0) const {
        // Past the end this yields 0, which matches no bracket, quote or digit, so callers can
        // test a byte without a bounds check. The unsigned type also keeps bytes from 0x80 up
        // valid as arguments of std::isdigit and std::isxdigit.
        return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : 0;
    }
    bool starts(std::string_view t) const { return s_.substr(i_, t.size()) == t; }

    // Length of a white-space character at the cursor, 0 when none.
    std::size_t space_len() const {
        unsigned char c = peek();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
        if (starts("\xC2\xA0")) return 2;                                                         // no-break space
        if (starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xEF\xBB\xBF")) return 3; // LS, PS, BOM
        return 0;
    }

    // White space and comments, returned as written.
    std::string gap() {
        std::size_t start = i_;
        for (;;) {
            if (std::size_t n = space_len()) {
                i_ += n;
            } else if (starts("//")) {
                while (!eof() && peek() != '\n' && peek() != '\r') ++i_;
            } else if (starts("/*")) {
                std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) fail("unterminated block comment");
                i_ = end + 2;
            } else {
                break;
            }
        }
        return std::string(s_.substr(start, i_ - start));
    }

    Node value(int depth) {
        // Checked before anything is read, so the error points at the value that is one level too
        // deep.
        if (depth > kMaxDepth) fail("nesting too deep");
        Node n;
        std::size_t start = i_;
        unsigned char c = peek();
        if (c == '{') {
            object(n, depth);
        } else if (c == '[') {
            array(n, depth);
        } else if (c == '"' || c == '\'') {
            n.kind = NodeKind::String;
            n.text = string();
        } else if (starts("null")) {
            n.kind = NodeKind::Null;
            i_ += 4;
        } else if (starts("true")) {
            n.kind = NodeKind::Bool;
            i_ += 4;
        } else if (starts("false")) {
            n.kind = NodeKind::Bool;
            i_ += 5;
        } else {
            n.kind = NodeKind::Number;
            number();
        }
        if (n.kind != NodeKind::Object && n.kind != NodeKind::Array) {
            // Rejects a word or number that runs on, such as "nullx" or "12px". A string ends at
            // its quote and needs no such check.
            if (i_ < s_.size() && ident_part(peek()) && n.kind != NodeKind::String) fail("invalid value");
            // Scalars keep their exact spelling, quotes included, for writing back. Containers get
            // no raw, as their text is put together again from their children and gaps.
            n.raw = std::string(s_.substr(start, i_ - start));
        }
        // A half-open byte range: in "{a: 12}" the number has the span 4 to 6.
        n.span = Span{start, i_};
        return n;
    }

    // Only checks the syntax and moves the cursor. The value is computed later by number_value
    // from the raw text, so what is accepted here must be readable there.
    void number() {
        std::size_t start = i_;
        if (peek() == '+' || peek() == '-') ++i_;
        if (starts("Infinity")) {
            i_ += 8;
            return;
        }
        if (starts("NaN")) {
            i_ += 3;
            return;
        }
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            i_ += 2;
            std::size_t d = i_;
            while (std::isxdigit(peek())) ++i_;
            if (i_ == d) fail("invalid hexadecimal number");
            return;
        }
        // Counts digits on both sides of the point, so "5." and ".5" pass while a lone "." does
        // not.
        std::size_t digits = 0;
        if (peek() == '0' && std::isdigit(peek(1))) fail("leading zeros are not allowed");
        while (std::isdigit(peek())) ++i_, ++digits;
        if (peek() == '.') {
            ++i_;
            while (std::isdigit(peek())) ++i_, ++digits;
        }
        if (digits == 0) {
            // Goes back over a sign or point already read, so the error points at the start of the
            // bad value. Any unknown word ends up here too, since value tries a number last.
            i_ = start;
            fail("expected a value");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            std::size_t d = i_;
            while (std::isdigit(peek())) ++i_;
            if (i_ == d) fail("invalid exponent");
        }
    }

    // Reads exactly count digits, or fails on the first byte that is not one. Callers ask for 2 or
    // 4, so the result is at most 0xFFFF.
    std::uint32_t hex(std::size_t count) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < count; ++k) {
            unsigned char c = peek();
            int d = std::isdigit(c)          ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) fail("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(d);
            ++i_;
        }
        return v;
    }

    // Reads a quoted string; returns the decoded text.
    std::string string() {
        unsigned char quote = peek();
        ++i_;
        std::string out;
        for (;;) {
            if (eof()) fail("unterminated string");
            unsigned char c = peek();
            if (c == quote) {
                ++i_;
                return out;
            }
            if (c == '\n' || c == '\r') fail("line break in string");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            ++i_;
            // After a backslash at the very end this is 0, and case 0 below reports the string as
            // unterminated.
            unsigned char e = peek();
            ++i_;
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case '0':
                    if (std::isdigit(peek())) fail("octal escapes are not allowed");
                    out += '\0';
                    break;
                // Two digits give at most 0xFF, which cannot be a surrogate, so the plain append
                // is enough. The number is a code point and not a byte: \xE9 becomes U+00E9.
                case 'x': append_utf8(out, hex(2)); break;
                case 'u': {
                    std::uint32_t cp = hex(4);
                    if (cp >= 0xD800 && cp <= 0xDBFF && starts("\\u")) {
                        std::size_t save = i_;
                        i_ += 2;
                        std::uint32_t lo = hex(4);
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            i_ = save;
                        }
                    }
                    append_code_point(out, cp);
                    break;
                }
                case '\n': break; // line continuation
                case '\r':
                    // CR LF counts as one continuation. A line feed left behind would fail as a
                    // line break in the next round.
                    if (peek() == '\n') ++i_;
                    break;
                case 0: fail("unterminated string");
                default:
                    if (e >= '1' && e <= '9') fail("invalid escape");
                    // Any other character stands for itself (also multi-byte ones).
                    --i_;
                    {
                        // The lead byte tells how many bytes the character has, so all of it is
                        // taken at once. If the input ends inside it, substr shortens the copy and
                        // the cursor passes the end, which the next round reports as unterminated.
                        std::size_t len = 1;
                        unsigned char lead = peek();
                        if (lead >= 0xF0) len = 4;
                        else if (lead >= 0xE0) len = 3;
                        else if (lead >= 0xC0) len = 2;
                        // U+2028 and U+2029 after a backslash are line continuations.
                        std::string_view ch = s_.substr(i_, len);
                        if (ch != "\xE2\x80\xA8" && ch != "\xE2\x80\xA9") out.append(ch);
                        i_ += len;
                    }
            }
        }
    }

    void key(Member& m) {
        std::size_t start = i_;
        unsigned char c = peek();
        if (c == '"' || c == '\'') {
            m.style = c == '"' ? KeyStyle::DoubleQuoted : KeyStyle::SingleQuoted;
            m.key = string();
        } else if (ident_start(c) || c == '\\') {
            m.style = KeyStyle::Identifier;
            while (!eof() && (ident_part(peek()) || peek() == '\\')) {
                if (peek() == '\\') {
                    if (peek(1) != 'u') fail("invalid identifier escape");
                    i_ += 2;
                    append_code_point(m.key, hex(4));
                    continue;
                }
                m.key += static_cast<char>(peek());
                ++i_;
            }
        } else {
            fail("expected a key or `}`");
        }
        m.key_raw = std::string(s_.substr(start, i_ - start));
    }

    // Every piece between tokens goes into a gap field, so nothing from the source is dropped. A
    // member is added only once its value and the comma or brace after it have been checked.
    void object(Node& n, int depth) {
        n.kind = NodeKind::Object;
        ++i_;
        n.opening_gap = gap();
        for (;;) {
            if (peek() == '}') {
                ++i_;
                return;
            }
            if (eof()) fail("unterminated object");
            if (!n.members.empty() && !n.members.back().comma_gap) fail("expected `,` or `}`");
            Member m;
            key(m);
            m.gap_before_colon = gap();
            if (peek() != ':') fail("expected `:` after a key");
            ++i_;
            m.gap_after_colon = gap();
            if (eof()) fail("unexpected end of input, expected a value");
            m.value = value(depth + 1);
            m.gap_after_value = gap();
            if (peek() == ',') {
                ++i_;
                // That comma_gap is set at all records the comma, even when the gap is empty. In
                // "{a: 1,}" it holds an empty string, and the next round accepts the brace, which
                // allows a trailing comma.
                m.comma_gap = gap();
            } else if (peek() != '}') {
                fail("expected `,` or `}`");
            }
            n.members.push_back(std::move(m));
        }
    }

    // Works like object but without keys. An empty slot as in "[,]" fails, because value finds no
    // number at the comma.
    void array(Node& n, int depth) {
        n.kind = NodeKind::Array;
        ++i_;
        n.opening_gap = gap();
        for (;;) {
            if (peek() == ']') {
                ++i_;
                return;
            }
            if (eof()) fail("unterminated array");
            if (!n.elements.empty() && !n.elements.back().comma_gap) fail("expected `,` or `]`");
            Element e;
            e.value = value(depth + 1);
            e.gap_after_value = gap();
            if (peek() == ',') {
                ++i_;
                e.comma_gap = gap();
            } else if (peek() != ']') {
                fail("expected `,` or `]`");
            }
            n.elements.push_back(std::move(e));
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

json::Value number_value(const std::string& raw) {
    std::string_view t = raw;
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t == "Infinity") return json::Value(negative ? -INFINITY : INFINITY);
    if (t == "NaN") return json::Value(NAN);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        unsigned long long v = 0;
        auto r = std::from_chars(t.data() + 2, t.data() + t.size(), v, 16);
        if (r.ec == std::errc()) {
            if (!negative) return json::Value(v);
            if (v <= 9223372036854775808ull) return json::Value(static_cast<long long>(0 - v));
        }
        // Reached when the digits exceed 64 bits or a negative value is below the long long range.
        // t still has its 0x, which strtod understands, so 0x10000000000000000 becomes the double
        // 2^64.
        return json::Value(negative ? -std::strtod(std::string(t).c_str(), nullptr)
                                    : std::strtod(std::string(t).c_str(), nullptr));
    }
    bool is_float = t.find_first_of(".eE") != std::string_view::npos;
    if (!is_float) {
        unsigned long long v = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole text must be used up and fit: 18446744073709551615 stays an integer, while one
        // more overflows and is read as a double below.
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
            if (!negative) return json::Value(v);
            if (v <= 9223372036854775808ull) return json::Value(static_cast<long long>(0 - v));
        }
    }
    std::string text(t);
    if (!text.empty() && text[0] == '.') text.insert(text.begin(), '0');
    double d = std::strtod(text.c_str(), nullptr);
    return json::Value(negative ? -d : d);
}

} // namespace

Member* Node::find(std::string_view key) noexcept {
    for (auto& m : members)
        if (m.key == key) return &m;
    return nullptr;
}

// Keeps the data only: gaps, quote styles and number spellings are lost. Bool and Number are read
// from raw and String from the decoded text, so a changed node needs the field that belongs to its
// kind.
json::Value Node::to_json() const {
    switch (kind) {
        case NodeKind::Null: return json::Value();
        case NodeKind::Bool: return json::Value(raw == "true");
        case NodeKind::Number: return number_value(raw);
        case NodeKind::String: return json::Value(text);
        case NodeKind::Array: {
            json::Array a;
            a.reserve(elements.size());
            for (const auto& e : elements) a.push_back(e.value.to_json());
            return json::Value(std::move(a));
        }
        case NodeKind::Object: {
            json::Object o;
            for (const auto& m : members) o.insert_or_assign(m.key, m.value.to_json());
            return json::Value(std::move(o));
        }
    }
    return json::Value();
}

// The result holds its own copies of the gaps and spellings, so text need not outlive the call.
// Spans are byte offsets into that text.
Result<Document> parse_document(std::string_view text) {
    return Parser(text).run();
}

// Goes through the full document, so both entry points accept the same input and report the same
// errors and positions.
Result<json::Value> parse(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    return doc->root.to_json();
}

} // namespace brindle::json5
