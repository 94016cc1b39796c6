// The characters of a drawn buffer, one line per row, for matching texts on
// screen in tests (the second cell of a wide character is skipped).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/terminal/buffer.h"

namespace brindle::cli::tui::testing {

inline std::string screen_text(const terminal::Buffer& b) {
    std::string out;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x)
            if (b.at(x, y).width != 0) out += b.at(x, y).symbol;
        out += "\n";
    }
    return out;
}

// The app tabs of a header row, one space apart: the lower-case words
// after the title, up to the right group (which starts with a capital).
inline std::string header_tabs(const std::string& row) {
    const std::string title = "brindle";
    const auto at = row.find(title);
    std::string tabs, word;
    std::stringstream in(at == std::string::npos ? std::string() : row.substr(at + title.size()));
    while (in >> word && word.front() >= 'a' && word.front() <= 'z') tabs += (tabs.empty() ? "" : " ") + word;
    return tabs;
}

// The columns of a captured row: one entry a column, the second column of a
// wide character empty.
inline std::vector<std::string> row_cells(const std::string& row) {
    std::vector<std::string> cells;
    for (auto& cluster : terminal::grapheme_clusters(row)) {
        const int w = terminal::text_width(cluster);
        cells.push_back(cluster);
        for (int i = 1; i < w; ++i) cells.emplace_back();
    }
    return cells;
}

inline std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

// What the boxes on screen say: for each box (its top border holding
// `title`, any box for an empty title) the cells inside its borders, row
// after row, with every blank dropped, so that a text is found however the
// box wraps it.
inline std::vector<std::string> box_texts(const std::string& screen, const std::string& title = {}) {
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(screen);
    for (std::string line; std::getline(in, line);) rows.push_back(row_cells(line));
    std::vector<std::string> out;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const auto& top = rows[y];
        for (std::size_t left = 0; left < top.size(); ++left) {
            if (top[left] != "┌") continue;
            std::size_t right = left + 1;
            std::string border;
            while (right < top.size() && top[right] != "┐") border += top[right++];
            if (right == top.size() || border.find(title) == std::string::npos) continue;
            std::string text;
            for (std::size_t r = y + 1; r < rows.size() && rows[r].size() > left && rows[r][left] != "└"; ++r)
                for (std::size_t x = left + 1; x < right && x < rows[r].size(); ++x) text += rows[r][x];
            out.push_back(without_blanks(text));
        }
    }
    return out;
}

// Whether a box on screen (titled `title` when one is given) shows `text`,
// wherever its rows break it.
inline bool box_shows(const std::string& screen, const std::string& title, std::string_view text) {
    const std::string want = without_blanks(text);
    for (const auto& box : box_texts(screen, title))
        if (box.find(want) != std::string::npos) return true;
    return false;
}

// Whether each of `texts` stands on `screen` (`shown`) or none does; a
// failure names every text that is not as it should be, then the screen.
inline ::testing::AssertionResult texts_are(const std::string& screen, std::initializer_list<std::string_view> texts,
                                            bool shown) {
    std::string wrong;
    for (auto text : texts)
        if ((screen.find(text) != std::string::npos) != shown)
            wrong += (shown ? "not shown: " : "shown: ") + std::string(text) + "\n";
    if (wrong.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << screen;
}

inline ::testing::AssertionResult shows(const std::string& screen, std::initializer_list<std::string_view> texts) {
    return texts_are(screen, texts, true);
}

inline ::testing::AssertionResult hides(const std::string& screen, std::initializer_list<std::string_view> texts) {
    return texts_are(screen, texts, false);
}

} // namespace brindle::cli::tui::testing
