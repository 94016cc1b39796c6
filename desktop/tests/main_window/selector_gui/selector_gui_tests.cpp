#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cmath>
#include <mutex>
#include <optional>

#include "ctk/theme.h"
#include "pavo_ui/web_view/view.h"
#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/agent_picker/agent_picker.h"
#include "pavo_app/agent_picker/agent_selector.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/media_selector/selector.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/agnes_provider.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_app/composer/composer.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

#include <fmt/format.h>
#include "pavo_ui/palette.h"

namespace sel = pavo_app::media_selector;
using namespace pavo_app;
using pavo_app::composer::Composer;
using pavo_app::main_window::App, pavo_app::main_window::install_extensions, pavo_app::main_window::ui_patches;
using pavo_app::window::register_agent_provider;
using pavo_base::Value;
using testing_support::HttpServer, testing_support::ScriptedResponse;
using namespace test_support::gui;

namespace {

// A Codex stand-in that records the models it is given.
class ModelCodex : public test_support::StandInAgent {
public:
    using StandInAgent::StandInAgent;
    std::pair<bool, std::string> set_model(const std::string& model, const pavo_runtime::core::TurnContext&) override {
        {
            std::lock_guard lock(mutex);
            models.push_back(model);
        }
        // An agent that restarts its server for the new model takes its time.
        if (hold.valid()) hold.wait();
        answered = true;
        return {true, ""};
    }
    std::vector<std::string> given() {
        std::lock_guard lock(mutex);
        return models;
    }
    std::mutex mutex;
    std::vector<std::string> models;
    std::shared_future<void> hold; // set_model answers once it is ready
    std::atomic<bool> answered{false};
};

class SelectorGui : public test_support::PavoWindowTest {
protected:
    void rows_menus_share_one_height_and_their_colours();
    testing_support::ScopedEnv env;
    HttpServer server; // the account service
    HttpServer agnes;  // the Agnes service
    std::mutex built_mutex;
    std::vector<std::shared_ptr<ModelCodex>> built;
    std::shared_future<void> model_hold; // given to each Codex stand-in

