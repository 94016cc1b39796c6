// The settings page's sections: each renderer gets an emptied frame of the
// page's main area, draws the common header in rows 0 and 1 and fills column 0
// from row 2. Prices and texts come from the catalogs, balances from the wallet
// record the window hands over; nothing here changes a wallet.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ctk/ctk.h"
#include "pavo_base/value.h"
#include "pavo_pricing_catalog/pricing_catalog.h"

namespace pavo_app::settings {

// The three figures of a two-wallet record: total, AI wallet, media wallet.
// An unusable wallet figure counts 0; a missing or unusable total is the sum;
// a usable total is shown as it stands (also 0, also when it differs).
struct WalletFigures {
    double total = 0, ai = 0, media = 0;
};
WalletFigures wallet_values(const pavo_base::Value& payload);

// (title, text) of one information card.
using InfoItem = std::pair<std::string_view, std::string>;

class SettingsSections {
public:
    // What the sections' buttons ask of the window.
    struct Actions {
        std::function<void(const std::string&)> show_settings; // another section, with the page's transition
        std::function<void()> open_account_panel;              // may be empty: the button then does nothing
        std::function<pavo_base::Value()> wallets;             // the last wallet record, or null
    };

    explicit SettingsSections(Actions actions) : actions_(std::move(actions)) {}

    // Draws section `id` (an id of SETTINGS_SECTIONS; an unknown one is the
    // about section) into `main`. A renderer's error reaches the caller.
    void render(ctk::Widget& main, std::string_view id);

    void render_pricing(ctk::Widget& main);
    void render_account(ctk::Widget& main);
    void render_recharge(ctk::Widget& main);
    void render_refund(ctk::Widget& main);
    void render_feedback(ctk::Widget& main);
    void render_legal(ctk::Widget& main, std::string_view key);
    void render_about(ctk::Widget& main);
    // The operator's launch checklist and the legal sources it rests on. No
    // section of the page's navigation shows it: the person who signs off a
    // release draws it into a frame of the main area.
    void render_compliance(ctk::Widget& main);
    void render_compliance(ctk::Widget& main, std::span<const pavo_pricing_catalog::ComplianceItem> checklist,
                           std::span<const pavo_pricing_catalog::LegalSource> sources);

private:
    Actions actions_;
};

} // namespace pavo_app::settings
