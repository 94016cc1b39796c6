// Every themed widget on one page, for looking at the layer and for gui tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ctk/ctk.h"

namespace dev_tools::widget_gallery {

// Text that must show literally wherever it is displayed.
inline const std::string kTrickyText = "[exec touch /tmp/pavo-gallery-ran] {brace} back\\slash $HOME";

struct Gallery {
    std::shared_ptr<ctk::CTk> root;
    std::shared_ptr<ctk::CTkFrame> card;    // rounded, bordered panel (left)
    std::shared_ptr<ctk::CTkButton> button; // primary button, counts clicks
    std::shared_ptr<ctk::CTkButton> disabled_button;
    std::shared_ptr<ctk::CTkButton> image_button;
    std::vector<std::shared_ptr<ctk::CTkButton>> dots; // red, green, yellow window dots
    std::shared_ptr<ctk::CTkEntry> entry;
    std::shared_ptr<ctk::CTkOptionMenu> option_menu;
    std::shared_ptr<ctk::CTkCheckBox> check_box;
    std::shared_ptr<ctk::CTkProgressBar> progress;
    std::shared_ptr<ctk::CTkLabel> tricky_label;
    std::shared_ptr<ctk::CTkTextbox> textbox;
    std::shared_ptr<ctk::CTkScrollableFrame> scroll;
    std::shared_ptr<ctk::CTkImage> image;
    int clicks = 0;
    std::string last_choice;
};

// Builds the gallery in the main window (which must not exist yet as a CTk).
std::unique_ptr<Gallery> build();

} // namespace dev_tools::widget_gallery
