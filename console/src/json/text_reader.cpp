/*
 * Walks JSON text with one forward cursor, p_, and either builds a Value, hands out one string,
 * number or key at a time, or checks syntax and drops what it read. The container helpers divide
 * the work: open eats and counts a bracket, next_element or read_key finds each item and leaves
 * the closing bracket uneaten, and end_seq or end_map eats it. Callers look at the next byte
 * before choosing a parser, since parse_number and skip_number read *p_ without testing for the
 * end. A failed read is not rolled back: the cursor and the nesting budget stay where the error
 * found them.
 */
#include "json/text_reader.h"

#include <limits>
#include "json/string_scan.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/format.h"
#include "text/utf8.h"

namespace brindle::json {

namespace {
inline bool is_digit(int c) noexcept {
    return c >= '0' && c <= '9';
}

// Gives -1 for a byte that is no hex digit, so callers must test for a negative result before
// shifting it in. 'f' gives 102 - 97 + 10 = 15.
inline int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict UTF-8 check (no overlongs, no surrogates, at most U+10FFFF).
bool valid_utf8(const unsigned char* s, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // ASCII between the other characters, eight bytes a step
            ++i;
            // The subtraction cannot wrap, because i never exceeds n. The mask picks the top bit
            // of all eight bytes, so byte order does not matter, and memcpy allows a read at an
            // unaligned address.
            while (n - i >= 8) {
                std::uint64_t word;
                std::memcpy(&word, s + i, 8);
                if ((word & 0x8080808080808080ull) != 0) break;
                i += 8;
            }
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The value is checked against the least that its length may carry: C0 80 decodes to 0,
        // which is below 0x80 and so overlong. F4 90 80 80 decodes to 0x110000, above the limit.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}
} // namespace

Value Number::to_value() const {
    switch (kind) {
        case U64: return Value(u);
        case I64: return Value::from_i64_raw(i);
        case F64: return Value(d);
    }
    return Value();
}

std::string Number::describe() const {
    switch (kind) {
        case U64: return "integer `" + std::to_string(u) + "`";
        case I64: return "integer `" + std::to_string(i) + "`";
        case F64: return describe_float(d);
    }
    return {};
}

Error TextReader::at(std::string message, std::size_t index) const {
    const char* stop = begin_ + index;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < stop; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    return Error{std::move(message), line, static_cast<std::size_t>(stop - line_start)};
}

// The caller has eaten the first letter. A wrong byte is consumed before the error is built, so
// "nulx" is reported at column 4, just past the x. What follows the word is not looked at: "nullx"
// succeeds here and leaves the x for the caller.
Result<void> TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (p_ == end_) return std::unexpected(error("EOF while parsing a value"));
        char c = *p_++;
        if (c != expected) return std::unexpected(error("expected ident"));
    }
    return {};
}

