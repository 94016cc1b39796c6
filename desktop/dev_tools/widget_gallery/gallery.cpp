/*
 * Builds a window of sample widgets with fixed texts, sizes and colours. build makes the root
 * grid, fills a card on the left and puts a textbox above a scrolling list on the right, with
 * make_icon drawing the pictures. Callbacks write clicks and choices into the Gallery that is
 * returned, so it must live as long as its widgets can call them. Widgets packed from the top
 * appear in the order of their pack calls, so moving a block moves its widget.
 */
#include "gallery.h"

#include <cmath>

#include "pavo_ui/palette.h"

namespace dev_tools::widget_gallery {

using pavo_ui::palette::font;

namespace {

// A small round icon with a soft edge, drawn in code so the gallery needs no files.
ctk::Pixmap make_icon(int size, int r, int g, int b) {
    // Colour is the same in every pixel and alpha alone shapes the circle. The channels are cast
    // to bytes, so r, g and b must lie in 0 to 255.
    ctk::Pixmap p;
    p.width = p.height = size;
    p.rgba.resize(static_cast<size_t>(size) * size * 4);
    // Size 32 gives centre 16 and radius 15, which leaves a margin of one pixel for the soft edge.
    double c = size / 2.0, rad = size / 2.0 - 1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The added 0.5 measures from the middle of the pixel, which keeps the circle
            // symmetric.
            double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            // Alpha falls from 1 to 0 over one pixel around the radius: with radius 15 a distance
            // of 14.5 gives 1, 15 gives 0.5, stored as 128, and 15.5 gives 0.
            double a = std::clamp(rad - d + 0.5, 0.0, 1.0);
            auto* px = &p.rgba[(static_cast<size_t>(y) * size + x) * 4];
            px[0] = static_cast<std::uint8_t>(r);
            px[1] = static_cast<std::uint8_t>(g);
            px[2] = static_cast<std::uint8_t>(b);
            px[3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    return p;
}

} // namespace

std::unique_ptr<Gallery> build() {
    auto g = std::make_unique<Gallery>();
    // The callbacks capture this plain pointer because `g` is a local that is gone after the
    // return, while the Gallery it owns stays at the same heap address.
    Gallery* gp = g.get();
    g->root = ctk::CTk::create();
    g->root->title("Widget gallery");
    g->root->geometry("900x600+0+0");
    // Equal weights share spare width between the two columns; spare height goes to row 1, as the
    // title row has no weight.
    g->root->grid_columnconfigure(0, {{"weight", 1}});
    g->root->grid_columnconfigure(1, {{"weight", 1}});
    g->root->grid_rowconfigure(1, {{"weight", 1}});

    auto title = ctk::CTkLabel::create(g->root, {{"text", "组件一览 Widget gallery"}, {"font", font(22, "bold")}});
    title->grid(
        {{"row", 0}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}, {"padx", 20}, {"pady", ctk::Pad{14, 6}}});

    g->card = ctk::CTkFrame::create(g->root, {{"corner_radius", 18}, {"border_width", 1}});
    g->card->grid(
        {{"row", 1}, {"column", 0}, {"sticky", "nsew"}, {"padx", ctk::Pad{20, 10}}, {"pady", ctk::Pad{0, 20}}});

    auto dots_row = ctk::CTkFrame::create(g->card, {{"fg_color", "transparent"}, {"height", 20}});
    dots_row->pack({{"fill", "x"}, {"padx", 18}, {"pady", ctk::Pad{12, 4}}});
    // Packed from the right, so the first colour ends up rightmost. A radius of 7 on a side of 13
    // rounds the button into a dot, and the equal hover colour hides any change under the pointer.
    for (const char* color : {"#FF5F57", "#28C840", "#FFBD2E"}) {
        auto dot = ctk::CTkButton::create(dots_row, {{"text", ""},
                                                     {"width", 13},
                                                     {"height", 13},
                                                     {"corner_radius", 7},
                                                     {"fg_color", color},
                                                     {"hover_color", color}});
        dot->pack({{"side", "right"}, {"padx", 4}});
        // Kept in creation order: dots[0] is the rightmost one.
        g->dots.push_back(dot);
    }

