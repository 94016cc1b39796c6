// Characters of UTF-8 text as the status board's token estimates count them: every
// byte that does not continue a sequence, whatever the text's length and wherever
// its multi-byte characters fall against the counter's steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "proxy/wire/char_count.h"

using brindle::proxy::wire::utf8_char_count;

namespace {

std::uint64_t counted_a_byte_at_a_time(const std::string& text) {
    std::uint64_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(CharCountTest, CountsEveryCharacterOfTextsOfEveryLengthAndMix) {
    const std::string pieces[] = {"a", "é", "€", "😀", "\x80", "\xff", "\"", std::string(1, '\0')};
    // Lengths about each step of the counter (16, 32, 64, 128 bytes) and past the
    // point where its byte lanes are summed (63 steps of 128), each character at each offset.
    const std::size_t lengths[] = {0,   1,   15,  16,  17,  31,   32,   33,   63,   64,   65,    127,
                                   128, 129, 255, 256, 300, 4096, 8063, 8064, 8065, 8191, 16384, 40000};
    for (const std::string& piece : pieces)
        for (std::size_t length : lengths) {
            std::string text;
            while (text.size() < length) text += text.size() % 7 == 3 ? piece : std::string("x");
            EXPECT_EQ(utf8_char_count(text), counted_a_byte_at_a_time(text)) << length << " " << piece;
            // All of one kind: the lanes fill fastest.
            std::string same;
            while (same.size() < length) same += piece;
            EXPECT_EQ(utf8_char_count(same), counted_a_byte_at_a_time(same)) << length << " " << piece;
            // Off its start, so the steps fall elsewhere in the text.
            if (same.size() > 1) {
                EXPECT_EQ(utf8_char_count(std::string_view(same).substr(1)), counted_a_byte_at_a_time(same.substr(1)))
                    << length << " " << piece;
            }
        }
}

} // namespace
