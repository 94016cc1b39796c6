/*
 * Builds the settings page once and then reuses its widgets: the first show() makes the sidebar
 * and the scrolling main area, and later ones put the same frame back in the grid and raise it
 * while it exists. show() settles section_ first; update_nav() and render_section() then both work
 * from it. A press on a sidebar button draws nothing itself but hands its section id to the
 * show_settings action.
 */
#include "pavo_app/settings/settings_page.h"

#include <algorithm>

#include "pavo_app/account/auth_panel.h"
#include "pavo_app/settings/palette.h"
#include "pavo_app/page_switch/page_switch.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::settings {

// The ids also serve as keys of nav_buttons_ and drawn_, and "pricing" and "account" are spelled
// out in show() and render_section(), so renaming one means changing those places too. The leading
// spaces in two titles indent them under the account row.
const std::array<Section, 10> SETTINGS_SECTIONS = {{
    {"pricing", "模型与媒体价格", "¥"},
    {"account", "账户与余额", "○"},
    {"recharge", "    充值说明", "·"},
    {"refund", "    充值与退款规则", "·"},
    {"feedback", "意见反馈", "✉"},
    {"privacy", "隐私与数据", "◇"},
    {"ai", "AI 生成内容", "✦"},
    {"service", "服务与付费", "○"},
    {"minor", "未成年人保护", "△"},
    {"about", "关于 Pavo", "i"},
}};

namespace {

std::string S(std::string_view v) {
    return std::string(v);
}

bool known_section(std::string_view id) {
    for (const Section& s : SETTINGS_SECTIONS)
        if (s.id == id) return true;
    return false;
}

} // namespace

// The cast gives null for a component of another type as well as for a null one, so callers have
// to test the result.
SettingsPage* settings_page(const window::WindowExtensions& window) {
    return dynamic_cast<SettingsPage*>(window.component(SETTINGS_PAGE));
}

// The actions hold window and pages by reference, so both must outlive the page. The account panel
// is looked up at each call instead of being captured, so the page can be made before the panel;
// without a panel, opening does nothing and wallets gives a default Value.
std::unique_ptr<SettingsPage> make_settings_page(window::WindowExtensions& window, window::WindowPages& pages) {
    return std::make_unique<SettingsPage>(
        SettingsPage::Actions{.show_chat = [&window] { window.slots.show_chat(); },
                              .show_settings = [&pages](const std::string& section) { pages.show_settings(section); },
                              .open_account_panel =
                                  [&window] {
                                      if (auto* panel = account::auth_panel(window)) panel->open_account_panel();
                                  },
                              .wallets =
                                  [&window] {
                                      auto* panel = account::auth_panel(window);
                                      return panel ? panel->wallets() : pavo_base::Value();
                                  }});
}

// sections_ copies its callbacks from the member actions_, not from the parameter, which has been
// moved from by then. This relies on actions_ being declared before sections_ in the class.
SettingsPage::SettingsPage(Actions actions)
    : actions_(std::move(actions)), sections_({.show_settings = actions_.show_settings,
                                               .open_account_panel = actions_.open_account_panel,
                                               .wallets = actions_.wallets}) {}

// Drops the handles without calling destroy() on the widgets. section_ and builds_ keep their
// values.
void SettingsPage::forget() {
    highlighted_.clear();
    drawn_.clear();
    page_.reset();
    sidebar_.reset();
    main_.reset();
    nav_buttons_.clear();
}