    void SetUp() override {
        PavoWindowTest::SetUp();
        use_account_service(server.base_url());
        sign_in(9);
        env.set("PAVO_AGNES_HOST", agnes.base_url());
        register_agent_provider("codex", [this](pavo_runtime::core::ConversationApp& a) {
            auto p = std::make_shared<ModelCodex>(a);
            p->hold = model_hold;
            std::lock_guard lock(built_mutex);
            built.push_back(p);
            return p;
        });
        install_composer_icons();
    }
    void TearDown() override { register_agent_provider("codex", nullptr); }
    // A click, and a moment for the popup it opens or closes.
    static void click(const std::string& path, int dx = 0, int dy = 0) {
        test_support::gui::click(path, dx, dy);
        tk::pump(150);
    }
    static int rootx(const std::shared_ptr<ctk::Widget>& w) { return w->winfo_rootx(); }
    static std::shared_ptr<ctk::Widget> find_text(const std::string& root, const std::string& text) {
        const auto found = widgets_showing(root, text);
        return found.empty() ? nullptr : found.front();
    }
    sel::Selector& selector(App& app) {
        install_extensions(app.faces(), ui_patches());
        if (!app.extensions().component(sel::COMPONENT)) sel::install(app.faces()); // a later test of the same process
        return *dynamic_cast<sel::Selector*>(app.extensions().component(sel::COMPONENT));
    }
    // The key dialog opened from a popup's Agnes row is not covered by the popup
    // (a borderless popup stays above every managed window): its field takes
    // the typing as it opens, a click on it lands there too; once the dialog
    // is cancelled the popup shows again. On the bare server and under a
    // window manager alike.
    void key_dialog_over_popup(sel::Selector& s) {
        click(s.model_button()->path(), 6, 0);
        ASSERT_TRUE(s.popups().is_shown(sel::PopupKind::model));
        auto key_button = find_text(s.popups().popup(sel::PopupKind::model)->path(), "输入 API Key");
        ASSERT_TRUE(key_button);
        click(key_button->path());
        wait_until([&] { return s.key_dialog() && s.key_dialog()->entry && s.key_dialog()->entry->winfo_ismapped(); });
        auto dialog = s.key_dialog();
        ASSERT_TRUE(dialog && dialog->entry);
        tk::settle();
        // The field has the keyboard as the dialog opens: typing needs no click.
        xdotool({"type", "--delay", "10", "sk-"});
        wait_until([&] { return dialog->entry->get() == "sk-"; });
        EXPECT_EQ(dialog->entry->get(), "sk-") << "the key field took the typing as the dialog opened";
        click(dialog->entry->path());
        xdotool({"key", "End"});
        xdotool({"type", "--delay", "10", "seen"});
        wait_until([&] { return dialog->entry->get().ends_with("seen"); });
        EXPECT_TRUE(dialog->entry->get().ends_with("seen")) << "the click reached the dialog's entry";
        EXPECT_TRUE(s.popups().is_open(sel::PopupKind::model));
        auto cancel = find_text(dialog->dialog->path(), "取消");
        ASSERT_TRUE(cancel);
        click(cancel->path());
        wait_until([&] { return !s.key_dialog() && s.popups().is_shown(sel::PopupKind::model); });
        EXPECT_FALSE(s.key_dialog());
        EXPECT_TRUE(s.popups().is_shown(sel::PopupKind::model)) << "the popup comes back";
        EXPECT_FALSE(pavo_runtime::core::has_agnes_api_key());
    }
    // An Agnes row of the model popup lights under the pointer on its own face
    // or its name and goes back to its fill on the key button, its mark and
    // note, with the window answering all along while the pointer rests there.
    void agnes_row_lights_over_its_name(sel::Selector& s) {
        click(s.model_button()->path(), 6, 0);
        ASSERT_TRUE(s.popups().is_shown(sel::PopupKind::model));
        auto key_button = find_text(s.popups().popup(sel::PopupKind::model)->path(), "输入 API Key");
        ASSERT_TRUE(key_button);
        const std::string controls = tk::call({"winfo", "parent", key_button->path()}).str();
        const std::string row = tk::call({"winfo", "parent", controls}).str();
        auto face = [&] {
            const auto shot =
                testing_support::take_screenshot(testing_support::screenshot_dir() / "agnes_row_hover.png");
            const auto p = shot.pixel(root_x(row) + 4, root_y(row) + test_support::gui::height(row) / 2);
            return fmt::format("#{:02X}{:02X}{:02X}", p.r, p.g, p.b);
        };
        const std::string at_rest = face();
        EXPECT_NE(at_rest, std::string(pavo_ui::palette::CARD4));
        // Onto the row's face, left of its name.
        move_pointer({root_x(row) + 6, root_y(row) + test_support::gui::height(row) / 2});
        EXPECT_TRUE(wait_until([&] { return face() == pavo_ui::palette::CARD4; })) << face();
        // Onto the key button: the row's own fill comes back.
        move_to(key_button->path());
        EXPECT_TRUE(wait_until([&] { return face() == at_rest; })) << face();
        // Resting there, the window keeps answering and the row stays at rest.
        for (int i = 0; i < 5; ++i) {
            tk::pump(100);
            EXPECT_EQ(tk::call({"winfo", "exists", row}).to_int(), 1);
        }
        EXPECT_EQ(face(), at_rest);
        // Back onto the name, then away from the popup.
        move_pointer({root_x(row) + 40, root_y(row) + test_support::gui::height(row) / 2});
        EXPECT_TRUE(wait_until([&] { return face() == pavo_ui::palette::CARD4; })) << face();
        move_pointer({root_x(row) + test_support::gui::width(row) / 2, root_y(row) - 60});
        EXPECT_TRUE(wait_until([&] { return face() == at_rest; })) << face();
    }
    // The key dialog's field is drawn whole: its 2 px border runs down the
    // right edge and along the bottom between the rounded corners, and the
    // corner itself is round.
    void key_field_is_drawn_whole(const sel::Selector::KeyDialog& dialog) {
        const std::string canvas = dialog.entry->canvas_path();
        // Read again at each look: a window manager may still move the new dialog
        // into its place after it is mapped (on a busy machine, well after).
        int x = 0, y = 0, w = 0, h = 0;
        auto place = [&] { x = root_x(canvas), y = root_y(canvas), w = width(canvas), h = height(canvas); };
        const testing_support::Rgb border{0x3B, 0x3B, 0x40};
        std::optional<testing_support::Screenshot> shot;
        auto bordered = [&](int px, int py) { return shot->pixel(px, py) == border; };
        auto edges_drawn = [&] {
            bool all = true;
            for (int dy = 12; dy < h - 12; ++dy)
                all = all && bordered(x + w - 1, y + dy) && bordered(x + w - 2, y + dy);
            for (int dx = 12; dx < w - 12; dx += 7)
                all = all && bordered(x + dx, y + h - 1) && bordered(x + dx, y + h - 2);
            return all;
        };
        // Once the dialog is drawn (on a busy machine the server may lag behind).
        wait_until([&] {
            place();
            shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "agnes_key_entry.png");
            return edges_drawn();
        });
        for (int dy = 12; dy < h - 12; ++dy) EXPECT_TRUE(bordered(x + w - 1, y + dy)) << "right edge, row " << dy;
        for (int dx = 12; dx < w - 12; dx += 7)
            EXPECT_TRUE(bordered(x + dx, y + h - 1)) << "bottom edge, column " << dx;
        EXPECT_FALSE(bordered(x + w - 1, y + h - 1)) << "the bottom right corner is round";
    }
    static void reveal(App& app) {
        wait_until([&] { return app.chrome().revealed(); });
        tk::settle();
    }
};

} // namespace

