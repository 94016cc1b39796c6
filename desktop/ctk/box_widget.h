// Shared part of the widgets that draw a rounded box on their own canvas
// (`_canvas`): size, corner radius, border and fill colours.
#pragma once

#include <exception>
#include <memory>

#include "ctk/draw.h"
#include "ctk/widget.h"

namespace ctk {

class BoxWidget : public Widget {
public:
    // The canvas the widget draws on (the `_canvas` member of the layer's widgets).
    // For containers it is the widget's own window: children are laid out on top
    // of the drawing, and a frame costs one X window, not two.
    std::string canvas_path() const { return placed_ ? path_ : path_ + "._canvas"; }
    tk::Handle canvas() const { return tk::Handle::find(canvas_path()); }

    std::string surface_color() const override;
    const Color& fg_color() const { return fg_color_; }

    // Draws the rounded shape `extra_w` by `extra_h` pixels larger than the
    // canvas, past its right and bottom edges where the canvas clips it, so
    // that the canvas's last column and row are always painted. The first call
    // sets the overscan (a later one keeps it: the shape never grows twice);
    // every call redraws at once.
    void overscan_edges(int extra_w, int extra_h);
    int overscan_width() const { return overscan_w_; }
    int overscan_height() const { return overscan_h_; }

protected:
    BoxWidget(const Parent& parent, const char* kind, int width, int height)
        : Widget(parent, kind), width_(width), height_(height) {}

    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;

    // Creates the widget's windows. `container`: the widget is one canvas that its
    // children are laid out in (frames, whose children decide the size); otherwise
    // a frame holds a canvas gridded in cell (0, 0) asking for the widget's width
    // and height, with the widget's label or entry on top of it.
    void build_box(bool container);
    // Redraws the box whenever Tk resizes the canvas (one shared binding).
    void redraw_on_resize();
    // Redraws the box at the canvas's current size with the current colours.
    void draw_box();
    virtual void draw(int w, int h);
    // The fill in effect (hover and state may change it).
    virtual std::string current_fill() const;
    void refresh() override;

    int width_, height_;
    int corner_radius_ = 0;
    int border_width_ = 0;
    Color fg_color_{"transparent"};
    Color border_color_;
    RoundedBox box_;
    int canvas_w_ = 0, canvas_h_ = 0;
    int applied_w_ = -1, applied_h_ = -1; // the sizes last given to Tk
    bool size_given_ = false;             // a configure named a size since the last refresh
    bool placed_ = false;
    bool overscanned_ = false;
    int overscan_w_ = 0, overscan_h_ = 0;
};

// `widget` told to overscan (BoxWidget::overscan_edges) when it draws a
// rounded box; any other widget, and a widget whose redraw fails, keeps its
// drawing. Returns `widget`, so it can wrap a widget's creation.
template <class W>
std::shared_ptr<W> overscanned(std::shared_ptr<W> widget, int extra_w, int extra_h) {
    if (auto* box = dynamic_cast<BoxWidget*>(widget.get())) {
        try {
            box->overscan_edges(extra_w, extra_h);
        } catch (const tk::Error&) {
            // The widget went meanwhile: nothing is left to draw.
        }
    }
    return widget;
}

} // namespace ctk
