// Blocks of a long answer drawn twice or out of their place in one picture
// of the conversation's column (rows of 0xRRGGBB pixels), for an answer of
// sections each taller than the column (a heading, a paragraph, a list, a
// table and a code block with its "PYTHON ⎘ Copiar" strip, the numbers of
// the section in each): no band of text can stand twice in one picture
// closer than kMostShift. (The note that stands for the part left out of a
// very long answer brings a section's list next to another section's head:
// two same lists 296 px apart or more; a block drawn twice stood 54-122
// px from its copy.)
//   - a band of text rows that stands twice (a table's row, a table, a code
//     strip: what a move of the text left behind, or a window left in its old
//     place over the text moved below it);
//   - a code strip with the code's colour right above it: the strip stands
//     over the code it heads.
// The bench of the two views and the window tests read their pictures with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doubled_blocks {

// A band this tall, with this many rows of text in it, is a block's picture
// (a table's row is 48 px, a text line 20).
inline constexpr int kBandRows = 16;
inline constexpr int kTextRows = 6;
inline constexpr int kMostShift = 200;

inline int channel(unsigned long p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

// What is wrong with the picture (empty: nothing): where the band stands
// twice or where the strip stands over code.
inline std::optional<std::string> judge(const std::vector<unsigned long>& pixels, int width) {
    if (width <= 0 || pixels.size() < static_cast<std::size_t>(width)) return std::nullopt;
    const int height = static_cast<int>(pixels.size() / static_cast<std::size_t>(width));
    auto at = [&](int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] & 0xFFFFFF;
    };
    std::vector<std::uint64_t> hash(static_cast<std::size_t>(height));
    std::vector<bool> text(static_cast<std::size_t>(height)), plain(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint64_t h = 1469598103934665603ULL;
        int light = 0;
        bool one_colour = true;
        for (int x = 0; x < width; ++x) {
            const unsigned long p = at(x, y);
            h = (h ^ p) * 1099511628211ULL;
            light += channel(p, 0) >= 0x90 && channel(p, 8) >= 0x90 && channel(p, 16) >= 0x90;
            one_colour = one_colour && p == at(0, y);
        }
        hash[static_cast<std::size_t>(y)] = h;
        text[static_cast<std::size_t>(y)] = light >= 3;
        plain[static_cast<std::size_t>(y)] = one_colour;
    }
    // The same rows at two heights: `shift` apart, kBandRows of them in a row.
    for (int shift = 4; shift < height && shift <= kMostShift; ++shift) {
        int run = 0, texty = 0;
        for (int y = 0; y + shift < height; ++y) {
            const auto a = static_cast<std::size_t>(y), b = static_cast<std::size_t>(y + shift);
            if (hash[a] != hash[b] || plain[a]) {
                run = texty = 0;
                continue;
            }
            ++run;
            // A row of text that differs from the one above it: the rows of
            // one glyph drawn tall and flat (the bar some answers end with)
            // repeat themselves.
            texty += text[a] && (y == 0 || hash[a] != hash[a - 1]) ? 1 : 0;
            if (run >= kBandRows && texty >= kTextRows)
                return "the band at " + std::to_string(y - run + 1) + " px stands again " + std::to_string(shift) +
                       " px below";
        }
    }
    // A strip's copy button: its top edge is a light line 50-130 px long
    // (the answer's bar is longer), three rows below the strip's top, the
    // strip itself in the code's colour. Above a strip in its place is the
    // page: the code's colour there is code the strip was drawn over.
    for (int y = 10; y < height; ++y) {
        int run = 0;
        for (int x = 0; x <= width; ++x) {
            const unsigned long p = x < width ? at(x, y) : 0;
            const bool edge = channel(p, 0) >= 0xC8 && channel(p, 0) <= 0xEA && channel(p, 8) >= 0xC8 &&
                              channel(p, 8) <= 0xEA && channel(p, 16) >= 0xC8 && channel(p, 16) <= 0xEA;
            if (edge) {
                ++run;
                continue;
            }
            if (run >= 50 && run <= 130) {
                const int left = x - run - 1;
                if (left >= 0 && at(left, y - 1) == at(left, y - 3)) {
                    // The strip's colour, and how much of the rows above it has it.
                    const unsigned long strip = at(left, y - 1);
                    int same = 0;
                    for (int row = y - 9; row <= y - 5; ++row)
                        for (int col = 0; col < width; ++col) same += at(col, row) == strip;
                    if (same > 5 * width / 2)
                        return "the code strip at " + std::to_string(y - 3) + " px stands over code";
                }
            }
            run = 0;
        }
    }
    return std::nullopt;
}

} // namespace doubled_blocks