    g->button =
        ctk::CTkButton::create(g->card, {{"text", "Primary 按钮"}, {"command", ctk::Command([gp] { ++gp->clicks; })}});
    g->button->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 6}});
    g->disabled_button = ctk::CTkButton::create(g->card, {{"text", "Disabled"}, {"state", "disabled"}});
    g->disabled_button->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 6}});

    // Both icons are drawn at 32 pixels, twice the 16 x 16 given, which leaves detail for a scaled
    // display. Their colours equal the dots' "#FFBD2E" and "#28C840", so the two can be told apart
    // on screen.
    g->image = ctk::CTkImage::create(make_icon(32, 255, 189, 46), make_icon(32, 40, 200, 64), 16, 16);
    g->image_button = ctk::CTkButton::create(g->card, {{"text", "With image"},
                                                       {"image", g->image},
                                                       {"corner_radius", 14},
                                                       {"height", 32},
                                                       {"border_width", 2},
                                                       {"fg_color", "transparent"},
                                                       {"text_color", ctk::Color("#1A1A1A", "#DCE4EE")}});
    g->image_button->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 6}});

    g->entry = ctk::CTkEntry::create(
        g->card,
        {{"placeholder_text", "搜索对话、消息、文件、技能..."}, {"width", 260}, {"height", 36}, {"corner_radius", 11}});
    g->entry->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 6}});

    // The last value has the form of a Tcl command substitution, a case where quoting on the way
    // to Tk matters.
    g->option_menu = ctk::CTkOptionMenu::create(
        g->card, {{"values", std::vector<std::string>{"低", "中", "高", "[exec x]"}},
                  {"command", ctk::ValueCommand([gp](const std::string& v) { gp->last_choice = v; })}});
    g->option_menu->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 6}});

    g->check_box = ctk::CTkCheckBox::create(g->card, {{"text", "Check box"}});
    g->check_box->select();
    g->check_box->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 6}});

    g->progress = ctk::CTkProgressBar::create(g->card, {{"width", 260}});
    // The value is a fraction of the bar: 0.6 fills about 156 of the 260 wide.
    g->progress->set(0.6);
    g->progress->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 10}});

    g->tricky_label = ctk::CTkLabel::create(
        g->card,
        {{"text", kTrickyText}, {"wraplength", 300}, {"justify", "left"}, {"anchor", "w"}, {"font", font(12)}});
    g->tricky_label->pack({{"anchor", "w"}, {"fill", "x"}, {"padx", 18}, {"pady", ctk::Pad{6, 12}}});

    auto right = ctk::CTkFrame::create(g->root, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    right->grid({{"row", 1}, {"column", 1}, {"sticky", "nsew"}, {"padx", ctk::Pad{10, 20}}, {"pady", ctk::Pad{0, 20}}});
    g->textbox = ctk::CTkTextbox::create(
        right, {{"height", 150}, {"corner_radius", 12}, {"border_width", 1}, {"font", font(13)}});
    g->textbox->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 10}}});
    g->textbox->insert("1.0", "多行文本 Textbox\n" + kTrickyText + "\n");

    g->scroll = ctk::CTkScrollableFrame::create(right, {{"corner_radius", 12}, {"height", 240}});
    // Packed after the textbox with expand, so the list takes the height that the textbox leaves.
    g->scroll->pack({{"fill", "both"}, {"expand", true}});
    g->scroll->grid_columnconfigure(0, {{"weight", 1}});
    // Thirty rows of 36 with 3 above and below ask for about 1260, more than the 600 high window,
    // so the list has to scroll. Labels count from 1, grid rows from 0.
    for (int i = 0; i < 30; ++i) {
        auto row = ctk::CTkFrame::create(g->scroll, {{"corner_radius", 10}, {"height", 36}});
        row->grid({{"row", i}, {"column", 0}, {"sticky", "ew"}, {"padx", 6}, {"pady", 3}});
        auto text = ctk::CTkLabel::create(row, {{"text", "Row " + std::to_string(i + 1) + " 行"}, {"anchor", "w"}});
        text->pack({{"side", "left"}, {"padx", 12}, {"pady", 4}});
    }
    return g;
}

} // namespace dev_tools::widget_gallery
