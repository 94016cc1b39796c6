// The terminal UI's key decoder on any bytes: fed whole, or in three pieces
// (cut where the first four input bytes say), it gives the same keys; every
// character is a Unicode scalar value, and a flush at the end uses up the input.
#include <vector>

#include "cli/tui/terminal/keys.h"
#include "fuzz.h"

namespace tui = brindle::cli::tui;

namespace {

std::vector<tui::terminal::KeyEvent> drain(tui::terminal::KeyDecoder& d, bool flush) {
    std::vector<tui::terminal::KeyEvent> out;
    // Each key takes at least one byte: more keys than bytes would be a loop.
    for (std::size_t guard = 0; guard < 1u << 20; ++guard) {
        auto key = d.next(flush);
        if (!key) break;
        out.push_back(*key);
    }
    return out;
}

std::vector<tui::terminal::KeyEvent> decode(const std::vector<std::string_view>& pieces) {
    tui::terminal::KeyDecoder d;
    std::vector<tui::terminal::KeyEvent> keys;
    for (auto p : pieces) {
        d.push(p);
        auto got = drain(d, false);
        keys.insert(keys.end(), got.begin(), got.end());
    }
    auto rest = drain(d, true);
    keys.insert(keys.end(), rest.begin(), rest.end());
    FUZZ_CHECK(!d.has_pending(), "input left after a flush");
    return keys;
}

} // namespace

FUZZ_TARGET(tui_keys) {
    const fuzz::Split s = fuzz::split_input(data);
    const auto whole = decode({s.payload});
    std::size_t total = 0;
    for (const auto& k : whole) {
        if (k.code == tui::terminal::KeyCode::Char)
            FUZZ_CHECK(k.ch <= 0x10FFFF && (k.ch < 0xD800 || k.ch > 0xDFFF), std::to_string(k.ch));
        ++total;
    }
    FUZZ_CHECK(total <= s.payload.size(), std::to_string(total));
    const auto split = decode({s.payload.substr(0, s.a), s.payload.substr(s.a, s.b - s.a), s.payload.substr(s.b)});
    FUZZ_CHECK(split == whole,
               std::to_string(split.size()) + " keys split, " + std::to_string(whole.size()) + " whole");
}
