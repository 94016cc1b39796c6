// The diff writer's output replayed on a model of a terminal (cursor moves,
// clears, styles, autowrap and the halves of wide characters as xterm and
// tmux treat them): after every frame of long runs of changing frames the
// terminal shows exactly the frame the writer took as shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/tui/terminal/buffer.h"
#include "cli/tui/terminal/writer.h"

using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::Buffer;
using brindle::cli::tui::terminal::diff_frames;

namespace {

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::Cell, brindle::cli::tui::terminal::Color,
    brindle::cli::tui::terminal::grapheme_clusters, brindle::cli::tui::terminal::Rect,
    brindle::cli::tui::terminal::Style, brindle::cli::tui::terminal::text_width;

class Terminal {
public:
    Terminal(int w, int h) : w_(w), h_(h), cells_(static_cast<std::size_t>(w * h)) {}

    void feed(const std::string& bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            if (bytes[i] == '\x1b') {
                i = control(bytes, i);
                continue;
            }
            const auto end = std::min(bytes.find('\x1b', i), bytes.size());
            for (const auto& cluster : grapheme_clusters(bytes.substr(i, end - i))) print(cluster);
            i = end;
        }
    }

    // The cells that differ from `b`, as "x,y: shown | wanted".
    std::vector<std::string> differences(const Buffer& b) const {
        std::vector<std::string> out;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const auto& t = at(x, y);
                const auto& c = b.at(x, y);
                if (t.width != c.width || (c.width != 0 && (t.symbol != c.symbol || !(t.style == c.style))))
                    out.push_back(std::to_string(x) + "," + std::to_string(y) + ": '" + t.symbol + "' | '" + c.symbol +
                                  "'");
            }
        return out;
    }

private:
    Cell& at(int x, int y) { return cells_[static_cast<std::size_t>(y * w_ + x)]; }
    const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * w_ + x)]; }

    // Writing over any cell of a wide character blanks the rest of it.
    void break_wide(int x, int y) {
        if (x < 0 || x >= w_) return;
        int head = x;
        while (head > 0 && at(head, y).width == 0) --head;
        const int width = at(head, y).width;
        if (width <= 1 || head + width <= x) return;
        for (int k = head; k < std::min(w_, head + width); ++k) at(k, y) = Cell{" ", at(k, y).style, 1};
    }

    void print(const std::string& cluster) {
        const int width = std::max(1, text_width(cluster));
        if (wrap_pending_ || x_ + width > w_) {
            x_ = 0;
            wrap_pending_ = false;
            if (++y_ >= h_) {
                // Scrolling: the whole screen moves up a row.
                cells_.erase(cells_.begin(), cells_.begin() + w_);
                cells_.resize(static_cast<std::size_t>(w_ * h_));
                y_ = h_ - 1;
            }
        }
        for (int k = 0; k < width; ++k) break_wide(x_ + k, y_);
        at(x_, y_) = Cell{cluster, style_, static_cast<std::uint8_t>(width)};
        for (int k = 1; k < width; ++k) at(x_ + k, y_) = Cell{"", style_, 0};
        x_ += width;
        if (x_ >= w_) {
            x_ = w_ - 1;
            wrap_pending_ = true;
        }
    }

    std::size_t control(const std::string& s, std::size_t i) {
        EXPECT_LT(i + 1, s.size());
        EXPECT_EQ(s[i + 1], '[') << "only CSI sequences are sent";
        std::size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
        const std::string params = s.substr(i + 2, j - i - 2);
        const char final = j < s.size() ? s[j] : '\0';
        std::vector<int> n;
        for (std::size_t p = 0; p <= params.size();) {
            const auto e = params.find(';', p);
            const std::string piece = params.substr(p, e == std::string::npos ? std::string::npos : e - p);
            n.push_back(piece.empty() || piece[0] == '?' ? 0 : std::stoi(piece));
            if (e == std::string::npos) break;
            p = e + 1;
        }
        if (final == 'H') {
            y_ = std::clamp((n.size() > 0 && n[0] ? n[0] : 1) - 1, 0, h_ - 1);
            x_ = std::clamp((n.size() > 1 && n[1] ? n[1] : 1) - 1, 0, w_ - 1);
            wrap_pending_ = false;
        } else if (final == 'J') {
            for (auto& c : cells_) c = Cell{" ", style_, 1};
        } else if (final == 'm') {
            for (std::size_t k = 0; k < n.size(); ++k) {
                switch (n[k]) {
                    case 0: style_ = Style{}; break;
                    case 1: style_.bold = true; break;
                    case 3: style_.italic = true; break;
                    case 7: style_.reverse = true; break;
                    case 38:
                    case 48: {
                        Color& c = n[k] == 38 ? style_.fg : style_.bg;
                        if (k + 1 < n.size() && n[k + 1] == 2 && k + 4 < n.size()) {
                            c = Color::rgb(static_cast<std::uint8_t>(n[k + 2]), static_cast<std::uint8_t>(n[k + 3]),
                                           static_cast<std::uint8_t>(n[k + 4]));
                            k += 4;
                        }
                        break;
                    }
                    case 39: style_.fg = Color{}; break;
                    case 49: style_.bg = Color{}; break;
                    default: break;
                }
            }
        }
        return j + 1;
    }

    int w_, h_;
    std::vector<Cell> cells_;
    int x_ = 0, y_ = 0;
    bool wrap_pending_ = false;
    Style style_;
};