// A model change whose agent takes its time to take the model (an OpenCode
// server restarting for its new route) runs beside the window: while the agent
// has not answered, keys typed into the composer land at once.
TEST_F(SelectorGui, AModelChangeTheAgentTakesItsTimeOverLeavesTheWindowAnsweringKeys) {
    std::promise<void> release;
    model_hold = release.get_future().share();
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    App& app = on_screen.app;
    sel::Selector& s = *selector_of_window;
    click(s.model_button()->path());
    ASSERT_TRUE(s.popups().is_open(sel::PopupKind::model));
    auto row = find_text(s.popups().popup(sel::PopupKind::model)->path(), "qwen3.8-max");
    ASSERT_TRUE(row);
    click(row->path());
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(built_mutex);
        return !built.empty() && !built.back()->given().empty();
    }));
    const std::shared_ptr<ModelCodex> agent = [&] {
        std::lock_guard lock(built_mutex);
        return built.back();
    }();
    ASSERT_FALSE(agent->answered) << "the agent is still taking the model";
    const std::string box = app.composer().input()->textbox_path();
    test_support::gui::focus(box);
    ASSERT_EQ(tk::call({"focus"}).str(), box);
    testing_support::ChildProcess typing({.argv = {"xdotool", "type", "--delay", "20", "still here"}});
    EXPECT_TRUE(wait_until([&] { return app.composer().text() == "still here"; })) << app.composer().text();
    EXPECT_FALSE(agent->answered) << "the keys landed while the agent had not answered";
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return agent->answered.load(); }));
    typing.wait(std::chrono::seconds(5));
    app.destroy();
}

