// A price card drawn on one canvas: the rounded card, the model's name, the
// unit line and one row per price tier (label on the left, price on the
// right). The prices page lists dozens of models; as frames of labels each
// card took a score of windows, which made the page slow to build and to draw.
#include "pavo_app/settings/price_card.h"

#include <map>

#include "ctk/draw.h"
#include "pavo_app/settings/palette.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::settings {

namespace catalog = pavo_pricing_catalog;

namespace {

std::string S(std::string_view v) {
    return std::string(v);
}

// A font of the page as Tk names it, and its line height, measured once per
// font and scaling.
struct PageFont {
    std::string name;
    int linespace = 0;
};
const PageFont& page_font(int size, bool bold) {
    static std::map<std::tuple<int, bool, double, unsigned long>, PageFont> fonts;
    const auto key = std::make_tuple(size, bold, ctk::widget_scaling(), tk::interp_generation());
    auto it = fonts.find(key);
    if (it == fonts.end()) {
        PageFont f;
        f.name = ctk::tk_font(palette::font(size, bold ? "bold" : "normal"));
        f.linespace = static_cast<int>(tk::call({"font", "metrics", f.name, "-linespace"}).to_int());
        it = fonts.emplace(key, std::move(f)).first;
    }
    return it->second;
}

// What the card's canvas keeps between resizes.
struct CardDrawing {
    std::string canvas;
    std::string behind; // the colour around the card's corners
    ctk::RoundedBox box;
    std::vector<long long> right; // items anchored to the right edge
    int right_pad = 0;
    bool texts_raised = false;

    void layout(int width, int height) {
        if (width <= 1 || height <= 1) return;
        ctk::BoxStyle style;
        style.radius = ctk::scaled(12);
        style.border_width = ctk::scaled(1);
        style.fill = S(CARD);
        style.border = S(BORDER_SOFT);
        style.outside = {behind, behind, behind, behind};
        box.draw(canvas, 0, 0, width, height, style);
        if (!texts_raised) {
            tk::try_call({canvas, "raise", "text"});
            texts_raised = true;
        }
        for (long long id : right) {
            auto at = tk::try_call({canvas, "coords", id});
            if (!at) continue;
            const auto xy = at->list();
            if (xy.size() == 2) tk::try_call({canvas, "coords", id, width - right_pad, xy[1].to_double()});
        }
    }
};

long long text_item(const std::string& canvas, int x, int y, const char* anchor, const std::string& text,
                    const PageFont& font, std::string_view colour) {
    return tk::call({canvas, "create", "text", x, y, "-anchor", anchor, "-text", text, "-font", font.name, "-fill",
                     S(colour), "-tags", "text"})
        .to_int();
}

} // namespace

void price_card(ctk::Widget& parent, int row, const std::string& name, const catalog::PriceRow* price) {
    static unsigned long long counter = 0;
    const std::string canvas = parent.inner_path() + ".price" + std::to_string(++counter);
    auto drawing = std::make_shared<CardDrawing>();
    drawing->canvas = canvas;
    drawing->behind = parent.surface_color();
    drawing->right_pad = ctk::scaled(16);
    tk::call({"canvas", canvas, "-borderwidth", 0, "-highlightthickness", 0, "-width", 1, "-height", 1, "-background",
              drawing->behind});
    const int left = ctk::scaled(16);
    int height = 0;
    if (!price) {
        const PageFont& bold = page_font(10, true);
        const int top = ctk::scaled(13);
        text_item(canvas, left, top, "nw", name, bold, TEXT2);
        drawing->right.push_back(text_item(canvas, left, top, "ne", "价格待运营确认", page_font(10, false), RED));
        height = top + std::max(bold.linespace, page_font(10, false).linespace) + ctk::scaled(3);
    } else {
        const PageFont& title = page_font(11, true);
        const PageFont& small = page_font(8, false);
        const PageFont& figure = page_font(10, true);
        int y = ctk::scaled(12);
        text_item(canvas, left, y, "nw", name, title, TEXT2);
        y += title.linespace + ctk::scaled(2);
        text_item(canvas, left, y, "nw", S(price->unit), small, MUTED);
        y += small.linespace + ctk::scaled(11) + ctk::scaled(2);
        const int line = std::max(small.linespace, figure.linespace) + ctk::scaled(2);
        for (const catalog::PriceTier& tier : price->tiers) {
            const int middle = y + line / 2;
            text_item(canvas, left, middle, "w", S(tier.label), small, MUTED);
            drawing->right.push_back(text_item(canvas, left, middle, "e", S(tier.price), figure, TEXT));
            y += line;
        }
        height = y + ctk::scaled(10);
    }
    tk::call({canvas, "configure", "-height", height});
    tk::bind(canvas, "<Configure>", [drawing](const tk::Event& e) { drawing->layout(e.width, e.height); });
    tk::call({"grid", canvas, "-in", parent.inner_path(), "-row", row, "-column", 0, "-sticky", "ew", "-pady",
              ctk::scaled(4)});
}

// The texts a price card shows, in drawing order.
std::vector<std::string> price_card_texts(const std::string& canvas) {
    std::vector<std::string> out;
    auto items = tk::try_call({canvas, "find", "withtag", "text"});
    if (!items) return out;
    for (const tk::Value& id : items->list()) out.push_back(tk::call({canvas, "itemcget", id, "-text"}).str());
    return out;
}

} // namespace pavo_app::settings
