/*
 * Turns bytes into Base64, digest and JSON text, and Base64 text back into bytes. The two Base64
 * encoders share one routine and differ in two symbols of the alphabet and in the padding. The
 * decoder takes the standard alphabet alone, so it refuses the two symbols that only the URL-safe
 * form has. No state is kept between calls, and failure shows in two ways: the random source
 * throws, the decoder returns nullopt.
 */
#include "pavo_ui/web_view/codec.h"

#include <algorithm>
#include <cstdint>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "pavo_base/json.h"
#include "pavo_base/small_digest.h"

namespace pavo_ui::web_view {

// The kernel's generator: no library is loaded for it at start-up.
std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t done = 0;
    // The kernel may give fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on behind what is already filled; the caller gets all n bytes or an exception.
    while (done < n) {
        ssize_t got = ::getrandom(out.data() + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("no secure random bytes");
        done += static_cast<std::size_t>(got);
    }
    return out;
}

namespace {

std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    // One or two bytes can be left over: one gives two symbols, two give three. The byte "M"
    // (0x4D) becomes the values 19 and 16, so "TQ==", or "TQ" without padding.
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

} // namespace

// The program's own digest: no crypto library is loaded for it at start-up.
std::string sha256(std::string_view bytes) {
    const auto digest = pavo_base::small_sha256(bytes);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string base64(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::optional<std::string> from_base64(std::string_view text, std::size_t max_bytes) {
    if (text.size() / 4 * 3 > max_bytes + 3 * 1024) return std::nullopt; // white space aside, far too long
    std::string out;
    out.reserve(std::min(text.size() / 4 * 3 + 3, max_bytes + 3));
    std::uint32_t acc = 0;
    int bits = 0;
    bool padded = false;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+') v = 62;
        else if (ch == '/') v = 63;
        else if (ch == '=') {
            padded = true;
            continue;
        } else if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
        else return std::nullopt;
        if (padded) return std::nullopt; // text after the padding
        // Bits already written may fall off the top of acc, since only its lowest ones are read.
        // "QQ" brings 12 bits: the first 8 are 0x41, "A", and the 4 left over are dropped.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
            // The length test at the top lets some excess through for white space, so the exact
            // limit is kept here.
            if (out.size() > max_bytes) return std::nullopt;
        }
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string sha256_hex(std::string_view bytes) {
    return pavo_base::small_sha256_hex(bytes);
}

std::string encode_bridge(const pavo_base::Value& message) {
    static constexpr pavo_base::JsonFormat format{.item_separator = ",", .key_separator = ":", .ensure_ascii = true};
    return pavo_base::to_json(message, format);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace pavo_ui::web_view
