// The settings page in a real window on Xvfb: the gear opens the prices, each
// section renders from the catalogs, the page is cached across page changes
// and each link hands its own address to the opener.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <span>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/ctk.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/page_switch/page_transition.h"
#include "pavo_app/settings/palette.h"
#include "pavo_app/settings/settings_page.h"
#include "pavo_base/json.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_pricing_catalog/pricing_catalog.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using namespace test_support::gui;

namespace {

class SettingsGui : public test_support::PavoWindowTest {
protected:
    testing_support::ScopedEnv env;
    // The desktop's opener is an xdg-open of the test's that writes each
    // address it is handed as a line here.
    std::filesystem::path open_log = home.home() / "opened.log";

    void SetUp() override {
        PavoWindowTest::SetUp();
        billing_client::detail::set_session_auth(pavo_base::Dict());
        const std::filesystem::path bin = home.home() / "bin";
        std::filesystem::create_directories(bin);
        testing_support::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OPEN_LOG\"\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        env.set("OPEN_LOG", open_log.string());
        env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    void TearDown() override { billing_client::detail::set_session_auth(pavo_base::Dict()); }

    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::ifstream in(open_log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Texts of every label, button and price card shown under `path`, depth
    // first (what is laid out: a section kept hidden shows nothing).
    static void texts_under(const std::string& path, std::vector<std::string>& out) {
        if (auto w = ctk::Widget::find(path)) {
            if (auto* label = dynamic_cast<ctk::CTkLabel*>(w.get())) out.push_back(label->text());
        }
        if (tk::call({"winfo", "class", path}).str() == "Canvas")
            for (std::string& text : settings::price_card_texts(path)) out.push_back(std::move(text));
        for (const std::string& child : tk::call({"winfo", "children", path}).str_list())
            if (!tk::call({"winfo", "manager", child}).str().empty()) texts_under(child, out);
    }
    // The shown button under `path` with `text` ("" when there is none).
    static std::string shown_button(const std::string& path, const std::string& text) {
        if (auto b = std::dynamic_pointer_cast<ctk::CTkButton>(ctk::Widget::find(path)); b && b->text() == text)
            return path;
        for (const std::string& child : tk::call({"winfo", "children", path}).str_list()) {
            if (tk::call({"winfo", "manager", child}).str().empty()) continue;
            if (std::string found = shown_button(child, text); !found.empty()) return found;
        }
        return "";
    }
    static std::vector<std::string> main_texts(settings::SettingsPage& page) {
        std::vector<std::string> out;
        texts_under(page.main_area()->inner_path(), out);
        return out;
    }
    static std::string highlighted(settings::SettingsPage& page) {
        std::string out;
        int count = 0;
        for (const auto& [id, button] : page.nav_buttons())
            if (ctk::opt_color("fg_color", button->cget("fg_color")).light == std::string(settings::CARD3)) {
                out = id;
                ++count;
            }
        return count == 1 ? out : "(" + std::to_string(count) + " highlighted)";
    }
    static void shot(const std::string& name) { save_screenshot("settings_" + name + ".png"); }
};

TEST_F(SettingsGui, TheGearOpensThePricesAndEverySectionRendersItsOwnPage) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    auto* panel = account::auth_panel(app.extensions());
    ASSERT_NE(panel, nullptr);
    click(panel->settings_button()->path());
    auto* page = settings::settings_page(app.extensions());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->built());
    EXPECT_EQ(app.pages().page(), "settings");
    // The page is drawn under the cover, which goes once it is finished.
    ASSERT_TRUE(wait_until([&] { return !page->transition().covered(); }, std::chrono::seconds(10)));
    EXPECT_EQ(page->section(), "pricing");
    EXPECT_EQ(highlighted(*page), "pricing");
    auto texts = main_texts(*page);
    EXPECT_TRUE(contains(texts, "模型与媒体价格"));
    EXPECT_TRUE(contains(texts, "AI 模型 · 全模态"));
    EXPECT_TRUE(contains(texts, "视频模型"));
    EXPECT_TRUE(contains(texts, "Agnes 3.0 Flash"));
    // Every model of the catalog with its unit and each tier's label and price.
    int priced = 0;
    for (const auto& category : pavo_model_catalog::MODEL_CATEGORIES)
        for (std::string_view id : category.model_ids) {
            EXPECT_TRUE(contains(texts, pavo_model_catalog::display_model_name(id))) << id;
            const auto* price = pavo_pricing_catalog::find_price(pavo_pricing_catalog::AI_MODEL_PRICES, id);
            if (!price) continue;
            ++priced;
            EXPECT_TRUE(contains(texts, std::string(price->unit))) << id;
            for (const auto& tier : price->tiers) {
                EXPECT_TRUE(contains(texts, std::string(tier.label))) << id;
                EXPECT_TRUE(contains(texts, std::string(tier.price))) << id;
            }
        }
    EXPECT_GT(priced, 0);
    shot("pricing");