// First walks the text by the JSON grammar, gathering an integer in sig, and only then picks the
// kind. The caller must have seen a byte, as *p_ is read at once.
Result<Number> TextReader::parse_number() {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        ++p_;
    }
    if (p_ == end_) return std::unexpected(error("invalid number"));
    char c = *p_++;
    unsigned long long sig = 0;
    bool overflow = false;
    if (c == '0') {
        // A leading zero must stand alone, so "01" fails with the position just past the 1.
        if (p_ != end_ && is_digit(*p_)) return std::unexpected(peek_error("invalid number"));
    } else if (c >= '1' && c <= '9') {
        sig = static_cast<unsigned long long>(c - '0');
        while (p_ != end_ && is_digit(*p_)) {
            unsigned digit = static_cast<unsigned>(*p_ - '0');
            if (!overflow) {
                // Tests whether sig * 10 + digit would pass ULLONG_MAX without computing it. For
                // 18446744073709551615 the last step compares 1844674407370955161 with the same
                // number and fits; a final 6 lowers the bound by one and overflows. Later digits
                // are still consumed, so that the whole number is eaten.
                if (sig > (ULLONG_MAX - digit) / 10) overflow = true;
                else sig = sig * 10 + digit;
            }
            ++p_;
        }
    } else {
        return std::unexpected(error("invalid number"));
    }
    bool is_float = overflow;
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_ || !is_digit(*p_))
            return std::unexpected(peek_error(p_ == end_ ? "EOF while parsing a value" : "invalid number"));
        while (p_ != end_ && is_digit(*p_)) ++p_;
        is_float = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return std::unexpected(error("EOF while parsing a value"));
        if (!is_digit(*p_)) {
            ++p_;
            return std::unexpected(error("invalid number"));
        }
        while (p_ != end_ && is_digit(*p_)) ++p_;
        is_float = true;
    }
    Number n;
    if (!is_float) {
        if (!negative) {
            n.kind = Number::U64;
            // Minus zero becomes a double because an integer would lose its sign. A magnitude
            // above 2^63 does not fit long long and becomes a double too.
            n.u = sig;
        } else if (sig == 0 || sig > (1ull << 63)) {
            n.kind = Number::F64;
            n.d = -static_cast<double>(sig);
        } else {
            n.kind = Number::I64;
            // Negating in unsigned arithmetic stays defined for the edge value: sig = 2^63 wraps
            // to 2^63 and converts to the lowest long long.
            n.i = static_cast<long long>(0ull - sig);
        }
        return n;
    }
    n.kind = Number::F64;
    double d = 0;
    // The text from start to p_ includes the minus sign and has already passed the grammar check,
    // so from_chars can take all of it, whatever the locale.
    auto res = std::from_chars(start, p_, d, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports both overflow and underflow; underflow reads as zero.
        std::string_view text(start, static_cast<std::size_t>(p_ - start));
        std::size_t e = text.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        if (!tiny) return std::unexpected(error("number out of range"));
        // On a range error from_chars gives no usable value, so zero is set by hand with its sign:
        // 1e-400 yields 0.0, -1e-400 yields -0.0, and 1e400 was refused above.
        d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || std::isinf(d)) {
        return std::unexpected(error("number out of range"));
    }
    n.d = d;
    return n;
}

// Follows the same grammar as parse_number but computes nothing, so a number too large for a
// double, such as 1e400, passes here.
Result<void> TextReader::skip_number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return std::unexpected(error("invalid number"));
    char c = *p_++;
    if (c == '0') {
        if (p_ != end_ && is_digit(*p_)) return std::unexpected(peek_error("invalid number"));
    } else if (c >= '1' && c <= '9') {
        while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
        return std::unexpected(error("invalid number"));
    }
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_ || !is_digit(*p_))
            return std::unexpected(peek_error(p_ == end_ ? "EOF while parsing a value" : "invalid number"));
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return std::unexpected(error("invalid number"));
        if (!is_digit(*p_)) {
            ++p_;
            return std::unexpected(error("invalid number"));
        }
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    return {};
}

Result<void> TextReader::parse_escape(std::string& out) {
    // The backslash has been eaten.
    if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
    char c = *p_++;
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(error("invalid escape"));
    }
    auto hex4 = [this]() -> Result<std::uint32_t> {
        // With fewer than four bytes left the cursor goes to the end, so the error is placed at
        // the end of the input.
        if (end_ - p_ < 4) {
            p_ = end_;
            return std::unexpected(error("EOF while parsing a string"));
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex_value(static_cast<unsigned char>(*p_++));
            if (h < 0) return std::unexpected(error("invalid escape"));
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return v;
    };
    auto first = hex4();
    if (!first) return std::unexpected(first.error());
    std::uint32_t n1 = *first;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (n1 >= 0xD800 && n1 <= 0xDBFF) {
        // The backslash and the u are tested one by one, so that running out of input gives the
        // EOF message and any other byte the hex escape message.
        if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
        if (*p_ != '\\') {
            ++p_;
            return std::unexpected(error("unexpected end of hex escape"));
        }
        ++p_;
        if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
        if (*p_ != 'u') {
            ++p_;
            return std::unexpected(error("unexpected end of hex escape"));
        }
        ++p_;
        auto second = hex4();
        if (!second) return std::unexpected(second.error());
        std::uint32_t n2 = *second;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
        text::append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        return {};
    }
    text::append_utf8(out, n1);
    return {};
}

