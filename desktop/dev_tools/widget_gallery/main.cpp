// widget_gallery [--light] [--scale F]: shows every themed widget for a look.
#include <cstdio>
#include <cstring>
#include <string>

#include "gallery.h"
#include "tk/tk.h"

int main(int argc, char** argv) {
    std::string mode = "dark";
    double scale = 1.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--light") == 0) mode = "light";
        else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) scale = std::stod(argv[++i]);
        else {
            std::fprintf(stderr, "usage: widget_gallery [--light] [--scale F]\n");
            return 2;
        }
    }
    try {
        // Declared before the gallery and so destroyed after it, because locals go in reverse
        // order: g is released while the interpreter still exists.
        tk::Interp interp;
        // Mode and scales are set before build() creates the widgets, and widgets and window get
        // the same factor so that they grow together.
        ctk::set_appearance_mode(mode);
        ctk::set_widget_scaling(scale);
        ctk::set_window_scaling(scale);
        auto g = dev_tools::widget_gallery::build();
        g->root->mainloop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "widget_gallery: %s\n", e.what());
        return 1;
    }
    return 0;
}
