#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/string_scan.h"
#include "json/writer.h"

namespace brindle::json {
namespace {

// Where a plain run ends, one byte at a time: what every faster scan must find.
const char* run_end_bytewise(const char* p, const char* end, bool& high) {
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        if (c >= 0x80) high = true;
    }
    return p;
}

// The scan goes sixteen bytes, then thirty-two, then a hundred and twenty-eight a
// step: a stopping byte, or a high one, at any offset of any of those steps (and
// past the last whole one) is found where the byte-at-a-time scan finds it.
TEST(JsonStringScan, RunEndsWhereTheByteAtATimeScanSaysAtEveryOffset) {
    const std::string stops[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f"};
    const std::string passes[] = {" ", "\x21", "\x7f", "\x80", "\xc3\xa9", "\xff", "\x5b", "\x5d"};
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 47u, 48u, 49u, 175u, 176u, 177u, 320u, 500u}) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const auto& stop : stops) {
                const std::string text = std::string(at, 'x') + stop + std::string(length - at, 'y');
                for (const auto& extra : passes) {
                    // a passed byte before the stop, or after it (where it is not passed)
                    for (std::size_t place : {at / 2, at + stop.size() + (length - at) / 2}) {
                        std::string t = text;
                        if (place + extra.size() > t.size() || (place < at + stop.size() && place + extra.size() > at))
                            continue;
                        t.replace(place, extra.size(), extra);
                        bool high = false, high_bytewise = false;
                        const char* end = t.data() + t.size();
                        const char* found = plain_run_end(t.data(), end, high);
                        const char* expected = run_end_bytewise(t.data(), end, high_bytewise);
                        ASSERT_EQ(found - t.data(), expected - t.data()) << "length " << length << " at " << at;
                        // a passed high byte is never missed, and none after the stop is counted
                        ASSERT_EQ(high, high_bytewise) << "length " << length << " at " << at << " place " << place;
                    }
                }
            }
            // no stop at all: the end, and a high byte anywhere is seen
            std::string plain = std::string(length, 'x');
            if (at < length) plain[at] = '\xc3';
            bool high = false, high_bytewise = false;
            const char* end = plain.data() + plain.size();
            ASSERT_EQ(plain_run_end(plain.data(), end, high), end) << length;
            run_end_bytewise(plain.data(), end, high_bytewise);
            ASSERT_EQ(high, high_bytewise) << "length " << length << " at " << at;
        }
    }
}

// The reader's texts with escapes and raw UTF-8 mixed: an escape first, then a
// broken or a sound sequence at each offset of an eight-byte word of ASCII, is
// refused or decoded as a whole read refuses or decodes it.
TEST(JsonStringScan, Utf8AfterAnEscapeIsCheckedAtEveryWordOffset) {
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"\xc3\xa9", true},      {"\xe4\xb8\xad", true},  {"\xf0\x9f\x98\x80", true},
        {"\xff", false},         {"\xc3", false},         {"\xc0\xaf", false},
        {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
        {"\xf0\x9f\x98", false}, {"\x80", false},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            for (std::size_t after : {0u, 7u, 8u, 9u, 40u}) {
                for (const char* lead : {"\\n", "", "\\u00e9"}) {
                    const std::string raw =
                        std::string("\"") + lead + std::string(at, 'a') + c.bytes + std::string(after, 'b') + "\"";
                    auto r = parse(raw);
                    const std::string decoded_lead = std::string(lead) == "\\n"       ? "\n"
                                                     : std::string(lead) == "\\u00e9" ? "\xc3\xa9"
                                                                                      : "";
                    if (c.valid) {
                        ASSERT_TRUE(r) << raw;
                        EXPECT_EQ(r->as_string(),
                                  decoded_lead + std::string(at, 'a') + c.bytes + std::string(after, 'b'));
                    } else {
                        ASSERT_FALSE(r) << raw;
                        EXPECT_EQ(r.error().to_string(),
                                  "invalid unicode code point at line 1 column " + std::to_string(raw.size()))
                            << raw;
                    }
                }
            }
        }
    }
}

// Escapes and control bytes at each offset of the first steps of a long text:
// decoded, or refused at the byte that stops it, as the byte-at-a-time reader did.
TEST(JsonStringScan, EscapesAndControlsAtEveryOffsetReadAsBefore) {
    struct Case {
        const char* written;
        const char* decoded;   // null: refused
        const char* message;   // the refusal, before " at line 1 column N"
        std::size_t column_at; // the column past the text before it
    } cases[] = {
        {"\\\"", "\"", nullptr, 0},
        {"\\\\", "\\", nullptr, 0},
        {"\\/", "/", nullptr, 0},
        {"\\t", "\t", nullptr, 0},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80", nullptr, 0},
        {"\\x", nullptr, "invalid escape", 3},
        {"\t", nullptr, "control character (\\u0000-\\u001F) found while parsing a string", 2},
        {"\x01", nullptr, "control character (\\u0000-\\u001F) found while parsing a string", 2},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            for (std::size_t after : {0u, 16u, 200u}) {
                const std::string raw =
                    "\"" + std::string(at, 'x') + c.written + std::string(after, 'y') + "\\n" + "\"";
                auto r = parse(raw);
                if (c.decoded) {
                    ASSERT_TRUE(r) << raw;
                    EXPECT_EQ(r->as_string(), std::string(at, 'x') + c.decoded + std::string(after, 'y') + "\n");
                } else {
                    ASSERT_FALSE(r) << raw;
                    EXPECT_EQ(r.error().to_string(),
                              std::string(c.message) + " at line 1 column " + std::to_string(at + c.column_at))
                        << raw;
                }
            }
        }
    }
}

} // namespace
} // namespace brindle::json