// A string without escapes is returned as a view into the input and nothing is copied. A backslash
// hands the run so far to parse_string_slow.
Result<std::string_view> TextReader::parse_string() {
    const char* start = p_;
    bool high = false;
    p_ = plain_run_end(p_, end_, high);
    if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
        std::string_view s(start, static_cast<std::size_t>(p_ - start));
        // The quote is eaten before the check, so an encoding error is placed past the closing
        // quote. high spares pure ASCII strings the UTF-8 check.
        ++p_;
        if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size()))
            return std::unexpected(error("invalid unicode code point"));
        return s;
    }
    if (c == '\\') return parse_string_slow(start, high);
    ++p_;
    return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
}

// Decodes into scratch_, alternating plain runs and escapes. The buffer is refilled for each
// string that has an escape, so a caller that reads on must copy the view first.
Result<std::string_view> TextReader::parse_string_slow(const char* start, bool high) {
    // `high` tells whether the run before the first escape held a byte at or above 0x80.
    scratch_.assign(start, p_);
    while (p_ != end_) {
        const char* run = p_;
        p_ = plain_run_end(p_, end_, high);
        scratch_.append(run, p_);
        if (p_ == end_) break;
        unsigned char c = static_cast<unsigned char>(*p_++);
        if (c == '"') {
            // Escapes only produce valid UTF-8; raw bytes still need the check.
            if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(scratch_.data()), scratch_.size()))
                return std::unexpected(error("invalid unicode code point"));
            return std::string_view(scratch_);
        }
        if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        auto esc = parse_escape(scratch_);
        if (!esc) return std::unexpected(esc.error());
    }
    return std::unexpected(error("EOF while parsing a string"));
}

Result<void> TextReader::skip_string() {
    bool high = false; // passed over: skipping checks what the bytes are, not their UTF-8
    while (p_ != end_) {
        p_ = plain_run_end(p_, end_, high);
        if (p_ == end_) break;
        unsigned char c = static_cast<unsigned char>(*p_++);
        if (c == '"') return {};
        if (c == '\\') {
            if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
            char e = *p_++;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': break;
                case 'u':
                    // Only the four hex digits are checked, and no code point is built from them.
                    for (int k = 0; k < 4; ++k) {
                        if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
                        if (hex_value(static_cast<unsigned char>(*p_++)) < 0)
                            return std::unexpected(error("invalid escape"));
                    }
                    break;
                default: return std::unexpected(error("invalid escape"));
            }
        } else if (c < 0x20) {
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
    }
    return std::unexpected(error("EOF while parsing a string"));
}

// first stays true until an element has been announced. With `[1,2]` the calls return '1', then
// eat the comma and return '2', then give -1 at the `]`, which end_seq has to eat. The caller must
// consume the element between calls.
Result<int> TextReader::next_element(bool& first) {
    int c = peek_ws();
    if (c == ']') return -1;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        // No comma is due before the first element, so any byte counts as its start; even a comma
        // is returned, for the value parser to refuse.
        if (first) first = false;
        else return std::unexpected(peek_error("expected `,` or `]`"));
    } else {
        return std::unexpected(peek_error("EOF while parsing a list"));
    }
    // This `]` can only follow a comma eaten just now, as a plain closing bracket returned
    // earlier.
    if (c == ']') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    return c;
}

// Works like next_element, but the byte it returns can only be the opening quote of a key, still
// uneaten.
Result<int> TextReader::next_key(bool& first) {
    int c = peek_ws();
    if (c == '}') return -1;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (first) first = false;
        else return std::unexpected(peek_error("expected `,` or `}`"));
    } else {
        return std::unexpected(peek_error("EOF while parsing an object"));
    }
    if (c == '"') return c;
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    return std::unexpected(peek_error("key must be a string"));
}

// Three outcomes share the return value: an error, nullopt at the closing brace, or the key. The
// quote is eaten here because parse_string starts after it.
Result<std::optional<std::string_view>> TextReader::read_key(bool& first) {
    auto n = next_key(first);
    if (!n) return std::unexpected(n.error());
    if (*n < 0) return std::nullopt;
    eat();
    return parse_string();
}

