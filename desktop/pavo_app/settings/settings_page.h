// The settings page: a cached page of the main window with its own sidebar of
// ten sections (prices, account balances, recharge notes, refund rules,
// feedback, four legal statements, about). It only reads: prices and texts
// come from the catalogs, balances from the wallet record the account panel
// keeps; it never calls the billing service and never changes a wallet.
//
//   settings_page.*    shell: the cached frame, sidebar, highlight, the
//                      sections drawn once and kept
//   sections.*         the section renderers and their cards (SettingsSections)
//   price_card.*       one price card on a canvas of its own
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
#include "pavo_app/window/window_parts.h"
#include "pavo_app/page_switch/page_transition.h"
#include "pavo_app/settings/price_card.h"
#include "pavo_app/settings/sections.h"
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

class SettingsPage : public window::WindowComponent {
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
    page_switch::PageTransition& transition() { return transition_; }

private:
    void build_sidebar(ctk::CTkFrame& outer);
    void update_nav();
    void forget();

    Actions actions_;
    SettingsSections sections_;
    std::string section_ = "pricing";
    // The section whose sidebar button is highlighted ("" before the first).
    std::string highlighted_;
    // The frame of each section drawn so far, in the main area.
    std::map<std::string, std::shared_ptr<ctk::CTkFrame>, std::less<>> drawn_;
    std::shared_ptr<ctk::CTkFrame> page_, sidebar_;
    std::shared_ptr<ctk::CTkScrollableFrame> main_;
    std::map<std::string, std::shared_ptr<ctk::CTkButton>, std::less<>> nav_buttons_;
    int builds_ = 0;
    page_switch::PageTransition transition_;
};

// The page with the window's actions (the gear and the account panel).
std::unique_ptr<SettingsPage> make_settings_page(window::WindowExtensions& window, window::WindowPages& pages);
// The window's settings page (null before the window made it).
SettingsPage* settings_page(const window::WindowExtensions& window);

} // namespace pavo_app::settings
