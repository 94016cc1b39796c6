/*
 * Encodes a text as a QR matrix with libqrencode and paints it into a Tk photo image.
 * make_qr_photo drives the steps: qr_matrix builds the padded grid, qr_layout picks module size
 * and margin, and Tk calls fill the rectangles. A standard exception on the way is logged and
 * becomes an empty result.
 */
#include "pavo_app/account/qr.h"

#include <qrencode.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "pavo_app/account/palette.h"
#include "pavo_ui/palette.h"
#include "tk/tk.h"

namespace pavo_app::account {

QrMatrix qr_matrix(const std::string& text) {
    QrMatrix matrix;
    // The encoder's work grows with the text even when no version can hold it.
    if (text.empty() || text.size() > kQrMaxBytes) return matrix;
    // Version 0 lets the encoder pick the smallest version; 8-bit mode keeps
    // any text byte for byte.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    // The encoder returns null on failure; the matrix then still has modules 0, which
    // make_qr_photo takes as no code.
    if (!code || code->width <= 0) return matrix;
    const int inner = code->width;
    matrix.modules = inner + 2 * kQrQuietZone;
    matrix.dark.assign(static_cast<std::size_t>(matrix.modules) * static_cast<std::size_t>(matrix.modules), false);
    // The encoder gives one byte per module with the colour in the lowest bit, so the other bits
    // are masked off. Inner module (0, 0) lands at (3, 3), past the quiet zone.
    for (int r = 0; r < inner; ++r)
        for (int c = 0; c < inner; ++c)
            if ((code->data[r * inner + c] & 1) != 0)
                matrix.dark[static_cast<std::size_t>((r + kQrQuietZone) * matrix.modules + c + kQrQuietZone)] = true;
    return matrix;
}

QrLayout qr_layout(int modules, int size) {
    QrLayout layout;
    // For 31 modules in 232 pixels the scale is 7 and the offset (232 - 217) / 2 = 7. modules must
    // not be 0 here; make_qr_photo returns before that.
    layout.scale = std::max(1, size / modules);
    layout.offset = std::max(0, (size - modules * layout.scale) / 2);
    return layout;
}

std::optional<std::string> make_qr_photo(const std::string& value, int size) {
    if (value.empty()) return std::nullopt;
    std::string image;
    try {
        const QrMatrix matrix = qr_matrix(value);
        if (matrix.modules <= 0) return std::nullopt;
        const QrLayout layout = qr_layout(matrix.modules, size);
        image = tk::call({"image", "create", "photo", "-width", size, "-height", size}).str();
        tk::call({image, "put", pavo_ui::palette::WHITE, "-to", 0, 0, size, size});
        for (int row = 0; row < matrix.modules; ++row) {
            const int y0 = layout.offset + row * layout.scale;
            int run_start = -1;
            // Goes one column past the end; that column counts as light, so a run still open there
            // is closed and drawn.
            for (int column = 0; column <= matrix.modules; ++column) {
                const bool dark = column < matrix.modules && matrix.at(row, column);
                if (dark && run_start < 0) run_start = column;
                else if (!dark && run_start >= 0) {
                    tk::call({image, "put", C(QR_DARK), "-to", layout.offset + run_start * layout.scale, y0,
                              layout.offset + column * layout.scale, y0 + layout.scale});
                    run_start = -1;
                }
            }
        }
        return image;
    } catch (const std::exception& e) {
        std::printf("[pavo-recharge] native QR image creation failed: %s\n", e.what());
        std::fflush(stdout);
        // image is set once Tk has created the photo, so a failure midway deletes the half-drawn
        // one.
        if (!image.empty()) tk::try_call({"image", "delete", image});
        return std::nullopt;
    }
}

} // namespace pavo_app::account
