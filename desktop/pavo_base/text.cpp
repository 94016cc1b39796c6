/*
 * Handles UTF-8 text by code point, and converts between numbers and text. The walks over text
 * rest on valid_sequence_length, mostly through decode_utf8: a byte that starts no valid sequence
 * counts as one code point, U+FFFD, so a walk moves on over broken input. The functions that
 * return string_view point into the caller's bytes, which must outlive the result; the others
 * build new strings. Case mapping beyond ASCII and character categories come from ICU.
 */
#include "pavo_base/text.h"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "pavo_base/errors.h"

namespace pavo_base {

// ---- UTF-8 -----------------------------------------------------------------

bool has_utf8_bom(std::string_view bytes) {
    return bytes.starts_with("\xEF\xBB\xBF");
}

namespace {
// Length of the valid sequence at `pos`, or 0 when the byte there starts none.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
    // pos must be below s.size(), because the lead byte is read before any length check.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(pos);
    const std::size_t left = s.size() - pos;
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < s.size() && b(i) >= lo && b(i) <= hi;
    };
    // C0 and C1 are left out: they could only spell an ASCII character in two bytes, an overlong
    // form.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(pos + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After E0 a second byte below A0 would be overlong, and after ED one above 9F would give
        // a surrogate.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF; // no surrogates
        return left >= 3 && cont(pos + 1, lo, hi) && cont(pos + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After F0 a second byte below 90 would spell a code point under U+10000, which needs only
        // three bytes.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        return left >= 4 && cont(pos + 1, lo, hi) && cont(pos + 2) && cont(pos + 3) ? 4 : 0;
    }
    // Reached by a stray continuation byte (80 to BF), by C0 and C1, and by F5 to FF.
    return 0;
}
} // namespace

// Empty input is valid. The scan stops at the first byte that starts no valid sequence.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t n = valid_sequence_length(bytes, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

// Reads the code point at pos, which must lie inside s, and moves pos past it. A bad byte moves
// pos by just one, so a loop over pos always ends, and a sequence cut short can yield several
// U+FFFD.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    const std::size_t n = valid_sequence_length(s, pos);
    if (n == 0) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp;
    if (n == 1) {
        cp = c;
    } else {
        // The mask keeps the lead byte's payload bits, then each continuation byte adds six. For
        // C3 A9, C3 & 1F is 3, and 3 << 6 | 29 gives E9, the letter é.
        cp = c & (0xFF >> (n + 1));
        for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    }
    pos += n;
    return cp;
}

// Picks the shortest form by range and spreads the bits six to a byte from the low end. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // No encoding exists above U+10FFFF, so U+FFFD is written instead.
        out += "\xEF\xBF\xBD";
    }
}

std::u32string to_code_points(std::string_view s) {
    std::u32string out;
    // A text never has more code points than bytes, so this one reservation is enough.
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(decode_utf8(s, pos));
    return out;
}

std::string from_code_points(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

// ---- Length and slicing --------------------------------------------------

std::size_t cp_length(std::string_view s) {
    // Must step as decode_utf8 does, one count for each bad byte, because cp_slice sets its limits
    // from this length and then walks with decode_utf8.
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
        } else {
            const std::size_t len = valid_sequence_length(s, pos);
            pos += len ? len : 1;
        }
    }
    return n;
}

// Slices by code points. A negative index counts from the end, and both limits are clamped to the
// text, so no index is out of range. For "héllo" with start -3 and no stop, the limits are 2 and 5
// and the result is "llo".
std::string_view cp_slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop) {
    const auto len = static_cast<std::int64_t>(cp_length(s));
    auto norm = [len](std::int64_t i) {
        if (i < 0) i += len;
        return std::clamp<std::int64_t>(i, 0, len);
    };
    const std::int64_t a = start ? norm(*start) : 0;
    const std::int64_t b = stop ? norm(*stop) : len;
    // An empty or reversed range gives an empty view. Past this point a < b, so the loop is
    // certain to set begin.
    if (b <= a) return s.substr(0, 0);
    std::size_t pos = 0, begin = 0;
    for (std::int64_t i = 0; i < b; ++i) {
        if (i == a) begin = pos;
        decode_utf8(s, pos);
    }
    return s.substr(begin, pos - begin);
}

// Newlines turn into spaces before the strip, so those at the ends vanish while each inner one
// leaves a space. The dots come on top of n: "abcdef" cut at 3 is "abc...", six characters long.
std::string one_line_cut(std::string_view text, std::size_t n) {
    std::string t(text);
    for (char& ch : t)
        if (ch == '\n') ch = ' ';
    const std::string_view trimmed = strip(t);
    if (cp_length(trimmed) > n) return std::string(cp_slice(trimmed, 0, static_cast<std::int64_t>(n))) + "...";
    return std::string(trimmed);
}

