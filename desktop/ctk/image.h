// CTkImage: a picture shown in labels and buttons, with one variant per appearance
// mode, drawn at a given size times the widget scaling.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ctk {

// Straight (non-premultiplied) RGBA pixels, row by row.
struct Pixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    bool empty() const { return width <= 0 || height <= 0; }
    // Reads a PNG, GIF or PPM file through Tk; throws tk::Error when it cannot.
    static Pixmap load(const std::string& file);
    // A copy resampled to w x h (area averaging when shrinking, bilinear when growing).
    Pixmap resized(int w, int h) const;
};

class CTkImage {
public:
    // An empty dark image means the light one serves both modes (and vice versa).
    static std::shared_ptr<CTkImage> create(Pixmap light, Pixmap dark, int width, int height);
    ~CTkImage();

    int width() const { return width_; }
    int height() const { return height_; }
    // The Tk photo for the mode and scaling in effect (made on first use, then cached).
    std::string photo();

private:
    CTkImage() = default;
    Pixmap light_, dark_;
    int width_ = 0, height_ = 0;
    std::map<std::string, std::string> photos_; // key: mode|w|h -> Tk photo name
};

// Puts RGBA pixels into a Tk photo (creating it when `name` does not exist yet).
void put_photo(const std::string& name, const Pixmap& pixmap);

} // namespace ctk