TEST_F(SelectorGui, BottomRowModelPopupChoiceEscapeOutsideClicksAndSeeThroughCorners) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    App& app = on_screen.app;
    sel::Selector& s = *selector_of_window;
    Composer& composer = app.composer();
    ASSERT_TRUE(s.model_button());
    // attach, access, gap, media, reasoning, model, agent, send
    EXPECT_LT(rootx(composer.access_menu()), rootx(s.media_button()));
    EXPECT_LT(rootx(s.media_button()), rootx(composer.thinking_menu()));
    EXPECT_LT(rootx(composer.thinking_menu()), rootx(s.model_button()));
    EXPECT_LT(rootx(s.model_button()), rootx(composer.agent_menu()));
    EXPECT_LT(rootx(composer.agent_menu()), rootx(composer.send_button()));
    const std::string before = tk::call({"bind", ".", "<Button-1>"}).str();

    click(s.model_button()->path());
    ASSERT_TRUE(s.popups().is_open(sel::PopupKind::model));
    auto popup = s.popups().popup(sel::PopupKind::model);
    EXPECT_LE(popup->winfo_rooty() + popup->winfo_height(), s.model_button()->winfo_rooty()) << "above its button";
    // The corners are cut away: the composer behind shows, never the key colour.
    const auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "model-popup.png");
    const auto corner = shot.pixel(popup->winfo_rootx() + 1, popup->winfo_rooty() + 1);
    EXPECT_FALSE(corner.r == 1 && corner.g == 2 && corner.b == 3);
    const auto inside = shot.pixel(popup->winfo_rootx() + 40, popup->winfo_rooty() + 40);
    EXPECT_FALSE(inside == corner) << "the shell's own colour inside";
    auto row = find_text(popup->path(), "qwen3.8-max");
    ASSERT_TRUE(row);
    click(row->path());
    wait_until([&] { return !built.empty() && !built.back()->given().empty(); });
    ASSERT_FALSE(built.empty());
    {
        EXPECT_EQ(app.conversation().app_state().tree().get("active_model"), Value("qwen3.8-max"))
            << "built " << built.size();
    }
    ASSERT_FALSE(built.back()->given().empty());
    EXPECT_EQ(built.back()->given().back(), "qwen3.8-max");
    EXPECT_FALSE(s.popups().is_open(sel::PopupKind::model));
    EXPECT_EQ(s.model_button()->get(), "qwen3.8-max");

    click(s.model_button()->path());
    ASSERT_TRUE(s.popups().is_open(sel::PopupKind::model));
    xdotool({"key", "Escape"});
    tk::pump(100);
    EXPECT_FALSE(s.popups().is_open(sel::PopupKind::model)) << "Escape closes it";
    tk::pump(700); // past the double-click time: the next press is a press of its own
    click(s.model_button()->path(), 6, 0);
    ASSERT_TRUE(s.popups().is_open(sel::PopupKind::model));
    click(composer.input()->path());
    tk::pump(100);
    EXPECT_FALSE(s.popups().is_open(sel::PopupKind::model)) << "an outside click closes it";
    EXPECT_EQ(tk::call({"bind", ".", "<Button-1>"}).str(), before) << "only our handlers are removed";
    // A press in the conversation page reaches Tk only as the page's event.
    const std::string page_press(pavo_ui::web_view::kPagePressEvent);
    for (sel::PopupKind kind : {sel::PopupKind::model, sel::PopupKind::media}) {
        tk::pump(700);
        click((kind == sel::PopupKind::model ? s.model_button() : s.media_button())->path(), 6, 0);
        ASSERT_TRUE(s.popups().is_open(kind));
        tk::call({"event", "generate", ".", page_press});
        tk::pump(100);
        EXPECT_FALSE(s.popups().is_open(kind)) << "a press in the page closes it";
        EXPECT_EQ(tk::call({"bind", ".", page_press}).str(), "");
    }
}

