/*
 * Gives the views their string helpers. White space, case and code point work is forwarded to
 * pavo_base, so those rules are changed there, while the prefix, suffix and substring tests and
 * the two line splitters work directly on bytes. No state is kept, and the strings returned own
 * their text.
 */
#include "ctk_markdown/text.h"

#include "pavo_base/text.h"

namespace ctk_markdown::text {

namespace base = pavo_base;

bool is_space(char32_t c) {
    return base::is_space(c);
}
std::u32string to_u32(std::string_view s) {
    return base::to_code_points(s);
}
std::string to_utf8(std::u32string_view s) {
    return base::from_code_points(s);
}
std::string to_utf8(char32_t c) {
    std::string out;
    base::append_utf8(out, c);
    return out;
}
std::size_t cp_len(std::string_view s) {
    return base::cp_length(s);
}

std::string strip(std::string_view s) {
    return std::string(base::strip(s));
}
std::string rstrip(std::string_view s) {
    return std::string(base::rstrip(s));
}
bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
    // The size test guards the subtraction, which would wrap round for a suffix longer than the
    // text.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view w) {
    return s.find(w) != std::string_view::npos;
}

// A final line feed leaves an empty last piece: "a\n" gives "a" and "", and an empty text gives
// one empty piece.
std::vector<std::string> split_lf(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, nl - start));
        start = nl + 1;
    }
}

std::vector<std::string> splitlines(std::string_view s) {
    // The same boundaries as pavo_base::splitlines, found by bytes: the ASCII
    // ones, NEL (C2 85) and the line and paragraph separators (E2 80 A8/A9).
    std::vector<std::string> out;
    // `line` is where the current line began and `i` the byte examined. For "a\r\nb" the break at
    // 1 has length 2, so "a" is stored and both move to 3.
    std::size_t line = 0, i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == 0x1C || c == 0x1D || c == 0x1E) len = 1;
        else if (c == '\r') len = (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
        else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0x85) len = 2;
        else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
            len = 3;
        if (!len) {
            ++i;
            continue;
        }
        out.emplace_back(s.substr(line, i - line));
        i += len;
        line = i;
    }
    // After a final line end `line` equals n and nothing is added, so "a\n" gives just "a".
    if (line < n) out.emplace_back(s.substr(line));
    return out;
}

std::string lower(std::string_view s) {
    return base::lower(s);
}
std::string upper(std::string_view s) {
    return base::upper(s);
}
std::string casefold(std::string_view s) {
    return base::casefold(s);
}

} // namespace ctk_markdown::text