Result<void> TextReader::expect_colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return {};
    }
    if (c >= 0) return std::unexpected(peek_error("expected `:`"));
    return std::unexpected(peek_error("EOF while parsing an object"));
}

// Success keeps the level taken by enter, so the caller must call leave after the contents, as
// parse_value does for its own containers.
Result<void> TextReader::open(char bracket, std::string_view expected) {
    int c = peek_ws();
    if (c != static_cast<unsigned char>(bracket)) {
        if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
        return std::unexpected(invalid_type(expected));
    }
    // depth_ starts at 128 and enter fails when it reaches 0, so 127 containers may be open at
    // once and the next is refused.
    if (!enter()) return std::unexpected(peek_error("recursion limit exceeded"));
    eat();
    return {};
}

// After next_element has returned -1 the next byte is the `]`. The other branches word the error
// for a caller that stops while elements remain.
Result<void> TextReader::end_seq() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return {};
    }
    if (c == ',') {
        eat();
        int d = peek_ws();
        if (d == ']') return std::unexpected(peek_error("trailing comma"));
        return std::unexpected(peek_error("trailing characters"));
    }
    if (c >= 0) return std::unexpected(peek_error("trailing characters"));
    return std::unexpected(peek_error("EOF while parsing a list"));
}

Result<void> TextReader::end_map() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return {};
    }
    if (c == ',') return std::unexpected(peek_error("trailing comma"));
    if (c >= 0) return std::unexpected(peek_error("trailing characters"));
    return std::unexpected(peek_error("EOF while parsing an object"));
}

Result<void> TextReader::finish() {
    if (peek_ws() >= 0) return std::unexpected(peek_error("trailing characters"));
    return {};
}

// Expects whitespace to be skipped already, since it uses peek. A malformed scalar yields its own
// syntax error and not the type error: `tru` gives the EOF message. For 12 with expected "a
// string" the text is "invalid type: integer `12`, expected a string".
Error TextReader::invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case 'n': {
            eat();
            if (auto r = parse_ident("ull"); !r) return r.error();
            found = "null";
            break;
        }
        case 't': {
            eat();
            if (auto r = parse_ident("rue"); !r) return r.error();
            found = "boolean `true`";
            break;
        }
        case 'f': {
            eat();
            if (auto r = parse_ident("alse"); !r) return r.error();
            found = "boolean `false`";
            break;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            auto n = parse_number();
            if (!n) return n.error();
            found = n->describe();
            break;
        }
        case '"': {
            eat();
            auto s = parse_string();
            if (!s) return s.error();
            found = describe_string(*s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: return peek_error("expected value");
    }
    std::string msg = "invalid type: ";
    msg += found;
    msg += ", expected ";
    msg += expected;
    return error(std::move(msg));
}

