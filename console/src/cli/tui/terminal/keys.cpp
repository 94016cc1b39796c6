/*
 * Turns buffered terminal bytes into key events, one for each call. The decoder looks at the first
 * bytes to choose between plain text, CSI, SS3 and Alt sequences, and the parsers report how many
 * bytes they used without touching the buffer. Only the decoder removes bytes, so an unfinished
 * sequence stays whole until more input or a flush settles it.
 */
#include "cli/tui/terminal/keys.h"

#include <charconv>
#include <vector>

namespace brindle::cli::tui::terminal {

namespace {

// Dropped means a complete sequence that stands for no key here: its bytes are still consumed, so
// they do not turn up as typed text.
enum class Parse { Done, NeedMore, Dropped };

struct Result {
    Parse state;
    // Counted from the start of the view the parser was given; the decoder adds the prefix it cut
    // off.
    std::size_t used = 0;
    KeyEvent key{};
};

std::uint8_t mods_from_param(int p) {
    // xterm: 1 + (shift 1 | alt 2 | control 4)
    if (p < 2) return 0;
    // The bits are moved one by one because Modifier gives Control and Alt the opposite values to
    // xterm. Parameter 6 is 5 = shift + control, which becomes kShift | kControl = 3. Higher bits
    // are ignored.
    int m = p - 1;
    std::uint8_t out = 0;
    if (m & 1) out |= kShift;
    if (m & 2) out |= kAlt;
    if (m & 4) out |= kControl;
    return out;
}

// The numbering skips 16 and 22, so the offset grows after each gap: 15 is F5, 17 is F6, 21 is
// F10, 23 is F11. Null tells parse_csi to drop the sequence.
KeyEvent tilde_key(int n) {
    switch (n) {
        case 1:
        case 7: return {KeyCode::Home};
        case 2: return {KeyCode::Insert};
        case 3: return {KeyCode::Delete};
        case 4:
        case 8: return {KeyCode::End};
        case 5: return {KeyCode::PageUp};
        case 6: return {KeyCode::PageDown};
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return {KeyCode::F, static_cast<char32_t>(n - 10)};
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return {KeyCode::F, static_cast<char32_t>(n - 11)};
        case 23:
        case 24: return {KeyCode::F, static_cast<char32_t>(n - 12)};
        default: return {KeyCode::Null};
    }
}

// Serves both CSI and SS3 sequences, which share these final letters.
std::optional<KeyEvent> final_key(char f) {
    switch (f) {
        case 'A': return KeyEvent{KeyCode::Up};
        case 'B': return KeyEvent{KeyCode::Down};
        case 'C': return KeyEvent{KeyCode::Right};
        case 'D': return KeyEvent{KeyCode::Left};
        case 'H': return KeyEvent{KeyCode::Home};
        case 'F': return KeyEvent{KeyCode::End};
        case 'P': return KeyEvent{KeyCode::F, 1};
        case 'Q': return KeyEvent{KeyCode::F, 2};
        case 'R': return KeyEvent{KeyCode::F, 3};
        case 'S': return KeyEvent{KeyCode::F, 4};
        case 'Z': return KeyEvent{KeyCode::BackTab, 0, kShift};
        default: return std::nullopt;
    }
}

// `s` starts after "ESC [".
Result parse_csi(std::string_view s) {
    std::size_t i = 0;
    bool sgr_mouse = false;
    if (i < s.size() && s[i] == '<') {
        sgr_mouse = true;
        ++i;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) < 0x40) ++i;
    // The scan stops at the final byte, the first one outside 0x20 to 0x3F; without it the
    // sequence is still arriving.
    if (i >= s.size()) return {Parse::NeedMore};
    const char f = s[i];
    std::vector<int> params;
    // The bound includes i so that an empty last parameter still counts, as 0. "1;5C" gives {1,
    // 5}; a bare "A" gives {0}, which has no second parameter and so no modifiers.
    for (std::size_t p = sgr_mouse ? 1 : 0; p <= i;) {
        int v = 0;
        auto [end, ec] = std::from_chars(s.data() + p, s.data() + i, v);
        params.push_back(ec == std::errc() ? v : 0);
        p = static_cast<std::size_t>(end - s.data());
        while (p < i && s[p] != ';') ++p;
        ++p;
    }
    const std::size_t used = i + 1;
    if (sgr_mouse) {
        // A press ends in 'M' and a release in 'm'. Releases and buttons other than the wheel are
        // dropped.
        if (f != 'M' || params.empty()) return {Parse::Dropped, used};
        if (params[0] == 64) return {Parse::Done, used, {KeyCode::Up}};
        if (params[0] == 65) return {Parse::Done, used, {KeyCode::Down}};
        return {Parse::Dropped, used};
    }
    const std::uint8_t mods = params.size() >= 2 ? mods_from_param(params[1]) : 0;
    if (f == '~') {
        KeyEvent k = tilde_key(params.empty() ? 0 : params[0]);
        if (k.code == KeyCode::Null) return {Parse::Dropped, used};
        k.mods = mods;
        return {Parse::Done, used, k};
    }
    if (auto k = final_key(f)) {
        // BackTab already carries Shift, which a sequence without parameters would wipe out here.
        if (k->code != KeyCode::BackTab) k->mods = mods;
        return {Parse::Done, used, *k};
    }
    return {Parse::Dropped, used};
}

// Gives 1 for a byte that cannot lead a sequence too; parse_plain tells those from ASCII by their
// high bit.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

Result parse_plain(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    switch (b) {
        case '\r':
        case '\n': return {Parse::Done, 1, {KeyCode::Enter}};
        case '\t': return {Parse::Done, 1, {KeyCode::Tab}};
        case 0x7f:
        case 0x08: return {Parse::Done, 1, {KeyCode::Backspace}}; // 0x08 is Control+H
        case 0x00: return {Parse::Done, 1, {KeyCode::Char, U' ', kControl}};
        default: break;
    }
    if (b < 0x20) {
        // 0x03 becomes 'a' + 2, Control+C. Tab, Enter and Backspace share this range and were
        // taken by the switch above.
        if (b <= 0x1a) return {Parse::Done, 1, {KeyCode::Char, static_cast<char32_t>('a' + b - 1), kControl}};
        // 0x1c to 0x1f map to the characters 0x40 higher: 0x1c is Control+\.
        return {Parse::Done, 1, {KeyCode::Char, static_cast<char32_t>(b + 0x40), kControl}};
    }
    // A byte that starts no character, a sequence broken off, an overlong form,
    // a surrogate or a value past U+10FFFF is one U+FFFD for its first byte, as
    // a text reader shows it: no key ever carries what is not a character.
    constexpr Result kReplacement{Parse::Done, 1, {KeyCode::Char, U'\uFFFD'}};
    if (b >= 0x80 && b < 0xC0) return kReplacement;
    const std::size_t n = utf8_length(b);
    if (n == 1 && b >= 0x80) return kReplacement;
    // The bytes at hand are checked before more are asked for, so a broken sequence does not wait.
    // E4 41 gives U+FFFD at once, then 'A' on its own.
    for (std::size_t k = 1; k < n && k < s.size(); ++k)
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return kReplacement;
    if (s.size() < n) return {Parse::NeedMore};
    // The mask keeps the lead byte's payload, 0x0f for three bytes: E2 82 AC builds up 0x2, 0x82,
    // 0x20AC.
    char32_t cp = n == 1 ? b : (b & (0x7f >> n));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3f);
    // Indexed by length: the least value that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return kReplacement;
    return {Parse::Done, n, {KeyCode::Char, cp}};
}

} // namespace

