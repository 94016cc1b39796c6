// CTkSlider: a thin rounded track, its filled part up to a rounded handle
// that the user clicks or drags. Values run from `from_` to `to`; with
// `number_of_steps` the handle snaps to that many equal steps.
#pragma once

#include <functional>

#include "ctk/box_widget.h"

namespace ctk {

class CTkSlider : public BoxWidget {
public:
    // Options: width (200), height (16), from_ (0), to (1), number_of_steps (0:
    // none), corner_radius (8: the track's ends), button_corner_radius (8),
    // button_length (0: a round handle), border_width (6: the room between the
    // track and the widget's edge, above and below), fg_color (the track),
    // progress_color, button_color, button_hover_color, bg_color.
    static std::shared_ptr<CTkSlider> create(const Parent& parent, const Options& o = {});

    // Called with the new value after each click or drag step of the user;
    // set() from the program calls nothing.
    void set_command(std::function<void(double)> command) { command_ = std::move(command); }
    void set(double value); // clamped to the range, snapped to a step
    double get() const;

    // The value a press at `x` (pixels from the widget's left edge) gives.
    double value_at(int x) const;
    // The user's click or drag at `x`: the value moves there and the command runs.
    void press_at(int x);

protected:
    friend class Widget;
    explicit CTkSlider(const Parent& parent);
    void build() override;
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;
    void draw(int w, int h) override;
    std::vector<std::string> bind_surfaces() const override { return {canvas_path()}; }

private:
    double snapped(double fraction) const;
    int handle_width() const;

    double from_ = 0, to_ = 1;
    int steps_ = 0;
    int button_corner_radius_ = 8;
    int button_length_ = 0;
    Color progress_color_, button_color_, button_hover_color_;
    double fraction_ = 0.5; // of the range, 0..1
    bool hovered_ = false;
    std::function<void(double)> command_;
    RoundedBox progress_, handle_;
};

} // namespace ctk
