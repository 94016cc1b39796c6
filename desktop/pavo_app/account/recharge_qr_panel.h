// The QR panel of the recharge dialog: a rounded card that shows either a
// message (generating, expired, paid, cancelled, ...) or an order's WeChat Pay
// code with its caption, and keeps code and caption whole when the window
// leaves the card less height than it asks for. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ctk/ctk.h"

namespace pavo_app::account {

class RechargeQrPanel {
public:
    // `log` takes the panel's failures (a code that could not be shown).
    explicit RechargeQrPanel(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
    RechargeQrPanel(const RechargeQrPanel&) = delete;
    RechargeQrPanel& operator=(const RechargeQrPanel&) = delete;

    // Makes the card in `parent`, packed to fill what the rows above leave.
    void build(ctk::Widget& parent);
    // The card (rows are packed before it).
    const std::shared_ptr<ctk::CTkFrame>& frame() const { return frame_; }

    // A message in place of the code.
    void show_message(const std::string& text, std::string_view colour, const ctk::Font& font);
    // The code of `value` with a caption naming `pay_amount`; false, with a
    // message in its place, when it cannot be drawn.
    bool show_code(const std::string& value, const std::string& pay_amount);
    // The card is `short_by` pixels shorter than it asks for: its spare height
    // goes first, then the space above the code and below the caption, then
    // the code's white margin (while the margin lasts the modules keep their
    // size; the code never goes below a size a phone still reads).
    void fit(int short_by);
    // Takes the code away and deletes its image.
    void clear();

private:
    static constexpr int kSide = 232; // the code's size where the screen has room

    std::function<void(const std::string&)> log_;
    std::shared_ptr<ctk::CTkFrame> frame_;
    std::shared_ptr<ctk::CTkLabel> caption_;
    std::string widget_; // the Tk label showing the code ("" when none)
    std::string image_;  // its photo image
    std::string code_;   // what the shown code encodes
    int side_ = 0;       // and its size in pixels
    int serial_ = 0;     // names each code label afresh
};

} // namespace pavo_app::account
