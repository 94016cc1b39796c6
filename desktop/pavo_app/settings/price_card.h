// A price card of the settings page's prices section, drawn on one canvas.
#pragma once

#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_pricing_catalog/pricing_catalog.h"

namespace pavo_app::settings {

// One price card on a canvas of its own, gridded into row `row` of `parent`
// (a card without a price says "价格待运营确认").
void price_card(ctk::Widget& parent, int row, const std::string& name, const pavo_pricing_catalog::PriceRow* price);
// The texts a price card's canvas shows, in drawing order.
std::vector<std::string> price_card_texts(const std::string& canvas);

} // namespace pavo_app::settings
