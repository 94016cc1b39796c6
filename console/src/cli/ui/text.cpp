#include "cli/ui/text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <random>

#include "text/text.h"

namespace brindle::cli::ui {

namespace {

// Decodes one code point at `i`; an invalid byte reads as U+FFFD.
char32_t next_codepoint(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(p, pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

void append(std::string& out, char32_t cp) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool failed = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, static_cast<UChar32>(cp), failed);
    out += failed ? std::string_view("\xEF\xBF\xBD") : std::string_view(buf, static_cast<std::size_t>(n));
}

constexpr char32_t kZwj = 0x200D;

// "ESC [" then this: eighteen decimal digits and ";" (an unknown SGR parameter
// for a terminal), drawn once per process.
const std::string& own_colour_tag() {
    static const std::string tag = [] {
        std::random_device device;
        std::uniform_int_distribution<int> digit(0, 9);
        std::string t = "9";
        for (int i = 0; i < 17; ++i) t += static_cast<char>('0' + digit(device));
        return t + ";";
    }();
    return tag;
}

struct BreakIteratorClose {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// Cleans `text`; `keep` decides about the escape sequence at `i` (ESC [ ...
// final byte) and returns its length when it is kept.
template <class Keep>
std::string clean(std::string_view text, bool line_breaks, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0x1b) {
            if (const std::size_t n = keep(text.substr(i))) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
            // A CSI sequence goes whole, its parameters with it.
            ++i;
            if (i < text.size() && text[i] == '[') {
                ++i;
                while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
                if (i < text.size()) ++i;
            }
            continue;
        }
        if (line_breaks && byte == '\n') {
            out += '\n';
            ++i;
            continue;
        }
        const char32_t cp = printable_codepoint(next_codepoint(text, i));
        if (cp != 0) append(out, cp);
    }
    return out;
}

} // namespace

char32_t printable_codepoint(char32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f') return ' ';
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || text::is_bidi_control(cp)) return 0;
    return cp;
}

std::string printable_text(std::string_view text, bool* ascii) {
    std::string out;
    out.reserve(text.size());
    bool all_ascii = true;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            const char32_t cp = printable_codepoint(byte);
            if (cp != 0) out += static_cast<char>(cp);
            continue;
        }
        const char32_t cp = printable_codepoint(next_codepoint(text, i));
        if (cp == 0) continue;
        all_ascii = false;
        append(out, cp);
    }
    if (ascii) *ascii = all_ascii;
    return out;
}

// The code points' widths added up, except what the terminal draws into the
// glyph before it: marks and selectors (width 0 already), a wide character
// joined on by a zero-width joiner, the vowel and final jamo of a Hangul
// syllable. A flag (two regional indicators) comes to 2; a skin-tone
// modifier is drawn beside its emoji by terminals that do not join it, so it
// counts.
int cluster_width(std::string_view cluster) {
    int w = 0;
    bool joined = false;
    bool first = true;
    for (std::size_t i = 0; i < cluster.size();) {
        const char32_t cp = next_codepoint(cluster, i);
        if (cp == kZwj) {
            joined = true;
            continue;
        }
        int cw = codepoint_width(cp);
        if (joined && cw == 2) cw = 0;
        if (!first && ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF))) cw = 0;
        joined = false;
        first = false;
        w += cw;
    }
    return w;
}

void visit_clusters(std::string_view text, ClusterVisitor visit, void* context) {
    bool ascii = true;
    const std::string shown = printable_text(text, &ascii);
    const std::string_view s(shown);
    if (ascii) {
        for (std::size_t i = 0; i < s.size(); ++i)
            if (!visit(context, s.substr(i, 1), 1)) return;
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> breaks(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    UText* ut = nullptr;
    if (breaks) {
        status = U_ZERO_ERROR;
        ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
        if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), ut, &status);
    }
    if (!breaks || !ut || U_FAILURE(status)) {
        // Without the break rules each code point stands alone.
        if (ut) utext_close(ut);
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t start = i;
            next_codepoint(s, i);
            const auto one = s.substr(start, i - start);
            if (!visit(context, one, cluster_width(one))) return;
        }
        return;
    }
    int32_t start = ubrk_first(breaks.get());
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; start = end, end = ubrk_next(breaks.get())) {
        const auto one = s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (!visit(context, one, cluster_width(one))) break;
    }
    // The iterator is left on an empty text: it keeps no pointer into `shown`.
    UText empty = UTEXT_INITIALIZER;
    status = U_ZERO_ERROR;
    utext_openUTF8(&empty, "", 0, &status);
    ubrk_setUText(breaks.get(), &empty, &status);
    utext_close(&empty);
    utext_close(ut);
}

std::string valid_utf8_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) append(out, next_codepoint(text, i));
    return out;
}

std::string clean_text(std::string_view text) {
    return clean(text, true, [](std::string_view) { return std::size_t{0}; });
}

std::string own_colour(std::string_view sgr) {
    return "\x1b[" + own_colour_tag() + std::string(sgr) + "m";
}

std::string clean_line(std::string_view text) {
    const std::string& tag = own_colour_tag();
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Each tagged sequence goes to the terminal as ESC [ <sgr> m; what lies
    // between them is cleaned as outside text.
    for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, from)) {
        const std::size_t end = text.find('m', at + tag.size());
        const std::string_view sgr =
            end == std::string_view::npos ? std::string_view{} : text.substr(at + tag.size(), end - at - tag.size());
        if (at < 2 || text.substr(at - 2, 2) != "\x1b[" || sgr.empty() ||
            sgr.find_first_not_of("0123456789;") != std::string_view::npos) {
            out += clean_text(text.substr(from, at + tag.size() - from));
            from = at + tag.size();
            continue;
        }
        out += clean_text(text.substr(from, at - 2 - from));
        out += "\x1b[";
        out += sgr;
        out += 'm';
        from = end + 1;
    }
    out += clean_text(text.substr(from));
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    std::size_t start = 0;
    auto measure = [&](std::string_view piece) {
        for_each_cluster(piece, [&](std::string_view, int w) {
            width += static_cast<std::size_t>(w);
            return true;
        });
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == 0x1b && i + 1 < text.size() && text[i + 1] == '[') { // a colour sequence takes no cell
            measure(text.substr(start, i - start));
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
            start = i = std::min(text.size(), i + 1);
            continue;
        }
        ++i;
    }
    measure(text.substr(start));
    return width;
}

int codepoint_width(char32_t cp) {
    auto c = static_cast<UChar32>(cp);
    if (c < 0x7f) return c < 0x20 ? 0 : 1;
    auto category = u_charType(c);
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
        category == U_CONTROL_CHAR)
        return 0;
    auto ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) ? 2 : 1;
}

} // namespace brindle::cli::ui
