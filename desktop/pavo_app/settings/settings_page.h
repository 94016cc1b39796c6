// The settings page: a cached page of the main window with its own sidebar of
// ten sections (prices, account balances, recharge notes, refund rules,
// feedback, four legal statements, about). It only reads: prices and texts
// come from the catalogs, balances from the wallet record the account panel
// keeps; it never calls the billing service and never changes a wallet.
//
//   settings_page.cpp  shell: the cached frame, sidebar, highlight, dispatch
//   sections.cpp       the section renderers and their cards
//   adaptive_label.*   paragraphs that wrap to their container's real width
//   palette.h          the page's own colours and font
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window_parts.h"
#include "pavo_app/page_transition.h"
#include "pavo_base/decimal.h"
#include "pavo_base/value.h"
#include "pavo_pricing_catalog/pricing_catalog.h"

namespace pavo_app::settings {

inline constexpr const char* SETTINGS_PAGE = "pavo_settings_page";

struct Section {
    std::string_view id, title, icon;
};
// The sidebar's sections, in order; show() accepts only these ids.
extern const std::array<Section, 10> SETTINGS_SECTIONS;

// The three figures of a two-wallet record: total, AI wallet, media wallet.
// An unusable wallet figure counts 0; a missing or unusable total is the sum;
// a usable total is shown as it stands (also 0, also when it differs).
struct WalletFigures {
    pavo_base::Decimal total, ai, media;
};
WalletFigures wallet_values(const pavo_base::Value& payload);

// (title, text) of one information card.
using InfoItem = std::pair<std::string_view, std::string>;

class SettingsPage : public WindowComponent {
public:
    // What the page asks of the window.
    struct Actions {
        std::function<void()> show_chat;
        std::function<void(const std::string&)> show_settings; // the window's entry (with its transition)
        std::function<void()> open_account_panel;              // may be empty: the button then does nothing
        std::function<pavo_base::Value()> wallets;             // the last wallet record, or null
    };

    explicit SettingsPage(Actions actions);
    void build() override {}
    void close() override { forget(); }

    // Shows the page in `content` with `section` ("pricing" for an unknown
    // id), building the frame on first use (the caller has emptied the content
    // area then) and reusing it while it exists. A renderer's error reaches
    // the caller.
    std::shared_ptr<ctk::CTkFrame> show(ctk::CTkFrame& content, const std::string& section = "pricing");
    // Shows the current section in the main area. A section drawn from the
    // catalogs alone is drawn once and kept (hidden while another is shown);
    // the account section is drawn anew each time, for the current figures.
    void render_section();

    // ---- what the window and the tests read ----
    const std::string& section() const { return section_; }
    std::shared_ptr<ctk::CTkFrame> frame() const { return page_; }
    bool built() const { return page_ && page_->exists(); }
    std::shared_ptr<ctk::CTkScrollableFrame> main_area() const { return main_; }
    std::shared_ptr<ctk::CTkFrame> sidebar() const { return sidebar_; }
    const std::map<std::string, std::shared_ptr<ctk::CTkButton>, std::less<>>& nav_buttons() const {
        return nav_buttons_;
    }
    int builds() const { return builds_; }
    // The cover a change from another page to this one runs under.
    PageTransition& transition() { return transition_; }

    // ---- the section renderers (each fills column 0 of `main` from row 2) ----
    static void page_header(ctk::Widget& main, const std::string& title, const std::string& subtitle);
    static int info_cards(ctk::Widget& main, int start_row, const std::vector<InfoItem>& items);
    void render_pricing(ctk::Widget& main);
    void render_account(ctk::Widget& main);
    void render_recharge(ctk::Widget& main);
    void render_refund(ctk::Widget& main);
    void render_feedback(ctk::Widget& main);
    void render_legal(ctk::Widget& main, std::string_view key);
    // The operator's launch checklist. No section opens it.
    // Kept for drawing the launch checklist into a main area on request; the
    // navigation has no entry for it, so nothing here calls it.
    void render_compliance(ctk::Widget& main);
    void render_about(ctk::Widget& main);

private:
    void build_sidebar(ctk::CTkFrame& outer);
    void update_nav();
    void forget();

    Actions actions_;
    std::string section_ = "pricing";
    // The section whose sidebar button is highlighted ("" before the first).
    std::string highlighted_;
    // The frame of each section drawn so far, in the main area.
    std::map<std::string, std::shared_ptr<ctk::CTkFrame>, std::less<>> drawn_;
    std::shared_ptr<ctk::CTkFrame> page_, sidebar_;
    std::shared_ptr<ctk::CTkScrollableFrame> main_;
    std::map<std::string, std::shared_ptr<ctk::CTkButton>, std::less<>> nav_buttons_;
    int builds_ = 0;
    PageTransition transition_;
};

// One price card on a canvas of its own, gridded into row `row` of `parent`
// (a card without a price says "价格待运营确认").
void price_card(ctk::Widget& parent, int row, const std::string& name, const pavo_pricing_catalog::PriceRow* price);
// The texts a price card's canvas shows, in drawing order.
std::vector<std::string> price_card_texts(const std::string& canvas);

// The page with the window's actions (the gear and the account panel).
std::unique_ptr<SettingsPage> make_settings_page(WindowExtensions& window, WindowPages& pages);
// The window's settings page (null before the window made it).
SettingsPage* settings_page(const WindowExtensions& window);

} // namespace pavo_app::settings