std::optional<KeyEvent> KeyDecoder::next(bool flush) {
    while (!pending_.empty()) {
        // A view into pending_, so it must not be read after an erase; the result holds copies.
        std::string_view s = pending_;
        Result r{Parse::NeedMore};
        if (s[0] != '\x1b') {
            r = parse_plain(s);
        } else if (s.size() == 1) {
            r = flush ? Result{Parse::Done, 1, {KeyCode::Esc}} : Result{Parse::NeedMore};
        } else if (s[1] == '[') {
            r = parse_csi(s.substr(2));
            if (r.state != Parse::NeedMore) r.used += 2;
        } else if (s[1] == 'O') {
            if (s.size() < 3) r = {Parse::NeedMore};
            else if (auto k = final_key(s[2])) r = {Parse::Done, 3, *k};
            else r = {Parse::Dropped, 3};
        } else if (s[1] == '\x1b') {
            // The first Escape is a key of its own; the second stays pending, since it may start a
            // sequence.
            r = {Parse::Done, 1, {KeyCode::Esc}};
        } else {
            r = parse_plain(s.substr(1));
            if (r.state == Parse::Done) {
                // Terminals send Alt as an Escape before the key. The modifier is added to those
                // already there, so Alt+Control+C keeps both.
                r.key.mods |= kAlt;
                r.used += 1;
            }
        }
        if (r.state == Parse::NeedMore) {
            if (!flush) return std::nullopt;
            // Nothing more is coming: the bytes so far are an Escape and text.
            if (s[0] == '\x1b') {
                // Only the Escape goes; later calls read the rest as text. A flushed "ESC [ 1"
                // gives Esc, then '[' and '1'.
                pending_.erase(0, 1);
                return KeyEvent{KeyCode::Esc};
            }
            // What remains here is a character cut short; it is discarded and yields no key.
            pending_.clear();
            return std::nullopt;
        }
        pending_.erase(0, r.used);
        if (r.state == Parse::Done) return r.key;
    }
    return std::nullopt;
}

} // namespace brindle::cli::tui::terminal
