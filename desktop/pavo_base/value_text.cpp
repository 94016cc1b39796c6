// The text forms of a value (to_str, to_repr, text_form), as Python prints them.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pavo_base/text.h"
#include "pavo_base/value.h"

namespace pavo_base {

namespace {
// Builds the text of a value by appending to one string that is passed down through the nesting.
// The public functions differ in how a top-level string comes out, raw or quoted, and in whether a
// false value gives any text. Containers recurse through write_text_form, and dict keys and nested
// strings are quoted and escaped here.
void repr_string(std::string& out, std::string_view s) {
    // Single quotes unless the text has ' and no ", so the fewest escapes are needed.
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Text holding both kinds of quote stays in single quotes, and just the ' is escaped: it's "x"
    // becomes 'it\'s "x"'.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    out.push_back(quote);
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(s, pos);
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == 0xFFFD && pos - start == 1) {
            // A replacement character that consumed one byte marks a byte that did not decode, so
            // the raw byte is shown, 0xff as \xff. A real U+FFFD takes three bytes in UTF-8 and
            // goes on to the tests below.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
        } else if (!is_printable(cp)) {
            if (cp < 0x100) out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
            else if (cp < 0x10000) out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
            else out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    out.push_back(quote);
}

// `repr` matters for a string at this level alone; the other kinds come out the same either way.
void write_text_form(std::string& out, const Value& v, bool repr) {
    switch (v.type()) {
        case Value::Type::Null: out += "None"; return;
        case Value::Type::Bool: out += v.as_bool() ? "True" : "False"; return;
        case Value::Type::Int: out += fmt::format("{}", v.as_int()); return;
        case Value::Type::Double: out += float_repr(v.as_double()); return;
        case Value::Type::String:
            if (repr) repr_string(out, v.as_string());
            else out += v.as_string();
            return;
        case Value::Type::List: {
            out.push_back('[');
            bool first = true;
            for (const Value& item : *v.if_list()) {
                if (!first) out += ", ";
                first = false;
                // Items are quoted even under to_str, so "a" alone gives a, but a list holding it
                // gives ['a'].
                write_text_form(out, item, true);
            }
            out.push_back(']');
            return;
        }
        case Value::Type::Dict: {
            out.push_back('{');
            bool first = true;
            for (auto [k, item] : *v.if_dict()) {
                if (!first) out += ", ";
                first = false;
                repr_string(out, k);
                out += ": ";
                write_text_form(out, item, true);
            }
            out.push_back('}');
            return;
        }
    }
}
} // namespace

std::string to_str(const Value& v) {
    std::string out;
    write_text_form(out, v, false);
    return out;
}

std::string to_repr(const Value& v) {
    std::string out;
    write_text_form(out, v, true);
    return out;
}

std::string text_form(const Value& v) {
    // An empty string returns here too, with the same result as the truthy test below.
    if (const auto* s = v.if_string()) return *s;
    return truthy(v) ? to_str(v) : std::string();
}

std::string trimmed_text(const Value& v) {
    // Text of nothing but white space is a true value to text_form, yet ends up empty here.
    return trimmed(text_form(v));
}

} // namespace pavo_base
