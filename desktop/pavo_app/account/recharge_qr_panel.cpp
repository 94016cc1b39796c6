/*
 * Shows one thing at a time in the card: a text message, or a payment code above its caption. The
 * caption label is made once and repacked for either use, while the code is a plain Tk label made
 * anew for each order and tracked by name. build must run first, since showing anything uses its
 * frame and caption. show_message and show_code both empty the panel through clear, and fit
 * redraws the shown code from code_ when height runs short.
 */
#include "pavo_app/account/recharge_qr_panel.h"

#include <algorithm>
#include <vector>

#include "pavo_app/account/palette.h"
#include "pavo_base/errors.h"
#include "pavo_app/account/qr.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::account {

void RechargeQrPanel::build(ctk::Widget& parent) {
    frame_ = ctk::CTkFrame::create(parent, {{"fg_color", C(CARD)},
                                            {"corner_radius", 16},
                                            {"border_width", 1},
                                            {"border_color", C(BORDER)},
                                            {"height", 320}});
    frame_->pack({{"fill", "both"}, {"expand", true}, {"padx", 24}, {"pady", ctk::Pad{0, 10}}});
    // Without this the card would ask for only the height of its contents, while fit measures
    // against the height configured above.
    frame_->pack_propagate(false);
    caption_ = ctk::CTkLabel::create(*frame_, {{"justify", "center"}});
}

void RechargeQrPanel::clear() {
    // The names are copied and the members emptied first, so the panel already counts as empty
    // even if destroying the widget fails.
    const std::string widget = widget_, image = image_;
    widget_.clear();
    image_.clear();
    code_.clear();
    side_ = 0;
    if (!widget.empty()) {
        try {
            tk::call({"destroy", widget});
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                log_(std::string("failed to destroy QR widget: ") + error.what());
            });
        }
    }
    if (!image.empty()) tk::try_call({"image", "delete", image});
}

void RechargeQrPanel::show_message(const std::string& text, std::string_view colour, const ctk::Font& font) {
    clear();
    try {
        // Forgetting the label drops its old pack options; the padding set for a code would
        // otherwise carry over to the message.
        caption_->pack_forget();
        caption_->configure({{"text", text}, {"text_color", C(colour)}, {"font", font}});
        caption_->pack({{"expand", true}});
    } catch (const std::exception& e) {
        pavo_base::report_error(
            e, [&](const std::exception& error) { log_(std::string("failed to show QR message: ") + error.what()); });
    }
}

bool RechargeQrPanel::show_code(const std::string& value, const std::string& pay_amount) {
    auto image = make_qr_photo(value, kSide);
    if (!image) {
        show_message("二维码生成失败\n请重新生成订单", RED, palette::font(12, "bold"));
        return false;
    }
    clear();
    try {
        caption_->pack_forget();
        const std::string label = frame_->inner_path() + ".qr" + std::to_string(++serial_);
        image_ = *image;
        code_ = value;
        side_ = kSide;
        tk::call({"label", label, "-image", *image, "-text", "", "-bg", C(CARD), "-borderwidth", 0,
                  "-highlightthickness", 0, "-padx", 0, "-pady", 0});
        widget_ = label;
        caption_->configure(
            {{"text", "微信扫码支付  " + pay_amount}, {"text_color", C(TEXT2)}, {"font", palette::font(11, "bold")}});
        tk::call({"pack", label, "-pady", std::vector<std::string>{"20", "4"}});
        caption_->pack({{"pady", ctk::Pad{0, 18}}});
        frame_->update_idletasks();
        return true;
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            log_(std::string("failed to display native QR image: ") + error.what());
        });
        // While image_ is empty, clear cannot know of the new photo, so it is deleted by name
        // here; once recorded, clear deletes it.
        if (image_.empty()) tk::try_call({"image", "delete", *image});
        clear();
        show_message("二维码显示失败\n请重新生成订单", RED, palette::font(12, "bold"));
        return false;
    }
}

// With a caption 30 high and a card asking for 320, the full layout needs 304. Short by 40, over
// is 24: the space above drops from 20 to 8, below from 18 to 6, and the code stays 232. Short by
// 60, another 20 is missing and the code shrinks to 212.
void RechargeQrPanel::fit(int short_by) {
    constexpr int kAbove = 20, kBelow = 18, kGap = 4, kMinAbove = 8, kMinBelow = 6, kMinSide = 160;
    if (widget_.empty() || code_.empty()) return;
    const int room = static_cast<int>(tk::call({"winfo", "reqheight", frame_->path()}).to_int());
    const int caption = static_cast<int>(tk::call({"winfo", "reqheight", caption_->path()}).to_int());
    int over = kAbove + kSide + kGap + caption + kBelow - (room - std::max(0, short_by));
    const int above = kAbove - std::clamp(over, 0, kAbove - kMinAbove);
    over -= kAbove - above;
    const int below = kBelow - std::clamp(over, 0, kBelow - kMinBelow);
    over -= kBelow - below;
    const int side = std::max(kMinSide, kSide - std::max(0, over));
    if (side != side_) {
        auto image = make_qr_photo(code_, side);
        if (!image) return;
        // The label switches to the new photo before the old one is deleted; if the switch fails,
        // the old code and its recorded size stay.
        if (!tk::try_call({widget_, "configure", "-image", *image})) {
            tk::try_call({"image", "delete", *image});
            return;
        }
        tk::try_call({"image", "delete", image_});
        image_ = *image;
        side_ = side;
    }
    tk::try_call(
        {"pack", "configure", widget_, "-pady", std::vector<std::string>{std::to_string(above), std::to_string(kGap)}});
    tk::try_call(
        {"pack", "configure", caption_->path(), "-pady", std::vector<std::string>{"0", std::to_string(below)}});
}

} // namespace pavo_app::account
