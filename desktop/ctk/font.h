// Fonts of the themed layer: named fonts that follow the widget scaling, and the
// Tk font arguments for a widget's `font` option.
#pragma once

#include <memory>
#include <string>

#include "ctk/options.h"

namespace ctk {

class CTkFont : public std::enable_shared_from_this<CTkFont> {
public:
    // An empty family means the theme's font family; sizes are scaled like widget sizes.
    static std::shared_ptr<CTkFont> create(Font spec = {"", 0});
    ~CTkFont();

    const std::string& name() const { return name_; } // the Tk named font
    const Font& spec() const { return spec_; }
    // Re-applies the current widget scaling and theme family.
    void apply();
    static void apply_all();

private:
    CTkFont() = default;
    std::string name_;
    Font spec_;
};

// The Tk font argument for a widget's `font` option value (a Font tuple, a CTkFont,
// or nothing = the theme font), scaled by the widget scaling.
std::string tk_font(const Opt& font);
std::string tk_font(const Font& spec);

} // namespace ctk
