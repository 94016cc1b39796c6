/*
 * Loads pictures into RGBA pixel buffers, resamples them and hands them to Tk as photos. An image
 * keeps a light and a dark source and renders a photo on demand for the current mode and scaled
 * size. Finished photos are remembered by mode and size, so a return to an earlier appearance or
 * scaling needs no new resampling.
 */
#include "ctk/image.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>

#include "ctk/theme.h"
#include "tk/tk.h"

namespace ctk {

namespace {
unsigned long long g_next = 0;
}

// Tk does the decoding through a temporary photo. The block points into that photo's own memory,
// so the pixels must be copied out before the photo is deleted.
Pixmap Pixmap::load(const std::string& file) {
    std::string name = "::pavo_ctk_load" + std::to_string(++g_next);
    tk::call({"image", "create", "photo", name, "-file", file});
    Tk_PhotoHandle photo = Tk_FindPhoto(tk::interp(), name.c_str());
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    Pixmap p;
    p.width = block.width;
    p.height = block.height;
    p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // Tk chooses the layout of the block: rows are pitch bytes apart and offset gives the
            // place of each channel, so neither may be assumed to be packed RGBA.
            const unsigned char* src = block.pixelPtr + y * block.pitch + x * block.pixelSize;
            unsigned char* dst = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
            for (int c = 0; c < 4; ++c) dst[c] = src[block.offset[c]];
        }
    }
    tk::call({"image", "delete", name});
    return p;
}

// Shrinking on either axis averages source pixels; otherwise four neighbours are blended. Target
// sizes below 1 become 1, and an empty source gives a fully transparent result.
Pixmap Pixmap::resized(int w, int h) const {
    Pixmap out;
    out.width = std::max(1, w);
    out.height = std::max(1, h);
    out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    if (empty()) return out;
    const double sx = static_cast<double>(width) / out.width, sy = static_cast<double>(height) / out.height;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            double total = 0;
            if (sx > 1 || sy > 1) {
                // Average the source area under the target pixel, weighting colour by alpha.
                int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
                // Ranges are whole pixels. Going from 100 to 40 the step is 2.5, so target 1
                // covers source 2, 3 and 4. The max keeps at least one pixel when this axis is
                // being enlarged.
                int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
                for (int yy = y0; yy < std::min(y1, height); ++yy)
                    for (int xx = x0; xx < std::min(x1, width); ++xx) {
                        const auto* p = &rgba[(static_cast<size_t>(yy) * width + xx) * 4];
                        double a = p[3] / 255.0;
                        for (int c = 0; c < 3; ++c) acc[c] += p[c] * a;
                        acc[3] += p[3];
                        total += 1;
                    }
            } else {
                // Maps pixel centres onto each other. From 2 to 4 pixels the step is 0.5: target 0
                // lands at -0.25 and is clamped to 0, target 1 lands at 0.25 and takes 75% of
                // source 0 and 25% of source 1.
                double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, width - 1.0);
                double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, height - 1.0);
                int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                double tx = fx - ix, ty = fy - iy;
                for (int k = 0; k < 4; ++k) {
                    int xx = std::min(ix + (k & 1), width - 1), yy = std::min(iy + (k >> 1), height - 1);
                    double wgt = ((k & 1) ? tx : 1 - tx) * ((k >> 1) ? ty : 1 - ty);
                    const auto* p = &rgba[(static_cast<size_t>(yy) * width + xx) * 4];
                    double a = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) acc[c] += p[c] * a * wgt;
                    acc[3] += p[3] * wgt;
                    total += wgt;
                }
            }
            auto* d = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
            // Dividing by alpha undoes the weighting. Opaque red averaged with a transparent black
            // pixel gives alpha 127.5, stored as 128, and red 127.5 / 0.5 = 255, so edges do not
            // darken.
            double alpha = total > 0 ? acc[3] / total : 0;
            for (int c = 0; c < 3; ++c)
                d[c] =
                    alpha > 0 ? static_cast<std::uint8_t>(std::clamp(acc[c] / total / (alpha / 255.0), 0.0, 255.0)) : 0;
            d[3] = static_cast<std::uint8_t>(std::lround(alpha));
        }
    }
    return out;
}

void put_photo(const std::string& name, const Pixmap& p) {
    // Asking for the width fails when no such image exists. An existing photo is written in place,
    // under the same name.
    if (!tk::try_call({"image", "width", name}))
        tk::call({"image", "create", "photo", name, "-width", p.width, "-height", p.height});
    Tcl_Interp* ip = tk::interp();
    Tk_PhotoHandle photo = Tk_FindPhoto(ip, name.c_str());
    Tk_PhotoImageBlock block;
    block.pixelPtr = const_cast<unsigned char*>(p.rgba.data());
    block.width = p.width;
    block.height = p.height;
    block.pitch = p.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    Tk_PhotoPutBlock(ip, photo, &block, 0, 0, p.width, p.height, TK_PHOTO_COMPOSITE_SET);
}

std::shared_ptr<CTkImage> CTkImage::create(Pixmap light, Pixmap dark, int width, int height) {
    std::shared_ptr<CTkImage> img(new CTkImage());
    img->light_ = std::move(light);
    img->dark_ = std::move(dark);
    img->width_ = width;
    img->height_ = height;
    return img;
}

CTkImage::~CTkImage() {
    // Tk may only be called on its own thread; elsewhere the photos are left alone.
    if (!tk::on_ui_thread()) return;
    for (auto& [k, name] : photos_) tk::try_call({"image", "delete", name});
}

// A mode without its own picture uses the other one. A 20 x 20 image at scaling 1.5 in dark mode
// has the key "d|30|30".
std::string CTkImage::photo() {
    bool dark = dark_mode();
    const Pixmap& src = dark ? (dark_.empty() ? light_ : dark_) : (light_.empty() ? dark_ : light_);
    int w = scaled(width_), h = scaled(height_);
    std::string key = std::string(dark ? "d" : "l") + "|" + std::to_string(w) + "|" + std::to_string(h);
    auto it = photos_.find(key);
    // A remembered name counts only if Tk still has the image; otherwise a new photo is rendered
    // and replaces the entry.
    if (it != photos_.end() && tk::try_call({"image", "width", it->second})) return it->second;
    std::string name = "::pavo_ctk_image" + std::to_string(++g_next);
    put_photo(name, src.resized(w, h));
    photos_[key] = name;
    return name;
}

} // namespace ctk