    struct Case {
        const char* id;
        const char* title;
        const char* marker;
    } cases[] = {
        {"account", "账户与余额", "打开账户与充值"},
        {"recharge", "充值说明", "查看充值与退款规则"},
        {"refund", "充值与退款规则", "规则依据"},
        {"feedback", "意见反馈", "隐私提示"},
        {"privacy", "隐私与数据声明", "我们处理的信息"},
        {"ai", "AI 生成内容声明", "AI 身份与结果限制"},
        {"service", "服务与付费规则", "价格与扣费"},
        {"minor", "未成年人保护", "使用与监护"},
        {"about", "关于 Pavo", "1.0.2"},
    };
    for (const auto& c : cases) {
        click(page->nav_buttons().at(c.id)->path());
        EXPECT_EQ(page->section(), c.id);
        EXPECT_EQ(highlighted(*page), c.id);
        texts = main_texts(*page);
        EXPECT_TRUE(contains(texts, c.title)) << c.id;
        EXPECT_TRUE(contains(texts, c.marker)) << c.id;
        shot(c.id);
    }
    EXPECT_EQ(page->builds(), 1);
    // An unknown section is the prices.
    app.pages().show_settings("compliance");
    EXPECT_EQ(page->section(), "pricing");
    EXPECT_EQ(highlighted(*page), "pricing");
}

TEST_F(SettingsGui, TheAccountPageShowsTheStoredWalletsAndItsButtonsLeadOn) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    account::auth_panel(app.extensions())
        ->set_wallets(*pavo_base::parse_json(
            R"({"total_balance_cny": 2.675, "wallets": {"ai": {"balance_cny": 0.125}, "media": {"balance_cny": "12.345"}}})"));
    app.pages().show_settings("account");
    auto* page = settings::settings_page(app.extensions());
    auto texts = main_texts(*page);
    EXPECT_TRUE(contains(texts, "¥2.67"));
    EXPECT_TRUE(contains(texts, "¥0.12"));
    EXPECT_TRUE(contains(texts, "¥12.35"));
    shot("account_figures");
    // "查看充值说明" goes to the recharge notes, whose button goes to the rules.
    const std::string recharge_button = shown_button(page->main_area()->inner_path(), "查看充值说明");
    ASSERT_FALSE(recharge_button.empty());
    click(recharge_button);
    EXPECT_EQ(page->section(), "recharge");
    EXPECT_EQ(highlighted(*page), "recharge");
    const std::string rules_button = shown_button(page->main_area()->inner_path(), "查看充值与退款规则");
    ASSERT_FALSE(rules_button.empty());
    click(rules_button);
    EXPECT_EQ(page->section(), "refund");
}

TEST_F(SettingsGui, EachLinkButtonHandsItsOwnAddressToTheOpener) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    app.pages().show_settings("refund");
    auto* page = settings::settings_page(app.extensions());
    std::vector<std::pair<std::string, std::string>> links; // (label, path)
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        if (auto b = std::dynamic_pointer_cast<ctk::CTkButton>(ctk::Widget::find(path))) {
            const std::string text = b->text();
            if (text.ends_with("  ↗")) links.emplace_back(text, path);
        }
        for (const std::string& child : tk::call({"winfo", "children", path}).str_list()) walk(child);
    };
    walk(page->main_area()->inner_path());
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].first, "消费者权益保护法实施条例  ↗");
    EXPECT_EQ(links[1].first, "预付式消费民事纠纷司法解释  ↗");
    std::vector<std::string> expected;
    for (const auto& [name, url] : pavo_pricing_catalog::LEGAL_SOURCES)
        if (name == "消费者权益保护法实施条例" || name == "预付式消费民事纠纷司法解释") expected.emplace_back(url);
    // The links sit below the rules: scroll them into view.
    for (int i = 0; i < 3; ++i) {
        tk::settle();
        tk::call({page->main_area()->parent_canvas_path(), "yview", "moveto", 1});
    }
    tk::settle();
    // The second first: each button keeps its own address, not the last one built.
    for (int i : {1, 0}) {
        // Apart from the previous click, so the two never make a double click.
        tk::pump(400);
        const std::size_t before = opened().size();
        click(links[i].second);
        wait_until([&] { return opened().size() > before; });
    }
    const std::vector<std::string> urls = opened();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], expected[1]);
    EXPECT_EQ(urls[1], expected[0]);
}