// The bottom row's menus are one height: the media, reasoning and model
// buttons are the row's own (32 high, corner radius 8), and so is the agent
// picker's selector once it takes the agent cell (it copies the model
// button). The reasoning and agent menus are made anew in the row's colours;
// the model button keeps the composer menu's colours where it has them.
void SelectorGui::rows_menus_share_one_height_and_their_colours() {
    test_support::ShownWindow on_screen(options(), [&](App& a) {
        install_extensions(a.faces(), ui_patches());
        if (!a.extensions().component("agent_picker")) agent_picker::install(a.faces());
        if (!a.extensions().component(sel::COMPONENT)) sel::install(a.faces());
    });
    App& app = on_screen.app;
    auto& s = *dynamic_cast<sel::Selector*>(app.extensions().component(sel::COMPONENT));
    Composer& composer = app.composer();
    // The agent picker's selector stands in the agent cell after its refresh.
    ASSERT_TRUE(wait_until(
        [&] { return std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(composer.agent_menu()) != nullptr; }));
    tk::settle();
    auto thinking = composer.thinking_menu();
    auto agent = composer.agent_menu();
    ASSERT_TRUE(thinking && agent && s.model_button() && s.media_button());
    EXPECT_EQ(thinking->get(), "中");
    EXPECT_EQ(agent->get(), "Codex");
    EXPECT_EQ(composer.shown_model_menu(), s.model_button());
    // The model button is the composer's model menu, and the menu it replaced
    // is gone: no hidden menu is left in the card to be updated instead.
    EXPECT_EQ(composer.model_menu(), s.model_button());
    const std::string card = s.model_button()->parent_path();
    for (const tk::Value& child : tk::call({"winfo", "children", card}).list())
        if (std::dynamic_pointer_cast<ctk::CTkOptionMenu>(ctk::Widget::find(child.str()))) {
            EXPECT_NE(tk::call({"grid", "info", child.str()}).str(), "") << child.str() << " is not in the row";
        }
    // A model set from the agent side shows at once, by its display name.
    composer.refresh_agent_controls("Codex", "doubao-seed-2-1-pro-260628");
    EXPECT_EQ(s.model_button()->get(), "doubao-seed-2-1-pro");
    struct Look {
        const char* what;
        std::shared_ptr<ctk::CTkOptionMenu> menu;
        const char *hover, *list, *text;
    };
    const Look looks[] = {
        {"media", s.media_button(), "#414146", "#2D2D30", "#D1D1D4"},
        {"reasoning", thinking, "#414146", "#2D2D30", "#D1D1D4"},
        {"model", s.model_button(), "#44444A", "#303034", "#D9D9DD"},
        {"agent", agent, "#44444A", "#303034", "#D9D9DD"},
    };
    const int row_y = s.model_button()->winfo_rooty();
    const int height = static_cast<int>(std::lround(32 * ctk::widget_scaling()));
    for (const Look& l : looks) {
        EXPECT_EQ(l.menu->winfo_height(), height) << l.what;
        EXPECT_EQ(l.menu->winfo_rooty(), row_y) << l.what << " stands in the row";
        EXPECT_EQ(ctk::opt_int("corner_radius", l.menu->cget("corner_radius")), 8) << l.what;
        EXPECT_EQ(ctk::opt_color("fg_color", l.menu->cget("fg_color")).light, "#37373A") << l.what;
        EXPECT_EQ(ctk::opt_color("button_hover_color", l.menu->cget("button_hover_color")).light, l.hover) << l.what;
        EXPECT_EQ(ctk::opt_color("dropdown_fg_color", l.menu->cget("dropdown_fg_color")).light, l.list) << l.what;
        EXPECT_EQ(ctk::opt_color("text_color", l.menu->cget("text_color")).light, l.text) << l.what;
    }
    EXPECT_EQ(thinking->winfo_width(), static_cast<int>(std::lround(78 * ctk::widget_scaling())));
    screenshot(app, "selector_row.png");

    // Under the pointer a menu is lit whole: the value's label takes the lit
    // fill with the box, no darker box is left around the text; off it, both
    // are at rest again.
    auto rgb = [](const std::string& hex) {
        return testing_support::Rgb{static_cast<std::uint8_t>(std::stoi(hex.substr(1, 2), nullptr, 16)),
                                    static_cast<std::uint8_t>(std::stoi(hex.substr(3, 2), nullptr, 16)),
                                    static_cast<std::uint8_t>(std::stoi(hex.substr(5, 2), nullptr, 16))};
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(l.what);
        const std::string label = l.menu->text_path();
        move_to(l.menu->path());
        ASSERT_TRUE(wait_until([&] { return tk::call({label, "cget", "-background"}).str() == l.hover; }));
        tk::settle();
        auto lit = testing_support::take_screenshot(testing_support::screenshot_dir() /
                                                    (std::string("selector_hover_") + l.what + ".png"));
        // A corner of the label (no glyph there) and the box beside it.
        EXPECT_EQ(lit.pixel(root_x(label) + 1, root_y(label) + 1), rgb(l.hover));
        EXPECT_EQ(lit.pixel(root_x(label) - 2, root_y(label) + test_support::gui::height(label) / 2), rgb(l.hover));
        move_pointer({root_x(app.chrome().root()->path()) + 400, root_y(app.chrome().root()->path()) + 200});
        EXPECT_TRUE(wait_until([&] { return tk::call({label, "cget", "-background"}).str() == "#37373A"; }));
    }

    // A choice in the new reasoning menu reaches the state, and the composer
    // keeps it current.
    std::get<ctk::ValueCommand>(thinking->cget("command"))("高");
    EXPECT_EQ(app.conversation().app_state().tree().get("requested_reasoning_level"), Value("高"));
    EXPECT_EQ(composer.thinking_menu()->get(), "高");
}