// A frame of random texts over a random earlier one: narrow and wide
// characters, composed clusters, styles, boxes that come and go.
void scribble(Buffer& b, std::mt19937& rng) {
    static const std::vector<std::string> pieces = {"a", "bc", "界", "🧩", "e\u0301", "👍🏽", "─", "│",
                                                    "┌", "┐",  "➤",  " ",    "xyz",     "中文",     "↪", "✓"};
    std::uniform_int_distribution<int> count(0, 12), px(0, b.width() - 1), py(0, b.height() - 1),
        piece(0, static_cast<int>(pieces.size()) - 1), len(1, 6), colour(0, 3), coin(0, 1), quarter(0, 3);
    for (int i = count(rng); i > 0; --i) {
        Style s;
        if (colour(rng) == 1) s.fg = Color::rgb(10, 200, 30);
        if (colour(rng) == 2) s.bg = Color::rgb(40, 40, 40);
        s.bold = quarter(rng) == 0;
        std::string text;
        for (int k = len(rng); k > 0; --k) text += pieces[static_cast<std::size_t>(piece(rng))];
        b.put(px(rng), py(rng), text, s);
    }
    // Now and then a box over the middle, as an overlay opening.
    if (quarter(rng) == 0) {
        const Rect r{b.width() / 4, b.height() / 4, b.width() / 2, b.height() / 2};
        b.fill(r, Style{});
        b.put(r.x, r.y, "┌ Unsaved Changes ─", Style{});
    }
    if (coin(rng)) b.set_cursor(px(rng), py(rng));
    else b.hide_cursor();
}

} // namespace

// Every frame's output brings the terminal to that frame, from a blank
// screen of the same size on, through thousands of changes.
TEST(DiffWriter, TheTerminalShowsEveryFrameTheWriterTookAsShown) {
    for (auto [w, h] : {std::pair{12, 4}, std::pair{31, 7}, std::pair{80, 24}}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed);
            Terminal term(w, h);
            Buffer shown, next(w, h);
            std::string out;
            for (int frame = 0; frame < 150; ++frame) {
                // Each frame starts from the last one, as most frames do, or
                // from blank, as an overlay closing does.
                if (frame % 17 == 0) next.clear();
                scribble(next, rng);
                out.clear();
                diff_frames(shown, next, out);
                term.feed(out);
                const auto diff = term.differences(next);
                ASSERT_TRUE(diff.empty()) << w << "x" << h << " seed " << seed << " frame " << frame << ": "
                                          << diff.size() << " cells differ, first " << diff.front();
                shown = next;
            }
        }
    }
}