TEST_F(SettingsGui, ThePageFrameIsKeptAcrossPageChangesWhileTemporaryPagesGo) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    app.pages().show_settings();
    auto* page = settings::settings_page(app.extensions());
    const std::string frame = page->frame()->path();
    app.pages().show_chat();
    EXPECT_TRUE(page->built());
    EXPECT_EQ(tk::call({"winfo", "ismapped", frame}).to_int(), 0);
    app.pages().show_settings("about");
    EXPECT_EQ(page->frame()->path(), frame);
    EXPECT_EQ(page->builds(), 1);
    app.pages().show_search();
    const auto search_children = tk::call({"winfo", "children", app.chrome().content().path()}).str_list();
    app.pages().show_settings();
    EXPECT_EQ(page->frame()->path(), frame);
    // The search page went with the switch.
    int gone = 0;
    for (const std::string& child : search_children) {
        if (child == frame) continue;
        const bool exists = tk::call({"winfo", "exists", child}).to_int() == 1;
        if (!exists) ++gone;
    }
    EXPECT_GE(gone, 1); // the search page itself
    // A frame destroyed from outside is built anew.
    page->frame()->destroy();
    app.pages().show_settings("account");
    EXPECT_TRUE(page->built());
    EXPECT_EQ(page->builds(), 2);
    EXPECT_EQ(page->nav_buttons().size(), 10u);
    // The sidebar keeps its width (238 logical units).
    const std::string sidebar = page->sidebar()->path();
    wait_until([&] { return tk::call({"winfo", "width", sidebar}).to_int() > 1; }, std::chrono::seconds(10));
    EXPECT_EQ(tk::call({"winfo", "width", sidebar}).to_int(), ctk::scaled(238));
}

} // namespace

namespace {

TEST_F(SettingsGui, ASwitchRunsUnderACoverAndAFailingBuilderLeavesNone) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    auto* page = settings::settings_page(app.extensions());
    app.pages().show_settings();
    // Coming from the chat page the new page is covered until it is drawn.
    EXPECT_TRUE(page->transition().covered());
    ASSERT_TRUE(wait_until([&] { return !page->transition().covered(); }, std::chrono::seconds(10)));
    // Between sections there is no cover.
    app.pages().show_settings("about");
    EXPECT_FALSE(page->transition().covered());

    page_switch::PageTransition transition;
    ctk::CTkFrame& content = const_cast<ctk::CTkFrame&>(app.chrome().content());
    const auto before = content.winfo_children();
    EXPECT_THROW(transition.run(content, [] { throw std::runtime_error("builder failed"); }), std::runtime_error);
    EXPECT_FALSE(transition.covered());
    EXPECT_EQ(content.winfo_children(), before);
}

} // namespace

namespace {

// The account page shows the three figures of whatever record the account
// panel holds at the time it is opened, each rounded exactly.
TEST_F(SettingsGui, TheAccountPageShowsTheFiguresOfTheCurrentRecord) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    struct Case {
        const char* payload;
        std::vector<std::string> figures; // total, AI, media
    } cases[] = {
        {"null", {"¥0.00", "¥0.00", "¥0.00"}},
        {R"({"wallets": {"ai": {"balance_cny": "12.5"}, "media": {"balance_cny": 3}}})", {"¥15.50", "¥12.50", "¥3.00"}},
        {R"({"total_balance_cny": "", "wallets": {"ai": {"balance_cny": 1}, "media": {"balance_cny": 2}}})",
         {"¥3.00", "¥1.00", "¥2.00"}},
        {R"({"total_balance_cny": 0, "wallets": {"ai": {"balance_cny": 5}, "media": {"balance_cny": 6}}})",
         {"¥0.00", "¥5.00", "¥6.00"}},
        {R"({"total_balance_cny": 99, "wallets": {"ai": {"balance_cny": 5}}})", {"¥99.00", "¥5.00", "¥0.00"}},
        {R"({"wallets": {"ai": {"balance_cny": "many"}, "media": {"balance_cny": 4}}})", {"¥4.00", "¥0.00", "¥4.00"}},
        {R"({"wallets": [1, 2]})", {"¥0.00", "¥0.00", "¥0.00"}},
        {R"({"total_balance_cny": -1.25})", {"¥-1.25", "¥0.00", "¥0.00"}},
        {R"({"total_balance_cny": 12345.6})", {"¥12345.60", "¥0.00", "¥0.00"}},
        {R"({"total_balance_cny": 2.675, "wallets": {"ai": {"balance_cny": 0.125}, "media": {"balance_cny": "12.345"}}})",
         {"¥2.67", "¥0.12", "¥12.35"}},
    };
    auto* panel = account::auth_panel(app.extensions());
    for (const auto& c : cases) {
        panel->set_wallets(*pavo_base::parse_json(c.payload));
        // Between visits the window shows another section, as a user would.
        app.pages().show_settings("pricing");
        app.pages().show_settings("account");
        auto* page = settings::settings_page(app.extensions());
        std::vector<std::string> figures;
        for (const std::string& text : main_texts(*page))
            if (text.starts_with("¥")) figures.push_back(text);
        EXPECT_EQ(figures, c.figures) << c.payload;
    }
    shot("account_table");
}