TEST_F(SelectorGui, MediaParametersFollowTheirModelAndLandInTheSavedStateFile) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    App& app = on_screen.app;
    sel::Selector& s = *selector_of_window;
    click(s.media_button()->path());
    ASSERT_TRUE(s.popups().is_open(sel::PopupKind::media));
    auto popup = s.popups().popup(sel::PopupKind::media);
    auto resolution = std::dynamic_pointer_cast<ctk::CTkOptionMenu>(find_text(popup->path(), "720P"));
    ASSERT_TRUE(resolution);
    const auto& values = resolution->values();
    const auto at = std::find(values.begin(), values.end(), "480P");
    ASSERT_NE(at, values.end());
    resolution->choose(static_cast<std::size_t>(at - values.begin()));
    ASSERT_TRUE(app.conversation().flush_saves());
    std::string text = testing_support::read_file(*app.conversation().state_file());
    EXPECT_NE(text.find("\"resolution\": \"480p\""), std::string::npos) << text;

    // Choosing another image model refills the row's parameter menus: the
    // quality menu offers only what the new model takes and shows the value
    // stored for it.
    namespace prefs = pavo_runtime::media::preferences;
    const std::string standard(prefs::media_model_display_name(prefs::IMAGE_MODEL));
    const std::string pro(prefs::media_model_display_name(prefs::IMAGE_PRO_MODEL));
    auto image_model = find_text(popup->path(), standard);
    ASSERT_TRUE(image_model) << standard;
    // The image row's quality menu: the one whose values are the model's qualities.
    std::shared_ptr<ctk::CTkOptionMenu> quality;
    for (const auto& w : widgets_showing(popup->path(), "2K"))
        if (auto m = std::dynamic_pointer_cast<ctk::CTkOptionMenu>(w)) quality = m;
    ASSERT_TRUE(quality);
    EXPECT_EQ(quality->values(), (std::vector<std::string>{"2K", "4K"}));
    // The choices popup of the image row, then its pro model.
    click(image_model->path());
    ASSERT_TRUE(s.popups().is_open(sel::PopupKind::media_model));
    auto choice = find_text(s.popups().popup(sel::PopupKind::media_model)->path(), pro);
    ASSERT_TRUE(choice) << pro;
    click(choice->path());
    EXPECT_EQ(std::dynamic_pointer_cast<ctk::CTkOptionMenu>(image_model)->get(), pro);
    EXPECT_EQ(quality->values(), (std::vector<std::string>{"1K", "1.5K", "2K"}));
    EXPECT_EQ(quality->get(), "2K");
    {
        EXPECT_EQ(pavo_base::text_form(
                      prefs::normalize_media_parameters(app.conversation().app_state()).get("image").get("quality")),
                  "2K");
    }
    // 4K is no longer offered; a choice of what is offered is stored.
    const auto tier = std::find(quality->values().begin(), quality->values().end(), "1.5K");
    ASSERT_NE(tier, quality->values().end());
    quality->choose(static_cast<std::size_t>(tier - quality->values().begin()));
    ASSERT_TRUE(app.conversation().flush_saves());
    text = testing_support::read_file(*app.conversation().state_file());
    EXPECT_NE(text.find("\"quality\": \"1.5K\""), std::string::npos) << text;

    // The composer's media intent takes the words of either language.
    const std::pair<const char*, const char*> intents[] = {{" Video ", "video"}, {"视频", "video"}, {"图片", "image"},
                                                           {"音乐", "music"},    {"audio", ""},     {"", ""}};
    for (const auto& [word, kind] : intents) {
        EXPECT_EQ(sel::set_composer_media_intent(app.faces(), word), kind) << word;
        EXPECT_EQ(app.composer().media_intent(), kind);
    }
    sel::set_composer_media_intent(app.faces(), "image");
    sel::clear_composer_media_intent(app.faces());
    EXPECT_EQ(app.composer().media_intent(), "");
}