// ---- Case --------------------------------------------------------------------

namespace {
std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}
} // namespace

// Folding is for comparing text without regard to case and may change its length: "ß" becomes
// "ss".
std::string casefold(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    return to_utf8(u.foldCase(U_FOLD_CASE_DEFAULT));
}

namespace {
// Plain ASCII text maps byte for byte, and most text the program lower-cases is
// ASCII (log lines, keys, event names): it need not go through ICU.
bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
} // namespace

std::string lower(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result independent of the user's language settings.
    return to_utf8(u.toLower(icu::Locale::getRoot()));
}

std::string upper(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The result may be longer than the input, as "ß" becomes "SS".
    return to_utf8(u.toUpper(icu::Locale::getRoot()));
}

// ---- White space and lines --------------------------------------------------

bool is_space(char32_t cp) {
    // Settles everything up to the space here: tab to carriage return, and the separators 1C to
    // 1F, count as white space, while other control characters do not.
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view lstrip(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Decoding moves a copy, so pos stays in front of the first character that is not white
        // space.
        std::size_t next = pos;
        if (!is_space(decode_utf8(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

namespace {
// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // The answer for an ASCII character, and also for a stray byte, which then counts as a
    // character by itself. end must be above 0.
    std::size_t start = end - 1;
    // Step back over at most three continuation bytes to a lead byte whose
    // sequence ends exactly at `end`.
    for (std::size_t back = 1; back <= 3 && back <= end - 1; ++back) {
        // For C3 A9 with end at 2, the last byte is a continuation, the candidate is 0, and the
        // sequence there has length 2 = back + 1, so 0 is returned.
        const std::size_t cand = end - 1 - back;
        const auto c = static_cast<unsigned char>(s[end - back]);
        if ((c & 0xC0) != 0x80) break;
        if (valid_sequence_length(s, cand) == back + 1) return cand;
    }
    return start;
}
} // namespace

std::string_view rstrip(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = previous_start(s, end);
        std::size_t p = start;
        const char32_t cp = decode_utf8(s, p);
        // p must land on end again; otherwise the character read is not the one that closes the
        // range, and nothing more is cut.
        if (p != end || !is_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view strip(std::string_view s) {
    return rstrip(lstrip(s));
}

std::string trimmed(std::string_view s) {
    return std::string(strip(s));
}

std::string lossy_utf8(std::string_view bytes) {
    // Valid text is copied unchanged. Otherwise each bad byte becomes the three bytes of U+FFFD,
    // so the result can be longer than the input.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, decode_utf8(bytes, pos));
    return out;
}

std::string lf_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Skips the LF of a CR LF pair so that it gives one line end: "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// Drops each CR without putting a line end in its place, so "a\rb" becomes "ab", where lf_newlines
// would give two lines.
std::string without_cr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

std::string join(std::span<const std::string> parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes only between parts, so no parts give "" and a single part comes back
        // alone.
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// chars is a set of code points, not a prefix or suffix: stripping "ab" from "abba-b" leaves "-".
// An empty set strips nothing.
std::string_view strip_chars(std::string_view s, std::string_view chars) {
    const std::u32string set = to_code_points(chars);
    auto in_set = [&](char32_t cp) { return set.find(cp) != std::u32string::npos; };
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        if (!in_set(decode_utf8(s, next))) break;
        pos = next;
    }
    std::size_t end = s.size();
    // Stops at pos, so text made up entirely of set characters gives an empty view instead of end
    // running below the start.
    while (end > pos) {
        std::size_t start = previous_start(s, end);
        std::size_t p = start;
        const char32_t cp = decode_utf8(s, p);
        if (p != end || !in_set(cp)) break;
        end = start;
    }
    return s.substr(pos, end - pos);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    // word is the start of the open word, npos between words. Runs of white space therefore give
    // no empty pieces: " a  b" splits into "a" and "b".
    std::size_t pos = 0, word = std::string_view::npos;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(s, pos);
        if (is_space(cp)) {
            if (word != std::string_view::npos) out.push_back(s.substr(word, start - word));
            word = std::string_view::npos;
        } else if (word == std::string_view::npos) {
            word = start;
        }
    }
    // A word that runs to the end of the text has no white space after it to close it.
    if (word != std::string_view::npos) out.push_back(s.substr(word));
    return out;
}

// Splits at Unicode line ends as well as \n, \r and \r\n. A break at the very end opens no further
// line: "a\n" gives just "a", while "a\n\n" gives "a" and "".
std::vector<std::string_view> splitlines(std::string_view s, bool keepends) {
    std::vector<std::string_view> out;
    std::size_t line = 0, pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(s, pos);
        bool brk = false;
        switch (cp) {
            case U'\n':
            case U'\v':
            case U'\f':
            case 0x1C:
            case 0x1D:
            case 0x1E:
            case 0x85:
            case 0x2028:
            case 0x2029: brk = true; break;
            case U'\r':
                brk = true;
                // Takes CR LF as one break; otherwise the LF would add an empty line.
                if (pos < s.size() && s[pos] == '\n') ++pos;
                break;
            default: break;
        }
        if (brk) {
            // start lies before the break and pos after it, so this choice alone decides whether
            // the line end is kept.
            out.push_back(s.substr(line, (keepends ? pos : start) - line));
            line = pos;
        }
    }
    if (line < s.size()) out.push_back(s.substr(line));
    return out;
}

bool is_printable(char32_t cp) {
    // The plain space is the one separator that counts as printable. Others, such as the no-break
    // space U+00A0, fall under U_SPACE_SEPARATOR below.
    if (cp == U' ') return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return false;
        default: return true;
    }
}

// ---- Numbers -------------------------------------------------------------------

std::string float_repr(double d) {
    // Non-finite values leave early, since their text has no exponent for the steps below to take
    // apart.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci is "[-]d[.ddd]e[+-]xx"
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is read
    // as part of the number.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    const int decpt = exp + 1; // value = 0.DIGITS x 10^decpt
    const int nd = static_cast<int>(digits.size());
    // Exponent form starts below 0.0001 and from 1e16 up. 0.0001 has exp -4 and decpt -3 and stays
    // fixed; 0.00001 has decpt -4 and becomes "1e-05".
    if (decpt <= -4 || decpt > 16) {
        out.push_back(digits[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        const int a = exp < 0 ? -exp : exp;
        // The exponent has at least two digits.
        if (a < 10) out.push_back('0');
        out += std::to_string(a);
    } else if (decpt <= 0) {
        // For 0.05 the digits are "5" and decpt is -1, so one zero goes between the point and the
        // 5.
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= nd) {
        // For 1500 the digits are "15" and decpt is 4: two zeros restore the size, and ".0" marks
        // the value as a double.
        out += digits;
        out.append(static_cast<std::size_t>(decpt - nd), '0');
        out += ".0";
    } else {
        // The point falls inside the digits: 12.5 has "125" and decpt 2.
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(decpt));
    }
    return out;
}

std::int64_t round_half_even(double x) {
    if (!std::isfinite(x)) throw ArgumentError("cannot round a non-finite number to an integer");
    // So 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(x); // the default rounding mode rounds ties to even
    // The largest 64-bit integer has no exact double; the upper bound is 2 to the power 63, itself
    // already too large, hence >=. The test must come before the cast, which is undefined outside
    // the range.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw ArgumentError("rounded number does not fit in 64 bits");
    return static_cast<std::int64_t>(r);
}

double round_half_even(double x, int ndigits) {
    // Returning x for very large ndigits also limits the buffer below.
    if (!std::isfinite(x) || ndigits > 330) return x;
    if (ndigits < 0) throw ArgumentError("ndigits must not be negative");
    // to_chars with a precision is exact: it rounds the binary value itself, ties to even.
    std::string buf(static_cast<std::size_t>(ndigits) + 340, '\0');
    // A double has at most 309 digits before the point, so 340 extra characters leave room for
    // them, the sign and the point. 0.125 to two places is a true tie and gives 0.12; 2.675 gives
    // 2.67 because the stored value lies just below it.
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, ndigits);
    double out = 0;
    std::from_chars(buf.data(), res.ptr, out);
    return out;
}

std::optional<double> whole_double(std::string_view text) {
    const std::string copy(text);
    try {
        std::size_t used = 0;
        const double d = std::stod(copy, &used);
        // The number must reach the end of the text, so "1.5x" and "1.5 " give none. stod skips
        // leading white space and counts it in used, so " 1.5" is accepted.
        if (used == copy.size()) return d;
    } catch (const std::invalid_argument&) {
        // Not a number: the answer is "none".
    } catch (const std::out_of_range&) {
        // Past the double's range: none either.
    }
    return std::nullopt;
}

std::optional<long long> whole_integer(std::string_view text) {
    const std::string copy(text);
    try {
        std::size_t used = 0;
        const long long n = std::stoll(copy, &used);
        // The same whole-text rule as in whole_double; "12.5" stops at the point and gives none.
        if (used == copy.size()) return n;
    } catch (const std::invalid_argument&) {
        // Not a number: the answer is "none".
    } catch (const std::out_of_range&) {
        // Past the type's range: none either.
    }
    return std::nullopt;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits are checked first, so stoi cannot throw. A % without two hex digits after it
        // stays as written: "a%20b" becomes "a b", while "%zz" and a final "%2" are unchanged. A
        // plus sign is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            // The loop's own step passes the third character of the escape. Decoded output is not
            // scanned again, so "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace pavo_base