// A paragraph wraps at the width its card really has, in logical units: the
// same page at 100 % and at 150 % wraps its texts where the cards end.
TEST_F(SettingsGui, ParagraphsWrapToTheirCardsAtEachScaling) {
    for (double scale : {1.0, 1.5}) {
        ctk::set_widget_scaling(scale);
        {
            test_support::ShownWindow on_screen(options());
            App& app = on_screen.app;
            app.pages().show_settings("feedback");
            auto* page = settings::settings_page(app.extensions());
            tk::settle();
            tk::pump(100);
            tk::settle();
            // The info cards of the section: each card's second label is its paragraph.
            int checked = 0;
            std::function<void(const std::string&)> walk = [&](const std::string& path) {
                auto frame = std::dynamic_pointer_cast<ctk::CTkFrame>(ctk::Widget::find(path));
                if (frame && frame->winfo_children().size() == 2) {
                    auto paragraph =
                        std::dynamic_pointer_cast<ctk::CTkLabel>(ctk::Widget::find(frame->winfo_children()[1]));
                    if (paragraph && ctk::opt_text("justify", paragraph->cget("justify")) == "left") {
                        const int card = frame->winfo_width();
                        const int expected = std::max(140, static_cast<int>(card / scale) - 36);
                        EXPECT_EQ(ctk::opt_int("wraplength", paragraph->cget("wraplength")), expected)
                            << "card " << card << " px at " << scale;
                        ++checked;
                    }
                }
                for (const std::string& child : tk::call({"winfo", "children", path}).str_list()) walk(child);
            };
            walk(page->main_area()->inner_path());
            EXPECT_EQ(checked, 3) << "at " << scale;
            shot(scale == 1.0 ? "wrap_100" : "wrap_150");
            app.destroy();
        }
        ctk::set_widget_scaling(1.0);
    }
}

