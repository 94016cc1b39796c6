// The payment QR code: libqrencode's matrix (level M, the smallest version
// that holds the text) with a quiet zone of 3 modules, drawn into a Tk photo
// image with one fill per horizontal run of dark modules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pavo_app::account {

// Square matrix, quiet zone included; row-major, true = dark.
struct QrMatrix {
    int modules = 0;
    std::vector<bool> dark;
    bool at(int row, int column) const { return dark[static_cast<std::size_t>(row * modules + column)]; }
};
inline constexpr int kQrQuietZone = 3;
// The most bytes a code holds (version 40, level M, 8-bit mode).
inline constexpr std::size_t kQrMaxBytes = 2331;
// Empty (modules 0) when the text cannot be encoded; a text longer than
// kQrMaxBytes is refused before the encoder sees it.
QrMatrix qr_matrix(const std::string& text);

// Placement of the matrix in a square of `size` pixels: whole pixels per
// module, centred (an odd margin's extra pixel goes right and bottom).
struct QrLayout {
    int scale = 1;
    int offset = 0;
};
QrLayout qr_layout(int modules, int size);

// A new photo image of `size` × `size` pixels showing `value`, or nothing
// (an empty value, a text too long for any version, a Tk failure). The
// caller deletes the image when its label goes.
std::optional<std::string> make_qr_photo(const std::string& value, int size = 232);

} // namespace pavo_app::account