TEST_F(SelectorGui, AgnesKeyDialogShowsRefusalThenStoresTheKeyAndCloses) {
    using namespace std::chrono_literals;
    std::atomic<bool> accept{false};
    agnes.on("GET", "/v1/models", [&accept](const testing_support::RecordedRequest&) {
        if (accept) return ScriptedResponse::json(200, R"({"data": []})");
        return ScriptedResponse::json(401, R"({"error": "bad"})").after(1500ms);
    });
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    sel::Selector& s = *selector_of_window;
    s.show_agnes_key_dialog({});
    auto dialog = s.key_dialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->entry);
    tk::settle();
    key_field_is_drawn_whole(*dialog);
    dialog->entry->focus_set();
    tk::pump(100);
    xdotool({"type", "--delay", "10", "sk-agnes-111111"});
    xdotool({"key", "Return"});
    xdotool({"key", "Return"});
    wait_until([&] { return find_text(".", "Agnes API Key 验证失败，请检查后重试。") != nullptr; });
    EXPECT_TRUE(find_text(".", "Agnes API Key 验证失败，请检查后重试。"));
    EXPECT_EQ(agnes.request_count(), 1u) << "Return during a validation starts no second one";
    EXPECT_FALSE(pavo_runtime::core::has_agnes_api_key());
    accept = true;
    dialog->entry->focus_set();
    tk::pump(100);
    xdotool({"key", "Return"});
    wait_until([&] { return agnes.request_count() >= 2; });
    EXPECT_EQ(agnes.request_count(), 2u);
    wait_until([&] { return find_text(".", "已配置") != nullptr; });
    EXPECT_TRUE(find_text(".", "已配置")) << ctk::opt_text("text", dialog->status->cget("text"));
    EXPECT_TRUE(pavo_runtime::core::has_agnes_api_key());
    wait_until([&] { return !s.key_dialog(); }, std::chrono::milliseconds(5000));
    EXPECT_FALSE(s.key_dialog()) << "closes after 500 ms";
}

TEST_F(SelectorGui, TheKeyDialogOfAPopupRowLiesAboveThePopup) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    key_dialog_over_popup(*selector_of_window);
}

class SelectorGuiUnderOpenbox : public test_support::UnderOpenbox<SelectorGui> {};

TEST_F(SelectorGui, TheRowsMenusShareOneHeightAndTheirColours) {
    rows_menus_share_one_height_and_their_colours();
}
TEST_F(SelectorGuiUnderOpenbox, TheRowsMenusShareOneHeightAndTheirColours) {
    rows_menus_share_one_height_and_their_colours();
}

TEST_F(SelectorGuiUnderOpenbox, TheKeyDialogOfAPopupRowLiesAboveThePopup) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    key_dialog_over_popup(*selector_of_window);
}

