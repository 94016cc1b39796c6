#include "pavo_base/text.h"
#include "pavo_base/url_text.h"

#include <gtest/gtest.h>

namespace pb = pavo_base;
using SV = std::vector<std::string_view>;

TEST(Text, LengthAndSlicingCountCodePoints) {
    const std::string s = "a中😀b";
    EXPECT_EQ(pb::cp_length(s), 4u);
    EXPECT_EQ(pb::cp_length("a\xff"
                            "b"),
              3u); // a stray byte counts once
    EXPECT_EQ(pb::cp_slice(s, 1, 3), "中😀");
    EXPECT_EQ(pb::cp_slice(s, -2), "😀b");
    EXPECT_EQ(pb::cp_slice(s, std::nullopt, -1), "a中😀");
    EXPECT_EQ(pb::cp_slice(s, 3, 1), "");
    EXPECT_EQ(pb::cp_slice(s, -100, 100), s);
    EXPECT_EQ(pb::cp_slice("a\xff"
                           "b",
                           1, 2),
              "\xff");
}

TEST(Text, Utf8ValidityAndByteOrderMark) {
    EXPECT_TRUE(pb::is_valid_utf8("plain 中文 😀"));
    for (std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80"})
        EXPECT_FALSE(pb::is_valid_utf8(bad)) << bad.size();
    EXPECT_TRUE(pb::has_utf8_bom("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(pb::has_utf8_bom("{}"));
    // Read lossily, each byte of a broken sequence stands as U+FFFD; valid text stays as it is.
    EXPECT_EQ(pb::lossy_utf8("中文 😀"), "中文 😀");
    EXPECT_EQ(pb::lossy_utf8("a\xE4\xB8"
                             "b\x80"),
              "a\uFFFD\uFFFD"
              "b\uFFFD");
}

TEST(Text, LineEndsReadAsLineFeeds) {
    EXPECT_EQ(pb::lf_newlines("a\r\nb\rc\nd\r\r\ne\r"), "a\nb\nc\nd\n\ne\n");
    EXPECT_EQ(pb::lf_newlines(""), "");
    // Left out instead, a lone CR joins the two lines it stood between.
    EXPECT_EQ(pb::without_cr("a\r\nb\rc\nd\r\r\ne\r"), "a\nbc\nd\ne");
    EXPECT_EQ(pb::without_cr(""), "");
}

TEST(Text, CaseMappingUsesFullUnicodeRules) {
    EXPECT_EQ(pb::casefold("Straße ΣΑΣ ＡＢＣ"), "strasse σασ ａｂｃ");
    EXPECT_EQ(pb::lower("Straße ΣΑΣ"), "straße σας"); // final sigma
    EXPECT_EQ(pb::lower("İ"), "i\u0307");
    EXPECT_EQ(pb::upper("straße"), "STRASSE");
    // Plain ASCII, with the bytes around the letters left alone.
    EXPECT_EQ(pb::lower("Tokens USED @[`{~ 09Zz"), "tokens used @[`{~ 09zz");
    EXPECT_EQ(pb::upper("Tokens used @[`{~ 09Zz"), "TOKENS USED @[`{~ 09ZZ");
    EXPECT_EQ(pb::lower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Text, WhiteSpaceIsUnicodesWithTheInformationSeparators) {
    const std::string ws = " \t\n\v\f\r\x1c\x1d\x1e\x1f\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000";
    EXPECT_EQ(pb::strip(ws + "x y" + ws), "x y");
    EXPECT_EQ(pb::lstrip(ws + "x "), "x ");
    EXPECT_EQ(pb::rstrip(" x" + ws), " x");
    EXPECT_EQ(pb::strip("\u200bx\ufeff"), "\u200bx\ufeff"); // zero-width space and BOM are not white space
    EXPECT_EQ(pb::trimmed(ws + "x y" + ws), "x y");
    EXPECT_EQ(pb::strip_chars("{abc}", "{}"), "abc");
    EXPECT_EQ(pb::strip_chars("中xx中", "中"), "xx");
    EXPECT_EQ(pb::split_whitespace("  a\u3000b\t c "), (SV{"a", "b", "c"}));
}

TEST(Text, SplitlinesBreaksAtEveryLineBoundary) {
    EXPECT_EQ(pb::splitlines("a\nb\r\nc\rd\ve\ff\x1cg\u0085h\u2028i\u2029j"),
              (SV{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    EXPECT_EQ(pb::splitlines("a\n\nb\n"), (SV{"a", "", "b"}));
    EXPECT_EQ(pb::splitlines("a\r\nb", true), (SV{"a\r\n", "b"}));
    EXPECT_EQ(pb::splitlines(""), SV{});
    EXPECT_EQ(pb::splitlines("x\x1fy"), (SV{"x\x1fy"})); // unit separator is not a line break
}

// Only a text that is a number as a whole reads as one; a number past the
// type's range reads as none (not as an error the caller must catch).
TEST(Text, WholeNumbersReadOnlyWhatIsANumberThroughout) {
    EXPECT_EQ(pb::whole_double(" 2.5"), 2.5);
    EXPECT_EQ(pb::whole_double("1e3"), 1000.0);
    EXPECT_EQ(pb::whole_double("2.5x"), std::nullopt);
    EXPECT_EQ(pb::whole_double(""), std::nullopt);
    EXPECT_EQ(pb::whole_double("1e999"), std::nullopt);
    EXPECT_EQ(pb::whole_integer("-42"), -42);
    EXPECT_EQ(pb::whole_integer("4.2"), std::nullopt);
    EXPECT_EQ(pb::whole_integer("abc"), std::nullopt);
    EXPECT_EQ(pb::whole_integer("99999999999999999999"), std::nullopt);
}

TEST(Text, FloatReprAndRoundingHalfToEven) {
    EXPECT_EQ(pb::float_repr(2.0), "2.0");
    EXPECT_EQ(pb::float_repr(1e22), "1e+22");
    EXPECT_EQ(pb::float_repr(-1.25e-7), "-1.25e-07");
    EXPECT_EQ(pb::round_half_even(0.5), 0);
    EXPECT_EQ(pb::round_half_even(1.5), 2);
    EXPECT_EQ(pb::round_half_even(2.5), 2);
    EXPECT_EQ(pb::round_half_even(-2.5), -2);
    EXPECT_EQ(pb::round_half_even(2.675, 2), 2.67); // binary value lies below the tie
    EXPECT_EQ(pb::round_half_even(0.125, 2), 0.12); // exact tie goes to even
    EXPECT_EQ(pb::round_half_even(0.375, 2), 0.38);
    EXPECT_EQ(pb::float_repr(pb::round_half_even(-0.4, 0)), "-0.0");
}

TEST(Text, AnAddressSplitsIntoItsPartsAsWritten) {
    struct Case {
        std::string_view address;
        pb::AddressParts parts;
    };
    const Case cases[] = {
        {"HTTPS://User@Host.Example:8443/v1/?q=1#frag",
         {"https", true, "User@Host.Example:8443", "/v1/", "q=1", "frag"}},
        {"http://[::1]:8080", {"http", true, "[::1]:8080", "", "", ""}},
        {"https://[::1/v1", {"https", true, "[::1", "/v1", "", ""}}, // brackets are the caller's to judge
        {"//host/path", {"", true, "host", "/path", "", ""}},
        {"api.example.com:443/v1", {"api.example.com", false, "", "443/v1", "", ""}},
        {"git+ssh://h/r", {"git+ssh", true, "h", "/r", "", ""}},
        {"1http://h", {"", false, "", "1http://h", "", ""}}, // a scheme begins with a letter
        {"a#b?c", {"", false, "", "a", "", "b?c"}},
        {"a?b#c", {"", false, "", "a", "b", "c"}},
        {"mailto:x@y", {"mailto", false, "", "x@y", "", ""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const pb::AddressParts got = pb::split_address(c.address);
        EXPECT_EQ(got.scheme, c.parts.scheme) << c.address;
        EXPECT_EQ(got.has_authority, c.parts.has_authority) << c.address;
        EXPECT_EQ(got.authority, c.parts.authority) << c.address;
        EXPECT_EQ(got.path, c.parts.path) << c.address;
        EXPECT_EQ(got.query, c.parts.query) << c.address;
        EXPECT_EQ(got.fragment, c.parts.fragment) << c.address;
    }
}
