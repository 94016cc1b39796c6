// PNG files made byte by byte for tests and benchmarks: a valid header and
// chunks, so that a reader takes the size they name.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

inline std::uint32_t png_crc(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

inline std::string png_be32(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    return png_be32(static_cast<std::uint32_t>(data.size())) + type + data + png_be32(png_crc(type + data));
}

// The signature and the header of an 8-bit RGB picture of w x h pixels.
inline std::string png_head(std::uint32_t w, std::uint32_t h) {
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", png_be32(w) + png_be32(h) + std::string("\x08\x02\0\0\0", 5));
}

// A PNG that names w x h pixels and is `bytes` long or a little more: its
// picture data is filler, read only by a decoder (which finds it broken).
inline std::string large_png(std::uint32_t w, std::uint32_t h, std::size_t bytes) {
    return png_head(w, h) + png_chunk("IDAT", std::string(bytes, '\x01')) + png_chunk("IEND", "");
}

} // namespace testing_support
