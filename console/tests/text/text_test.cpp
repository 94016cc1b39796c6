// The text helpers every layer shares: which bytes count as white space, and
// that only well-formed UTF-8 spaces are trimmed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/text.h"

namespace text = brindle::text;

namespace {

TEST(UnicodeTrim, TakesEveryWhiteSpaceOffBothEndsAndNothingElse) {
    struct Case {
        std::string_view in, trimmed, start, end;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\r\n\v\fa b\t", "a b", "a b\t", " \t\r\n\v\fa b"},
        // U+3000, U+00A0, U+2028, U+0085 and U+202F around text; U+200B is no space.
        {"\u3000\u00A0x\u2028\u0085\u202F", "x", "x\u2028\u0085\u202F", "\u3000\u00A0x"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        // A space's bytes without their lead, or a cut-off sequence, end the trim.
        {"\x80\x80x", "\x80\x80x", "\x80\x80x", "\x80\x80x"},
        {"x\xE3\x80", "x\xE3\x80", "x\xE3\x80", "x\xE3\x80"},
        {"\u2000\u2001\u200A", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::unicode_trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(text::unicode_trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(text::unicode_trim_end(c.in), c.end) << c.in;
        EXPECT_EQ(text::is_unicode_blank(c.in), c.trimmed.empty()) << c.in;
    }
}

TEST(UnicodeSpace, IsTheWhiteSpacePropertyOfUnicode) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(text::is_unicode_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'\0', U'a', U'\u001C', U'\u180E', U'\u200B', U'\u2060', U'\uFEFF'})
        EXPECT_FALSE(text::is_unicode_space(c)) << static_cast<unsigned>(c);
}

TEST(AsciiText, TrimLowerAndCompareTouchOnlyAscii) {
    EXPECT_EQ(text::trim("\t a \n"), "a");
    EXPECT_EQ(text::trim("\u00A0a\u00A0"), "\u00A0a\u00A0");
    EXPECT_EQ(text::trim(" x\r\n", text::kLineSpace), "x");
    EXPECT_EQ(text::ascii_lower("AbC-ÄÖ"), "abc-ÄÖ");
    EXPECT_TRUE(text::iequals_ascii("Content-Type", "content-type"));
    EXPECT_FALSE(text::iequals_ascii("Ä", "ä"));
    EXPECT_FALSE(text::iequals_ascii("abc", "abcd"));
    EXPECT_FALSE(text::iequals_ascii("a[", "A{"));
}

// The characters that reorder a row are the bidirectional embeddings,
// overrides, isolates and marks; their neighbours (the joiners an emoji
// needs, the spaces and separators) are none of them.
TEST(BidiControl, IsEveryCharacterThatReordersARowAndNoNeighbour) {
    for (char32_t c : {U'\u202A', U'\u202B', U'\u202C', U'\u202D', U'\u202E', U'\u2066', U'\u2067', U'\u2068',
                       U'\u2069', U'\u200E', U'\u200F', U'\u061C'})
        EXPECT_TRUE(text::is_bidi_control(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\u061B', U'\u061D', U'\u200B', U'\u200C', U'\u200D', U'\u2029', U'\u202F', U'\u2065',
                       U'\u206A', U'\uFE0F', U'\u05D0'})
        EXPECT_FALSE(text::is_bidi_control(c)) << static_cast<unsigned>(c);
}

} // namespace