std::shared_ptr<ctk::CTkFrame> SettingsPage::show(ctk::CTkFrame& content, const std::string& section) {
    // The match is exact, so "Pricing" or an empty id falls back to "pricing".
    section_ = known_section(section) ? section : "pricing";
    if (built()) {
        // The cached page comes back as it was; only the section is drawn again.
        tk::try_call({"grid", page_->path(), "-row", 0, "-column", 0, "-sticky", "nsew"});
        tk::try_call({"raise", page_->path()});
        // A canvas shows its embedded frame again only when it redraws, and a
        // canvas mapped under a cover gets no exposure to redraw on: it is
        // asked to, so the sections are there before the cover goes.
        if (main_ && main_->exists()) {
            const std::string canvas = main_->parent_canvas_path();
            // Writes back the colour just read: the look stays the same, and the configure call
            // alone asks for the redraw.
            if (auto bg = tk::try_call({canvas, "cget", "-background"}))
                tk::try_call({canvas, "configure", "-background", bg->str()});
        }
    } else {
        // Handles of a page destroyed elsewhere go first, so highlighted_ does not describe
        // buttons that no longer exist.
        forget();
        page_ = ctk::CTkFrame::create(content, {{"fg_color", page_switch::PAGE_COVER_COLOR}, {"corner_radius", 0}});
        page_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
        page_->grid_rowconfigure(0, {{"weight", 1}});
        // Only column 1 has weight, so the main area takes all spare width and the sidebar none.
        page_->grid_columnconfigure(1, {{"weight", 1}});
        build_sidebar(*page_);
        main_ = ctk::CTkScrollableFrame::create(*page_, {{"fg_color", "transparent"},
                                                         {"corner_radius", 0},
                                                         {"scrollbar_button_color", S(BORDER)},
                                                         {"scrollbar_button_hover_color", S(CARD3)}});
        main_->grid(
            {{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", ctk::Pad{42, 54}}, {"pady", ctk::Pad{32, 28}}});
        main_->grid_columnconfigure(0, {{"weight", 1}});
        ++builds_;
    }
    // The page is in the panel colour (made so; kept so should anything have
    // changed it, which coming from another page happens under the cover).
    page_switch::make_opaque(page_->path());
    // The highlight comes before the drawing, so it already matches section_ if a renderer throws.
    update_nav();
    render_section();
    return page_;
}

void SettingsPage::build_sidebar(ctk::CTkFrame& outer) {
    sidebar_ = ctk::CTkFrame::create(outer, {{"width", 238}, {"fg_color", S(SIDEBAR)}, {"corner_radius", 18}});
    sidebar_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}, {"padx", ctk::Pad{10, 0}}, {"pady", 10}});
    // The sidebar keeps its width whatever its texts ask for.
    tk::call({"grid", "propagate", sidebar_->path(), 0});
    tk::call({"pack", "propagate", sidebar_->path(), 0});
    // Returns the button unpacked, since the callers use different padding. The lambda captures
    // locals by reference and is used only during this call; what the button keeps is the command
    // moved into it.
    auto nav_button = [&](const std::string& text, int height, ctk::Font font, ctk::Command command) {
        return ctk::CTkButton::create(*sidebar_, {{"text", text},
                                                  {"anchor", "w"},
                                                  {"height", height},
                                                  {"corner_radius", 9},
                                                  {"fg_color", "transparent"},
                                                  {"hover_color", S(CARD3)},
                                                  {"text_color", S(MUTED)},
                                                  {"font", font},
                                                  {"command", std::move(command)}});
    };
    // The footer is packed first: on a short screen the rows give up their
    // room, never the footer its line.
    ctk::CTkLabel::create(*sidebar_, {{"text", "价格核验日期  " + S(pavo_pricing_catalog::PRICE_LAST_VERIFIED)},
                                      {"anchor", "w"},
                                      {"font", palette::font(8)},
                                      {"text_color", S(DIM)}})
        ->pack({{"side", "bottom"}, {"fill", "x"}, {"padx", 18}, {"pady", 16}});
    nav_button("←  返回工作区", 36, palette::font(11), [this] {
        if (actions_.show_chat) actions_.show_chat();
    })->pack({{"fill", "x"}, {"padx", 10}, {"pady", ctk::Pad{12, 16}}});
    ctk::CTkLabel::create(
        *sidebar_, {{"text", "设置"}, {"anchor", "w"}, {"font", palette::font(18, "bold")}, {"text_color", S(TEXT)}})
        ->pack({{"fill", "x"}, {"padx", 18}, {"pady", ctk::Pad{0, 12}}});
    // emplace() leaves an existing key alone, so an old entry would hide the new button of the
    // same id.
    nav_buttons_.clear();
    for (const Section& s : SETTINGS_SECTIONS) {
        auto b = nav_button(S(s.icon) + "   " + S(s.title), 38, palette::font(10), [this, id = S(s.id)] {
            if (actions_.show_settings) actions_.show_settings(id);
        });
        b->pack({{"fill", "x"}, {"padx", 10}, {"pady", 2}});
        nav_buttons_.emplace(S(s.id), b);
    }
}

void SettingsPage::update_nav() {
    // Only the buttons whose look changes are recoloured: a recolour redraws
    // the button.
    for (const auto& [id, button] : nav_buttons_) {
        if (!button || !button->exists()) continue;
        const bool current = id == section_;
        // Going from "pricing" to "about" touches just those two buttons: the first loses its
        // highlight, the second gains it.
        if (id != highlighted_ && !current) continue;
        try {
            button->configure(
                {{"fg_color", current ? S(CARD3) : S("transparent")}, {"text_color", current ? S(TEXT2) : S(MUTED)}});
        } catch (const tk::Error&) {
            // One button that cannot be recoloured leaves the others alone.
        }
    }
    highlighted_ = section_;
}

void SettingsPage::render_section() {
    if (!main_ || !main_->exists()) return;
    // Frames destroyed elsewhere are dropped first, so the steps below deal only with existing
    // widgets.
    std::erase_if(drawn_, [](const auto& entry) { return !entry.second || !entry.second->exists(); });
    const auto it = drawn_.find(section_);
    // Worked out before the erase below, which invalidates the iterator; the later steps test this
    // flag instead.
    const bool again = it != drawn_.end() && section_ != "account";
    if (it != drawn_.end() && !again) {
        it->second->destroy();
        drawn_.erase(it);
    }
    // What no kept section owns goes (what a failed renderer left).
    std::vector<std::string> kept;
    for (const auto& [id, frame] : drawn_) kept.push_back(frame->path());
    for (const std::string& child : main_->winfo_children())
        if (std::find(kept.begin(), kept.end(), child) == kept.end()) tk::try_call({"destroy", child});
    // "grid remove" hides a frame without destroying it, so its widgets are ready when the section
    // is shown again.
    for (const auto& [id, frame] : drawn_)
        if (id != section_) tk::try_call({"grid", "remove", frame->path()});
    if (again) {
        drawn_.at(section_)->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    } else {
        auto frame = ctk::CTkFrame::create(*main_, {{"fg_color", "transparent"}, {"corner_radius", 0}});
        frame->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
        frame->grid_columnconfigure(0, {{"weight", 1}});
        // The frame enters drawn_ only after its renderer returns. If the renderer throws, the
        // half-drawn frame stays unrecorded, and the next call destroys it and draws the section
        // from scratch.
        sections_.render(*frame, section_);
        drawn_.emplace(section_, frame);
    }
    // The sections share one canvas and so one scroll position; without this, a section would open
    // as far down as the previous one was left.
    tk::try_call({main_->parent_canvas_path(), "yview", "moveto", 0});
}

} // namespace pavo_app::settings