// A sidebar entry that shows the chat closes the popup in its own handler,
// before the window's outside-click line of the same press runs: that line
// finds its command gone and does nothing, and no error reaches Tk's report
// (whose dialog would hold the whole window).
TEST_F(SelectorGui, ASidebarEntryThatClosesThePopupLeavesNoBackgroundError) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    sel::Selector& s = *selector_of_window;
    tk::call({"eval", "set ::selector_errors {}; proc ::bgerror {message} {lappend ::selector_errors $message}"});
    auto entry = find_text(".", "新建任务");
    ASSERT_TRUE(entry);
    for (int round = 0; round < 2; ++round) {
        tk::pump(700); // past the double-click time: each press is a press of its own
        click(s.model_button()->path(), 6, 0);
        ASSERT_TRUE(s.popups().is_open(sel::PopupKind::model));
        click(entry->path());
        tk::settle();
        EXPECT_FALSE(s.popups().is_open(sel::PopupKind::model));
    }
    EXPECT_EQ(tk::call({"set", "::selector_errors"}).str(), "");
    tk::call({"rename", "::bgerror", ""});
}

// An Agnes row lights over its name and not over its key button, on the bare
// server and under a window manager alike.
TEST_F(SelectorGui, AnAgnesRowLightsOverItsNameAndNotOverItsKeyButton) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    agnes_row_lights_over_its_name(*selector_of_window);
}

TEST_F(SelectorGuiUnderOpenbox, AnAgnesRowLightsOverItsNameAndNotOverItsKeyButton) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    agnes_row_lights_over_its_name(*selector_of_window);
}

TEST_F(SelectorGuiUnderOpenbox, TheAgnesKeyFieldIsDrawnWhole) {
    sel::Selector* selector_of_window = nullptr;
    test_support::ShownWindow on_screen(options(), [&](App& a) { selector_of_window = &selector(a); });
    selector_of_window->show_agnes_key_dialog({});
    auto dialog = selector_of_window->key_dialog();
    ASSERT_TRUE(dialog && dialog->entry);
    tk::settle();
    key_field_is_drawn_whole(*dialog);
}

// A composer build leaves a plain menu of the agent choices in the agent
// cell, which the agent picker's next refresh replaces by its selector in the
// same cell; the plain menu chooses through the window's agent_changed.
TEST_F(SelectorGui, AComposerBuildMakesAPlainAgentMenuThatThePickersSelectorReplaces) {
    test_support::ShownWindow on_screen(options(), [&](App& a) {
        install_extensions(a.faces(), ui_patches());
        if (!a.extensions().component("agent_picker")) agent_picker::install(a.faces());
        if (!a.extensions().component(sel::COMPONENT)) sel::install(a.faces());
    });
    App& app = on_screen.app;
    Composer& composer = app.composer();
    ASSERT_TRUE(wait_until(
        [&] { return std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(composer.agent_menu()) != nullptr; }));
    const std::vector<std::string> choices = composer.agent_menu()->values();
    app.pages().reload_chat_page(); // a fresh composer, built and reshaped at once
    auto plain = composer.agent_menu();
    ASSERT_TRUE(plain);
    EXPECT_EQ(typeid(*plain), typeid(ctk::CTkOptionMenu)) << "a plain menu stands in the cell after the build";
    EXPECT_EQ(plain->values(), choices);
    EXPECT_EQ(plain->get(), "Codex");
    const std::string column = tk::call({"dict", "get", tk::call({"grid", "info", plain->path()}), "-column"}).str();
    EXPECT_EQ(column, "6");
    ASSERT_TRUE(wait_until(
        [&] { return std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(composer.agent_menu()) != nullptr; }));
    EXPECT_FALSE(plain->exists());
    auto selector = composer.agent_menu();
    EXPECT_EQ(tk::call({"dict", "get", tk::call({"grid", "info", selector->path()}), "-column"}).str(), "6");
    EXPECT_TRUE(wait_until([&] { return selector->winfo_ismapped(); })) << "the selector is not on screen";
}