// The launch checklist, drawn the one way it is reached: into a frame of the
// page's main area, as the release's checker does.
TEST_F(SettingsGui, TheComplianceChecklistShowsEachItemItsStateAndTheSourcesItRestsOn) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    app.pages().show_settings("about");
    auto* page = settings::settings_page(app.extensions());
    // A frame of the main area of its own, where the shown section was.
    auto draw = [&](auto&&... lists) {
        for (const std::string& child : page->main_area()->winfo_children()) tk::try_call({"grid", "remove", child});
        auto frame = ctk::CTkFrame::create(*page->main_area(), {{"fg_color", "transparent"}, {"corner_radius", 0}});
        frame->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
        frame->grid_columnconfigure(0, {{"weight", 1}});
        settings::SettingsSections({}).render_compliance(*frame, lists...);
        tk::settle();
        return frame;
    };
    auto grid_info = [](const std::string& path, const char* key) {
        const auto info = tk::call({"grid", "info", path}).str_list();
        for (std::size_t i = 0; i + 1 < info.size(); i += 2)
            if (info[i] == key) return info[i + 1];
        return std::string();
    };
    auto children = [](const std::shared_ptr<ctk::CTkFrame>& f) { return f->winfo_children(); };

    auto frame = draw();
    const auto rows = children(frame);
    // Header (2 rows), 10 cards, the heading, the sources.
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(std::dynamic_pointer_cast<ctk::CTkLabel>(ctk::Widget::find(rows[0]))->text(), "中国区域合规上线清单");
    const auto& checklist = pavo_pricing_catalog::COMPLIANCE_CHECKLIST;
    for (std::size_t i = 0; i < checklist.size(); ++i) {
        const std::string& card = rows[2 + i];
        SCOPED_TRACE(std::string(checklist[i].item));
        EXPECT_EQ(grid_info(card, "-row"), std::to_string(2 + i));
        const auto parts = tk::call({"winfo", "children", card}).str_list();
        std::vector<std::shared_ptr<ctk::CTkLabel>> labels;
        for (const std::string& p : parts)
            if (auto l = std::dynamic_pointer_cast<ctk::CTkLabel>(ctk::Widget::find(p))) labels.push_back(l);
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(labels[0]->text(), checklist[i].status);
        EXPECT_EQ(labels[1]->text(), checklist[i].item);
        EXPECT_EQ(labels[2]->text(), checklist[i].note);
        const std::string colour = ctk::opt_color("text_color", labels[0]->cget("text_color")).light;
        EXPECT_EQ(colour, std::string(checklist[i].status == "阻断上线" ? settings::RED : settings::ORANGE));
        // The state stands centred across both rows of its card, 76 wide.
        EXPECT_EQ(grid_info(labels[0]->path(), "-rowspan"), "2");
        EXPECT_EQ(ctk::opt_int("width", labels[0]->cget("width")), 76);
        // The note wraps inside the card, leaving the state's column free.
        const int card_width = tk::call({"winfo", "width", card}).to_int();
        EXPECT_EQ(ctk::opt_int("wraplength", labels[2]->cget("wraplength")), std::max(140, card_width - 128));
        EXPECT_LE(tk::call({"winfo", "rootx", labels[2]->path()}).to_int() + labels[2]->winfo_width(),
                  tk::call({"winfo", "rootx", card}).to_int() + card_width);
    }
    EXPECT_EQ(std::dynamic_pointer_cast<ctk::CTkLabel>(ctk::Widget::find(rows[12]))->text(), "官方依据");
    EXPECT_EQ(grid_info(rows[12], "-row"), "12");
    EXPECT_EQ(grid_info(rows[13], "-row"), "13");
    const auto links = tk::call({"winfo", "children", rows[13]}).str_list();
    std::vector<std::shared_ptr<ctk::CTkButton>> buttons;
    for (const std::string& p : links)
        if (auto b = std::dynamic_pointer_cast<ctk::CTkButton>(ctk::Widget::find(p))) buttons.push_back(b);
    ASSERT_EQ(buttons.size(), pavo_pricing_catalog::LEGAL_SOURCES.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text(), std::string(pavo_pricing_catalog::LEGAL_SOURCES[i].first) + "  ↗");
        const std::string pady = grid_info(buttons[i]->path(), "-pady");
        EXPECT_EQ(pady, i == 0 ? "8 1" : i + 1 == buttons.size() ? "1 8" : "1") << i;
    }
    shot("compliance_top");
    // Each link opens its own source, also after scrolling down to it.
    for (int i = 0; i < 3; ++i) {
        tk::settle();
        tk::call({page->main_area()->parent_canvas_path(), "yview", "moveto", 1});
    }
    tk::settle();
    shot("compliance_sources");
    for (std::size_t i : {std::size_t{3}, std::size_t{0}}) {
        tk::pump(400); // apart from the previous click: no double click
        const std::size_t before = opened().size();
        click(buttons[i]->path());
        wait_until([&] { return opened().size() > before; });
    }
    EXPECT_EQ(opened(), (std::vector<std::string>{std::string(pavo_pricing_catalog::LEGAL_SOURCES[3].second),
                                                  std::string(pavo_pricing_catalog::LEGAL_SOURCES[0].second)}));

    // No items: the heading comes right under the header; one source has 8 above and below.
    const std::array<pavo_pricing_catalog::LegalSource, 1> one{{{"个人信息保护法", "https://example.org/pipl"}}};
    frame = draw(std::span<const pavo_pricing_catalog::ComplianceItem>(), std::span(one));
    const auto few = children(frame);
    ASSERT_EQ(few.size(), 4u);
    EXPECT_EQ(grid_info(few[2], "-row"), "2");
    const auto single = tk::call({"winfo", "children", few[3]}).str_list();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(grid_info(single[0], "-pady"), "8");
    app.destroy();
}

} // namespace