Result<Value> TextReader::parse_value() {
    int c = peek_ws();
    switch (c) {
        case -1: return std::unexpected(peek_error("EOF while parsing a value"));
        case 'n': {
            eat();
            if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
            return Value();
        }
        case 't': {
            eat();
            if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
            return Value(true);
        }
        case 'f': {
            eat();
            if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
            return Value(false);
        }
        case '"': {
            eat();
            auto s = parse_string();
            if (!s) return std::unexpected(s.error());
            return Value(std::string(*s));
        }
        case '[': {
            if (!enter()) return std::unexpected(peek_error("recursion limit exceeded"));
            eat();
            Array items;
            bool first = true;
            for (;;) {
                auto n = next_element(first);
                if (!n) return std::unexpected(n.error());
                if (*n < 0) break;
                auto v = parse_value();
                if (!v) return v;
                items.push_back(std::move(*v));
            }
            leave();
            if (auto e = end_seq(); !e) return std::unexpected(e.error());
            return Value(std::move(items));
        }
        case '{': {
            if (!enter()) return std::unexpected(peek_error("recursion limit exceeded"));
            eat();
            Object members;
            bool first = true;
            for (;;) {
                auto k = read_key(first);
                if (!k) return std::unexpected(k.error());
                if (!*k) break;
                // The key must be copied before the value is read: the view may point into
                // scratch_, which a later string can overwrite.
                std::string key(**k);
                if (auto col = expect_colon(); !col) return std::unexpected(col.error());
                auto v = parse_value();
                if (!v) return v;
                // A repeated key replaces the earlier value in place: {"a":1,"b":2,"a":3} gives a
                // = 3, then b = 2.
                members.insert_or_assign(std::move(key), std::move(*v));
            }
            leave();
            if (auto e = end_map(); !e) return std::unexpected(e.error());
            return Value(std::move(members));
        }
        default:
            // Must come before the number test, as parse_number would take the minus and refuse
            // the I. The second byte is read only after the test for the end. -NaN is not matched
            // and fails as an invalid number.
            if (non_finite_words_ && (c == 'I' || c == 'N' || (c == '-' && p_ + 1 != end_ && p_[1] == 'I'))) {
                const bool negative = c == '-';
                if (negative) eat();
                const bool infinity = peek() == 'I';
                eat();
                if (auto r = parse_ident(infinity ? "nfinity" : "aN"); !r) return std::unexpected(r.error());
                if (!infinity) return Value(std::numeric_limits<double>::quiet_NaN());
                return Value(negative ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity());
            }
            if (c == '-' || is_digit(c)) {
                auto n = parse_number();
                if (!n) return std::unexpected(n.error());
                return n->to_value();
            }
            return std::unexpected(peek_error("expected value"));
    }
}

// enclosing is the bracket of the container the cursor is directly in, stack holds the brackets
// further out, and frame is the container being continued in this round. For `[1,{"a":2}]` the `{`
// pushes `[`, the `}` pops it back, and the `]` finds the stack empty and ends the walk.
Result<void> TextReader::skip_value() {
    // Iterative, so a deeply nested unknown member never hits the nesting limit.
    std::string stack;
    int enclosing = 0;
    for (;;) {
        int c = peek_ws();
        int frame = 0;
        switch (c) {
            case -1: return std::unexpected(peek_error("EOF while parsing a value"));
            case 'n':
                eat();
                if (auto r = parse_ident("ull"); !r) return r;
                break;
            case 't':
                eat();
                if (auto r = parse_ident("rue"); !r) return r;
                break;
            case 'f':
                eat();
                if (auto r = parse_ident("alse"); !r) return r;
                break;
            case '"':
                eat();
                if (auto r = skip_string(); !r) return r;
                break;
            case '[':
            case '{':
                if (enclosing) stack += static_cast<char>(enclosing);
                enclosing = 0;
                eat();
                frame = c;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    if (auto r = skip_number(); !r) return r;
                    break;
                }
                return std::unexpected(peek_error("expected value"));
        }
        // A comma is allowed only after a finished item. Just after an opening bracket it is not,
        // so `[,` falls through to the value switch and is refused there.
        bool accept_comma;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!stack.empty()) {
            frame = stack.back();
            stack.pop_back();
            accept_comma = true;
        } else {
            return {};
        }
        // Closes as many containers as end at this point, so `]]` takes two rounds. It breaks out
        // when another item is due and returns once the outermost bracket is closed.
        for (;;) {
            int d = peek_ws();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
            if (!closes) {
                if (d < 0)
                    return std::unexpected(
                        peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
                if (accept_comma)
                    return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
                break;
            }
            eat();
            if (stack.empty()) return {};
            frame = stack.back();
            stack.pop_back();
            accept_comma = true;
        }
        // Inside an object the key and its colon are passed over here, so that the top of the loop
        // starts at a value in both kinds of container.
        if (frame == '{') {
            int d = peek_ws();
            if (d == '"') eat();
            else if (d >= 0) return std::unexpected(peek_error("key must be a string"));
            else return std::unexpected(peek_error("EOF while parsing an object"));
            if (auto r = skip_string(); !r) return r;
            d = peek_ws();
            if (d == ':') eat();
            else if (d >= 0) return std::unexpected(peek_error("expected `:`"));
            else return std::unexpected(peek_error("EOF while parsing an object"));
        }
        enclosing = frame;
    }
}

} // namespace brindle::json
