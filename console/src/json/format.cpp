/*
 * Turns numbers, strings and errors into text, both for JSON output and for messages. Both float
 * writers share one layout routine and differ only in where they switch to exponent form. The
 * describe functions word a value for "invalid type" messages and reuse the 64-bit writer, so a
 * number looks the same there as in the output. The append functions add to the end of the given
 * string and leave its earlier content alone.
 */
#include "json/format.h"
#include "json/string_scan.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "json/error.h"
#include "json/value.h"

namespace brindle::json {

std::string Error::to_string() const {
    if (line == 0) return message;
    std::string out = message;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
}

namespace {

// Lays out the shortest digits the way the JSON writer shows floats: plain
// decimal notation while the decimal exponent is in [-5+1, limit], else d.ddde±x.
template <class F>
void append_float(std::string& out, F v, int limit, int small_limit) {
    // Negative zero also equals 0, so the sign bit has to be asked for separately.
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same F, so a
    // float must not be widened to double before this.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    std::size_t e_pos = sci.find('e');
    std::string digits;
    digits.reserve(20);
    for (std::size_t i = 0; i < e_pos; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exp10 = 0;
    // from_chars accepts a minus but no plus, so a plus is skipped first.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    // value = 0.digits * 10^kk
    const int length = static_cast<int>(digits.size());
    // For 1234.5 the digits are 12345 and exp10 is 3, so kk is 4 and k is -1: the second form
    // below puts the point after four digits.
    const int kk = exp10 + 1;
    const int k = kk - length;
    if (negative) out += '-';
    // No digit falls behind the point: 1200.0 has digits 12 and k = 2, giving 1200 and then ".0",
    // which keeps it recognizable as a float.
    if (0 <= k && kk <= limit) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= limit) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk), std::string::npos);
    } else if (small_limit < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

} // namespace

void append_f64(std::string& out, double v) {
    // 1e15 is written as 1000000000000000.0 but 1e16 stays 1e16; 0.00001 is plain and 1e-6 is not.
    append_float(out, v, 16, -5);
}
void append_f32(std::string& out, float v) {
    // 1e12 is the last power of ten written out in full, and 0.000001 the smallest.
    append_float(out, v, 13, -6);
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (bool high = false;; ++p) {
        p = plain_run_end(p, end, high);
        if (p == end) break;
        unsigned char c = static_cast<unsigned char>(*p);
        // run marks the first byte not yet written, so plain stretches are copied whole and only
        // the bytes between them are escaped.
        out.append(run, p);
        run = p + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out.append(run, end);
    out += '"';
}

std::string describe_string(std::string_view text) {
    // Shown the way a debug print shows text: quoted, with quotes, backslashes and
    // control characters escaped.
    std::string out = "string \"";
    // Taken as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters; they are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_float(double v) {
    std::string out = "floating point `";
    // NaN and the infinities have no digits to lay out, so they are named before append_f64 is
    // reached.
    if (std::isnan(v)) out += "NaN";
    else if (std::isinf(v)) out += v < 0 ? "-inf" : "inf";
    else append_f64(out, v);
    out += '`';
    return out;
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Type::Null: return "null";
        case Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Type::UInt: return "integer `" + std::to_string(v.as_u64()) + "`";
        case Type::Int: return "integer `" + std::to_string(v.as_i64()) + "`";
        case Type::Float: return describe_float(v.as_f64());
        case Type::String: return describe_string(v.as_string());
        // Arrays and objects are named by kind only, which keeps messages short however large the
        // value is.
        case Type::Array: return "sequence";
        case Type::Object: return "map";
    }
    return "value";
}

} // namespace brindle::json
