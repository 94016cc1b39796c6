// The agent picker under a real Tk on Xvfb, clicked with xdotool: the catalog
// with its download rows, the install dialog's progress against a scripted
// HTTPS registry, current.json on disk before the dialog says done, choosing
// the installed agent, cancelling mid-install, the update row, the pop-up's
// dismissal, and screenshots of the rounded shell at scaling 1 and 1.5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/appearance.h"
#include "ctk/theme.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_app/agent_picker/agent_picker.h"
#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/agent_selector.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_ui/palette.h"
#include "pavo_ui/web_view/view.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "platform_window/window.h"
#include "pavo_base/text.h"
#include "testing/child_process.h"
#include "tests/main_window/agent_picker_gui/picker_gui_support.h"
#include "tests/support/gui_window.h"
#include "testing/http_server.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "testing/tls_front.h"
#include "testing/xvfb.h"
#include "tk/commands.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace dm = pavo_runtime::installs::agents;
using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::main_window::install_extensions;
using pavo_app::window::register_agent_provider;
using pavo_app::window::register_builtin_agents;
using namespace picker_gui;
using pavo_base::Dict;
using testing_support::ScriptedResponse;
using testing_support::write_file;

namespace {

std::string integrity(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha512(), nullptr);
    std::string b64(4 * ((n + 2) / 3) + 1, '\0');
    b64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), d, static_cast<int>(n))));
    return "sha512-" + b64;
}

class AgentPickerGui : public testing_support::GuiTest {
protected:
    testing_support::TempHome home;
    testing_support::StartedProcesses processes;
    testing_support::HttpServer billing, registry;
    testing_support::TlsFront front{registry.port()};
    testing_support::ScopedEnv env;
    std::unique_ptr<RecordingDialogs> recorded = std::make_unique<RecordingDialogs>();
    RecordingDialogs* dialogs = recorded.get();

    void SetUp() override {
        env.set("PAVO_NPM_MIRROR_REGISTRY", front.base_url());
        env.set("PAVO_NODE_MIRROR_BASE", front.base_url() + "/-/binary/node");
        env.set("PAVO_INSTALLER_CA_FILE", front.ca_file().string());
        env.set("npm_config_update_notifier", "false");
        billing_client::reload_data_paths();
        write_file(pavo_data::PavoDataPaths::defaults().settings / "billing_settings.json",
                   R"({"billing_api_url": ")" + billing.base_url() + "\"}");
        billing_client::save_auth(Dict{{"access_token", "t"}, {"user", Dict{{"id", 5}}}});
        register_builtin_agents();
        for (auto [id, name] : {std::pair{"codex", "Codex"}, {"opencode", "OpenCode"}, {"hermes", "Hermes"}})
            register_agent_provider(
                id, [id = std::string(id), name = std::string(name)](pavo_runtime::core::ConversationApp& a) {
                    return std::make_shared<StubAgent>(a, id, name);
                });
    }
    void TearDown() override {
        tk::set_default_dialogs(nullptr); // the windows left the recorder in place
        for (const char* id : {"codex", "opencode", "hermes"}) register_agent_provider(id, nullptr);
    }
    ~AgentPickerGui() override {
        const auto left = processes.survivors();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
    }
    std::string url(const std::string& p) const { return front.base_url() + p; }

    // opencode-ai@version on the scripted registry. With `payload` the package
    // carries that many incompressible bytes besides, its tarball comes in
    // eight pieces 300 ms apart, and its install script starts the stand-in,
    // which makes OpenCode's first-start folders where its environment says.
    void publish(const std::string& version, bool stall_tarball = false, std::size_t payload = 0) {
        const fs::path folder = home.home() / "pkg" / version;
        const std::string script = payload ? ", \"scripts\": {\"postinstall\": \"./bin/opencode.exe\"}, "
                                             "\"hasInstallScript\": true"
                                           : "";
        write_file(folder / "package.json",
                   "{\"name\": \"opencode-ai\", \"version\": \"" + version + "\"" + script + "}");
        if (payload) {
            std::mt19937_64 random(11);
            std::string bytes(payload, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            write_file(folder / "payload.bin", bytes);
        }
        write_file(folder / "bin" / "opencode.exe",
                   "#!/bin/sh\nmkdir -p \"${XDG_CACHE_HOME:-$HOME/.cache}/opencode/bin\" "
                   "\"${XDG_CONFIG_HOME:-$HOME/.config}/opencode\" \"${XDG_DATA_HOME:-$HOME/.local/share}/opencode\" "
                   "\"${XDG_STATE_HOME:-$HOME/.local/state}/opencode\"\necho " +
                       version + "\n");
        fs::permissions(folder / "bin" / "opencode.exe", fs::perms::owner_all);
        const fs::path tgz_path = home.home() / "pkg" / (version + ".tgz");
        const std::string cmd =
            "tar czf '" + tgz_path.string() + "' -C '" + folder.string() + "' --transform 's,^\\.,package,' .";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string tgz = testing_support::read_file(tgz_path);
        const std::string tarball_path = "/opencode-ai/-/opencode-ai-" + version + ".tgz";
        const std::string dist =
            "{\"tarball\": \"" + url(tarball_path) + "\", \"integrity\": \"" + integrity(tgz) + "\"}";
        registry.on("GET", "/opencode-ai/latest",
                    ScriptedResponse::json(200, "{\"version\": \"" + version + "\", \"dist\": " + dist + "}"));
        registry.on("GET", "/opencode-ai",
                    ScriptedResponse::json(200, "{\"name\": \"opencode-ai\", \"dist-tags\": {\"latest\": \"" + version +
                                                    "\"}, \"versions\": {\"" + version +
                                                    "\": {\"name\": \"opencode-ai\", \"version\": \"" + version + "\"" +
                                                    script + ", \"dist\": " + dist + "}}}"));
        ScriptedResponse archive = ScriptedResponse::text(200, tgz, "application/octet-stream");
        if (payload) {
            archive.chunks.clear();
            const std::size_t piece = tgz.size() / 8 + 1;
            for (std::size_t at = 0; at < tgz.size(); at += piece)
                archive.chunks.push_back({tgz.substr(at, piece), std::chrono::milliseconds(300)});
        }
        // The registry gives no "size": the tarball's HEAD tells it.
        registry.on("HEAD", tarball_path, ScriptedResponse::text(200, tgz, "application/octet-stream"));
        registry.on("GET", tarball_path, stall_tarball ? ScriptedResponse::stall() : std::move(archive));
    }

    // npm's failure: the whole text in the detail line, under "安装失败";
    // no box of output is added.
    void failed_install_shows_npms_lines(const std::string& picture) {
        // The release resolves, but the registry no longer has the package for npm.
        registry.on("GET", "/opencode-ai/latest",
                    ScriptedResponse::json(200, "{\"version\": \"1.4.0\", \"dist\": {\"tarball\": \"" +
                                                    url("/opencode-ai/-/opencode-ai-1.4.0.tgz") + "\"}}"));
        registry.on("GET", "/opencode-ai", ScriptedResponse::json(404, "{\"error\": \"Not found\"}"));
        tk::Interp interp;
        App app(options());
        start(app);
        agent_picker::download_controller().open_install_dialog(app.faces(), "opencode");
        auto dialog = agent_picker::download_controller().dialog("opencode");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(pump_until([&] { return dialog->finished(); }, 180000));
        tk::settle();
        EXPECT_EQ(dialog->status_text(), "安装失败");
        const std::string detail = dialog->detail_text();
        EXPECT_TRUE(detail.starts_with("OpenCode 安装失败：\n")) << detail;
        EXPECT_NE(detail.find("404"), std::string::npos) << detail;
        EXPECT_EQ(dialog->action_text(), "关闭");
        EXPECT_TRUE(test_support::gui::widgets_in<ctk::CTkTextbox>(dialog->window()->path()).empty());
        EXPECT_TRUE(with_text(dialog->window()->path(), "复制输出").empty());
        expect_failure_in_view(*dialog, true);
        screenshot(picture);
        close_by_its_button(*dialog);
        app.destroy();
    }

    struct Box {
        long long x = 0, y = 0, w = 0, h = 0;
        bool holds(const Box& o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
        std::string text() const {
            return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
        }
    };
    static Box box_of(const std::string& path) {
        auto n = [&](const char* what) { return tk::call({"winfo", what, path}).to_int(); };
        return {n("rootx"), n("rooty"), n("width"), n("height")};
    }
    // What the user reads of a finished dialog: the window on the screen, the
    // note and "关闭" whole inside it, and (`whole_detail`) every line of the
    // detail whole inside the card, none cut at its right or bottom edge.
    static void expect_failure_in_view(const agent_picker::AgentInstallDialog& dialog, bool whole_detail) {
        tk::settle();
        const std::string window = dialog.window()->path();
        const Box screen{0, 0, tk::call({"winfo", "screenwidth", window}).to_int(),
                         tk::call({"winfo", "screenheight", window}).to_int()};
        const Box shown = box_of(window);
        EXPECT_TRUE(screen.holds(shown)) << shown.text();
        for (const char* text : {"关闭", "完成后即可在 Agent 列表中使用。"}) {
            const auto found = with_text(window, text);
            ASSERT_EQ(found.size(), 1u) << text;
            EXPECT_TRUE(tk::call({"winfo", "ismapped", found.front()}).to_int() == 1) << text;
            const Box b = box_of(found.front());
            EXPECT_TRUE(b.h > 0 && shown.holds(b)) << text << " at " << b.text() << " in " << shown.text();
        }
        // On the screen too: the window's rounded outline took its new size, so
        // the button shows its own fill there, not what lies behind the window.
        const Box button = box_of(with_text(window, "关闭").front());
        for (int i = 0; i < 20; ++i) tk::pump(25);
        const auto shot =
            testing_support::take_screenshot(testing_support::screenshot_dir() / "dialog_close_button.png");
        const testing_support::Rgb fill =
            shot.pixel(static_cast<int>(button.x + 1), static_cast<int>(button.y + button.h / 2));
        auto rgb = [](std::string_view hex) {
            auto byte = [&](int at) {
                return static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
            };
            return testing_support::Rgb{byte(1), byte(3), byte(5)};
        };
        // Its fill, or its hover fill under the pointer.
        EXPECT_TRUE(fill == rgb(pavo_ui::palette::CARD3) || fill == rgb(pavo_ui::palette::CARD4))
            << ::testing::PrintToString(fill) << " at the button's edge, " << shot.png();
        if (!whole_detail) return;
        const std::string lines = dialog.detail_label()->text_path();
        const Box text = box_of(lines);
        const Box card = box_of(dialog.card()->path());
        EXPECT_GE(text.w, tk::call({"winfo", "reqwidth", lines}).to_int()) << "a wrapped line is cut at its end";
        EXPECT_GE(text.h, tk::call({"winfo", "reqheight", lines}).to_int()) << "the last lines are cut";
        EXPECT_TRUE(card.holds(text)) << text.text() << " in the card " << card.text();
    }
    // The user's way out: a click on "关闭" closes the dialog.
    void close_by_its_button(const agent_picker::AgentInstallDialog& dialog) {
        const auto close = with_text(dialog.window()->path(), "关闭");
        ASSERT_EQ(close.size(), 1u);
        click(close.front());
        EXPECT_TRUE(
            pump_until([] { return agent_picker::download_controller().dialog("opencode") == nullptr; }, 20000));
    }

    // Failures whose text runs over many lines: a sentence without breaks
    // (the registry's size is a long text), a registry's long reason for its
    // 404, and one taller than the screen. The text wraps inside the card, the
    // window grows for it, and "关闭" stays on the screen and closes it.
    void long_failures_stay_in_view(const std::string& picture) {
        std::string sentence;
        while (sentence.size() < 400) sentence += "the registry mirror at this address no longer serves the package ";
        std::string screenful;
        while (screenful.size() < 20000) screenful += "the registry mirror refused the request again ";
        const std::string junk(160, 'x');
        struct Case {
            std::string name;
            ScriptedResponse latest;
            std::string shown; // a piece of the detail
            bool whole_detail;
        };
        ScriptedResponse refused = ScriptedResponse::json(404, "{}");
        refused.reason = sentence;
        ScriptedResponse refused_long = ScriptedResponse::json(404, "{}");
        refused_long.reason = screenful;
        const std::vector<Case> cases{
            {"size",
             ScriptedResponse::json(200, "{\"version\": \"1.4.0\", \"dist\": {\"tarball\": \"" +
                                             url("/opencode-ai/-/opencode-ai-1.4.0.tgz") + "\", \"size\": \"" + junk +
                                             "\"}}"),
             "OpenCode 下载源返回的文件大小无效：" + junk, true},
            {"reason", refused, std::string(pavo_base::strip(sentence)), true},
            {"screenful", refused_long, screenful.substr(0, 200), false},
        };
        const Case* current = &cases.front();
        registry.on("GET", "/opencode-ai/latest",
                    [&current](const testing_support::RecordedRequest&) { return current->latest; });
        tk::Interp interp;
        App app(options());
        start(app);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            current = &c;
            // From the picker's row, as the user starts it.
            open_popup(app);
            click(with_text(agent_picker::open_agent_popup()->path(), "OpenCode").front());
            ASSERT_TRUE(
                pump_until([] { return agent_picker::download_controller().dialog("opencode") != nullptr; }, 20000));
            auto dialog = agent_picker::download_controller().dialog("opencode");
            ASSERT_TRUE(pump_until([&] { return dialog->finished(); }, 180000));
            EXPECT_EQ(dialog->status_text(), "安装失败");
            EXPECT_NE(dialog->detail_text().find(c.shown), std::string::npos) << dialog->detail_text();
            // The status line keeps to one line.
            const auto status = with_text(dialog->window()->path(), "安装失败");
            ASSERT_EQ(status.size(), 1u);
            EXPECT_EQ(tk::call({status.front(), "cget", "-wraplength"}).to_int(), 0);
            expect_failure_in_view(*dialog, c.whole_detail);
            screenshot(c.name + "_" + picture);
            close_by_its_button(*dialog);
        }
        app.destroy();
    }

    // The catalog pop-up as the user sees it: its shell, its rows and their
    // buttons drawn alike on their left and right sides, the shell's border
    // and each row's rounded corners on the right too (a shape drawn past the
    // canvas's right edge loses both there).
    void popup_is_drawn_alike_on_both_sides(const std::string& picture) {
        tk::Interp interp;
        App app(options());
        start(app);
        open_popup(app);
        const auto popup = agent_picker::open_agent_popup();
        ASSERT_TRUE(popup);
        for (int i = 0; i < 20; ++i) tk::pump(25);
        const auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / picture);
        std::vector<std::string> faults;
        std::size_t read = 0;
        for (const auto& box : test_support::gui::widgets_in<ctk::BoxWidget>(popup->path())) {
            if (!box->winfo_ismapped() || box->winfo_width() < 20 || box->winfo_height() < 20) continue;
            if (std::dynamic_pointer_cast<ctk::CTkLabel>(box) && !std::dynamic_pointer_cast<ctk::CTkButton>(box))
                continue; // a plain label draws no shape of its own
            const int left = box->winfo_rootx(), right = left + box->winfo_width() - 1, top = box->winfo_rooty();
            ++read;
            for (int y : {top + 3, top + box->winfo_height() / 2})
                if (shot.pixel(left, y) != shot.pixel(right, y))
                    faults.push_back(box->path() + " at y " + std::to_string(y - top) + ": left " +
                                     ::testing::PrintToString(shot.pixel(left, y)) + ", right " +
                                     ::testing::PrintToString(shot.pixel(right, y)));
        }
        EXPECT_GE(read, 3u) << "the shell and its rows were read, " << shot.png();
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << " in " << shot.png();
        app.destroy();
    }

    App::Options options() { return window_options(home.home(), *dialogs); }
    static void key(const std::string& name) { testing_support::run_process({.argv = {"xdotool", "key", name}}); }
    static bool popup_open() {
        auto p = agent_picker::open_agent_popup();
        return p && p->exists();
    }
    void open_popup(App& app) {
        click(app.composer().agent_menu()->path());
        ASSERT_TRUE(pump_until(popup_open, 20000));
        tk::settle();
    }
    std::string active_agent(App& app) {
        return pavo_base::text_form(app.conversation().app_state().tree().get("active_agent"));
    }
    void start(App& app) {
        agent_picker::install(app.faces());
        test_support::PavoWindowTest::use_program_composer(app);
        app.build();
        ASSERT_TRUE(pump_until([&] { return app.chrome().revealed() && app.composer().agent_menu(); }, 20000));
        tk::settle();
    }
    // Starts the window and the OpenCode install from it, and pumps until npm
    // fetches the package's tarball, which never arrives.
    void start_an_install_that_stalls(App& app, std::shared_ptr<agent_picker::AgentInstallDialog>& dialog) {
        publish("1.4.0", true);
        start(app);
        agent_picker::download_controller().open_install_dialog(app.faces(), "opencode");
        dialog = agent_picker::download_controller().dialog("opencode");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(pump_until(
            [&] {
                // npm's own GET: the program sizes the download by a HEAD first.
                for (const auto& r : registry.requests())
                    if (r.method == "GET" && r.path().ends_with(".tgz")) return true;
                return false;
            },
            120000));
    }
    static void screenshot(const std::string& name) {
        for (int i = 0; i < 20; ++i) tk::pump(25);
        testing_support::take_screenshot(testing_support::screenshot_dir() / name);
    }
};

TEST_F(AgentPickerGui, DownloadRowInstallsOpenCodeWhichThenSwitchesTheAgent) {
    publish("1.4.0", false, 3u << 20);
    tk::Interp interp;
    App app(options());
    start(app);
    ASSERT_TRUE(std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(app.composer().agent_menu()) != nullptr);
    env.set("PAVO_HERMES_STAGE_SHELL", "/bin/sh");
    open_popup(app);
    const std::string shown = agent_picker::open_agent_popup()->path();
    EXPECT_EQ(with_text(shown, "约 150 MB    ↓").size(), 1u);
    EXPECT_EQ(with_text(shown, "约 300 MB+    ↓").size(), 1u);
    screenshot("agent_picker_catalog_scale1.png");
    // Without an interpreter for its installer script the Hermes row says so
    // before the click.
    agent_picker::close_agent_popup(app.faces());
    env.set("PAVO_HERMES_STAGE_SHELL", (home.home() / "no-such-pwsh").string());
    open_popup(app);
    const std::string without_shell = agent_picker::open_agent_popup()->path();
    EXPECT_EQ(with_text(without_shell, agent_picker::HERMES_NEEDS_SHELL).size(), 1u);
    EXPECT_TRUE(with_text(without_shell, "约 300 MB+    ↓").empty());
    EXPECT_EQ(with_text(without_shell, "约 150 MB    ↓").size(), 1u);
    screenshot("agent_picker_hermes_needs_powershell.png");
    agent_picker::close_agent_popup(app.faces());
    env.set("PAVO_HERMES_STAGE_SHELL", "/bin/sh");
    open_popup(app);
    const std::string popup = agent_picker::open_agent_popup()->path();
    // (The Hermes row installs from its community mirror: hermes_install_gui_test.cpp.)
    click(with_text(popup, "OpenCode").front());
    ASSERT_TRUE(pump_until([] { return agent_picker::download_controller().dialog("opencode") != nullptr; }, 20000));
    auto dialog = agent_picker::download_controller().dialog("opencode");
    // A plain agent menu that takes the selector's place meanwhile is the
    // selector again once the install has ended.
    {
        auto selector = app.composer().agent_menu();
        auto plain = ctk::CTkOptionMenu::create(*selector->master(), {{"values", std::vector<std::string>{"Codex"}}});
        selector->destroy();
        app.composer().set_agent_menu(plain);
    }
    std::vector<double> seen;
    std::vector<std::string> statuses;
    std::vector<double> downloading; // the bar under the download's own texts, past 5 %
    ASSERT_TRUE(pump_until(
        [&] {
            seen.push_back(dialog->progress_value());
            if (dialog->status_text() == "下载 OpenCode" && dialog->detail_text() == "正在下载安装组件…" &&
                dialog->progress_value() > 0.05 && dialog->progress_value() < 0.98)
                downloading.push_back(dialog->progress_value());
            if (statuses.empty() || statuses.back() != dialog->status_text()) statuses.push_back(dialog->status_text());
            // The window hears of the worker's steps after they happened, so
            // what it can hold to is the end: it never says "done" before the
            // switch to the new version (current.json) is on disk. The order
            // of the start check and that switch is the installer's own test.
            if (dialog->finished()) {
                EXPECT_TRUE(fs::exists(dm::current_manifest_path("opencode")));
            }
            return dialog->finished();
        },
        240000));
    EXPECT_EQ(dialog->status_text(), "OpenCode 安装完成");
    EXPECT_EQ(dialog->detail_text(), "现在已出现在“已安装”区域。");
    EXPECT_EQ(dialog->action_text(), "完成");
    auto selector = std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(app.composer().agent_menu());
    ASSERT_TRUE(selector) << "the agent control opens the catalog again";
    EXPECT_EQ(selector->get(), "Codex");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double v) { return v > 0 && v < 1; }));
    // The status line followed the steps: npm's download among them.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "下载 OpenCode"), statuses.end())
        << ::testing::PrintToString(statuses);
    // The bar moved with the download instead of standing at 5 % until npm ended.
    EXPECT_FALSE(downloading.empty()) << ::testing::PrintToString(seen);
    // Neither npm nor OpenCode's first starts (its install script, the start
    // check) left anything in the user's home.
    for (const char* left :
         {".npm", ".cache/opencode", ".config/opencode", ".local/share/opencode", ".local/state/opencode"})
        EXPECT_FALSE(fs::exists(home.home() / left)) << left;
    ASSERT_TRUE(dm::read_installed_manifest("opencode"));
    screenshot("agent_picker_install_done.png");
    dialog->cancel_or_close(); // "完成" closes it
    EXPECT_EQ(agent_picker::download_controller().dialog("opencode"), nullptr);

    open_popup(app);
    const std::string second = agent_picker::open_agent_popup()->path();
    EXPECT_EQ(with_text(second, "已安装 · 1.4.0").size(), 1u);
    EXPECT_TRUE(with_text(second, "约 150 MB    ↓").empty());
    click(with_text(second, "OpenCode").front());
    ASSERT_TRUE(pump_until([&] { return active_agent(app) == "OpenCode" && !popup_open(); }, 30000));
    // The switch ends on the runtime manager and the selector shows it.
    ASSERT_TRUE(pump_until(
        [&] {
            return app.conversation().agent_runtime()->current_agent() == "opencode" &&
                   app.composer().agent_menu()->get() == "OpenCode";
        },
        30000));
}

// A cancel ("取消") or quitting the program while npm fetches a tarball that
// never arrives: npm and everything it started are gone, no staging folder
// is left and nothing is installed.
void expect_nothing_left(const testing_support::StartedProcesses& processes) {
    EXPECT_TRUE(processes.running().empty());
    const fs::path versions = dm::agents_root() / "opencode" / "versions";
    if (fs::exists(versions)) {
        for (const auto& e : fs::directory_iterator(versions))
            EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
    }
    EXPECT_FALSE(fs::exists(dm::current_manifest_path("opencode")));
}

TEST_F(AgentPickerGui, CancellingMidInstallLeavesNoProcessAndNoStaging) {
    tk::Interp interp;
    App app(options());
    std::shared_ptr<agent_picker::AgentInstallDialog> dialog;
    start_an_install_that_stalls(app, dialog);
    const auto buttons = with_text(dialog->window()->path(), "取消");
    ASSERT_FALSE(buttons.empty());
    click(buttons.front());
    ASSERT_TRUE(pump_until([&] { return dialog->finished(); }, 60000));
    EXPECT_EQ(dialog->status_text(), "已取消");
    EXPECT_EQ(dialog->action_text(), "关闭");
    expect_nothing_left(processes);
}

TEST_F(AgentPickerGui, QuittingMidInstallLeavesNoProcessAndNoStaging) {
    tk::Interp interp;
    App app(options());
    std::shared_ptr<agent_picker::AgentInstallDialog> dialog;
    start_an_install_that_stalls(app, dialog);
    ASSERT_FALSE(processes.running().empty()) << "npm runs";
    app.destroy();
    expect_nothing_left(processes);
}

TEST_F(AgentPickerGui, AFailedNpmInstallShowsItsWholeTextInTheDetail) {
    failed_install_shows_npms_lines("agent_picker_install_failed.png");
}

TEST_F(AgentPickerGui, LongFailuresWrapInsideTheCardAndCloseStaysOnScreen) {
    long_failures_stay_in_view("agent_picker_install_failed_long.png");
}

// The same under a window manager, as on a user's desktop.
class AgentPickerUnderOpenbox : public AgentPickerGui {
protected:
    void SetUp() override {
        AgentPickerGui::SetUp();
        wm = std::make_unique<testing_support::ChildProcess>(
            testing_support::ChildOptions{.argv = {"openbox", "--sm-disable"}});
        // The window manager is up once it names itself on the root window.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline &&
               testing_support::run_process({.argv = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}})
                       .out.find("window id") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void TearDown() override {
        wm.reset();
        AgentPickerGui::TearDown();
    }
    std::unique_ptr<testing_support::ChildProcess> wm;
};

TEST_F(AgentPickerUnderOpenbox, ThePopupsShellRowsAndButtonsAreDrawnAlikeOnBothSides) {
    popup_is_drawn_alike_on_both_sides("agent_picker_popup_sides_openbox.png");
}

TEST_F(AgentPickerUnderOpenbox, AFailedNpmInstallShowsItsWholeTextInTheDetail) {
    failed_install_shows_npms_lines("agent_picker_install_failed_openbox.png");
}

TEST_F(AgentPickerUnderOpenbox, LongFailuresWrapInsideTheCardAndCloseStaysOnScreen) {
    long_failures_stay_in_view("agent_picker_install_failed_long_openbox.png");
}

// The place of a managed window in the window manager's stacking, bottom
// first (-1 when it is not listed).
int stacking_place(unsigned long window) {
    const std::string listed =
        testing_support::run_process({.argv = {"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}}).out;
    const std::size_t ids = listed.find('#');
    if (ids == std::string::npos) return -1;
    std::stringstream in(listed.substr(ids + 1));
    std::string id;
    for (int place = 0; std::getline(in, id, ',');) {
        const std::string_view trimmed = pavo_base::strip(id);
        if (trimmed.empty()) continue;
        if (std::stoul(std::string(trimmed), nullptr, 16) == window) return place;
        ++place;
    }
    return -1;
}

// Opened while the user is in another program's window, the dialog comes up
// above it; afterwards it stands among the windows again: that window,
// raised by the user, covers it. It is a managed dialog transient for its
// owner, and has the keyboard; Escape is no key of it: the install runs on
// until "取消".
TEST_F(AgentPickerUnderOpenbox, TheDialogComesUpAboveOtherWindowsYetStaysAmongThem) {
    publish("1.4.0", true);
    tk::Interp interp;
    App app(options());
    start(app);
    testing_support::ChildProcess other(
        {.argv = {"xmessage", "-geometry", "400x200+300+250", "-bg", "#FFFFFF", "另一个程序"}});
    std::string other_text;
    ASSERT_TRUE(pump_until([&] {
        const auto found = testing_support::run_process({.argv = {"xdotool", "search", "--class", "Xmessage"}});
        other_text = found.out.substr(0, found.out.find('\n'));
        return !other_text.empty();
    }));
    const unsigned long other_window = std::stoul(other_text);
    const unsigned long main_window = platform_window::managed_window(app.chrome().root()->path());
    testing_support::run_process({.argv = {"xdotool", "windowactivate", "--sync", other_text}});
    ASSERT_TRUE(pump_until([&] { return stacking_place(other_window) > stacking_place(main_window); }, 20000));

    agent_picker::download_controller().open_install_dialog(app.faces(), "opencode");
    auto dialog = agent_picker::download_controller().dialog("opencode");
    ASSERT_TRUE(dialog);
    const std::string path = dialog->window()->path();
    ASSERT_TRUE(pump_until([&] { return tk::call({"winfo", "ismapped", path}).to_int() == 1; }, 20000));
    const unsigned long dialog_window = platform_window::managed_window(path);
    EXPECT_TRUE(pump_until([&] { return stacking_place(dialog_window) > stacking_place(other_window); }, 20000));
    EXPECT_EQ(tk::call({"wm", "transient", path}).str(), app.chrome().root()->path());
    EXPECT_EQ(tk::call({"wm", "overrideredirect", path}).to_int(), 0);
    // Once its moment above everything is over, the user's click on the other
    // program's window brings that one over the dialog.
    ASSERT_TRUE(pump_until([&] { return tk::call({"wm", "attributes", path, "-topmost"}).to_int() == 0; }, 20000));
    testing_support::run_process({.argv = {"xdotool", "windowactivate", "--sync", other_text}});
    EXPECT_TRUE(pump_until([&] { return stacking_place(other_window) > stacking_place(dialog_window); }, 20000));
    other.kill_and_wait();
    testing_support::run_process({.argv = {"xdotool", "windowactivate", "--sync", std::to_string(dialog_window)}});

    // Escape reaches the dialog (it holds the keyboard) and changes nothing.
    ASSERT_TRUE(pump_until([&] {
        const auto focus = tk::try_call({"focus"});
        return focus && focus->str().starts_with(path);
    }));
    bool escaped = false;
    tk::bind(
        path, "<KeyPress-Escape>", [&](const tk::Event&) { escaped = true; }, true);
    key("Escape");
    ASSERT_TRUE(pump_until([&] { return escaped; }, 20000));
    tk::settle();
    EXPECT_EQ(dialog->action_text(), "取消");
    EXPECT_FALSE(dialog->job().cancelled());
    EXPECT_TRUE(dialog->exists());
    click(with_text(path, "取消").front());
    ASSERT_TRUE(pump_until([&] { return dialog->finished(); }, 60000));
    EXPECT_EQ(dialog->status_text(), "已取消");
    dialog->cancel_or_close();
    app.destroy();
}

TEST_F(AgentPickerGui, ANewerVersionBringsAnUpdateRow) {
    // OpenCode 1.0.0 installed; the registry now publishes 1.1.0.
    const fs::path dir = dm::agents_root() / "opencode" / "versions" / "1.0.0";
    write_file(dir / "opencode.exe", "#!/bin/sh\necho 1.0.0\n");
    fs::permissions(dir / "opencode.exe", fs::perms::owner_all);
    dm::write_json_atomic(
        dm::current_manifest_path("opencode"),
        Dict{{"install_dir", dir.string()}, {"executable", (dir / "opencode.exe").string()}, {"version", "1.0.0"}});
    publish("1.1.0");
    tk::Interp interp;
    App app(options());
    start(app);
    open_popup(app);
    ASSERT_TRUE(pump_until(
        [] { return popup_open() && !with_text(agent_picker::open_agent_popup()->path(), "更新").empty(); }, 40000));
    screenshot("agent_picker_update_row.png");
    // "更新" opens the dialog in update mode; afterwards 1.1.0 is current and the row is gone.
    click(with_text(agent_picker::open_agent_popup()->path(), "更新").front());
    ASSERT_TRUE(pump_until([] { return agent_picker::download_controller().dialog("opencode") != nullptr; }, 20000));
    auto dialog = agent_picker::download_controller().dialog("opencode");
    EXPECT_EQ(dialog->operation(), "update");
    EXPECT_EQ(tk::call({"wm", "title", dialog->window()->path()}).str(), "更新 OpenCode");
    ASSERT_TRUE(pump_until([&] { return dialog->finished(); }, 240000));
    EXPECT_EQ(dialog->status_text(), "OpenCode 更新完成");
    EXPECT_EQ(dialog->detail_text(), "后续任务将使用新版本。");
    EXPECT_EQ(dm::read_installed_manifest("opencode")->get("version").as_string(), "1.1.0");
    EXPECT_TRUE(fs::exists(dir)) << "the older version stays";
    dialog->cancel_or_close();
    open_popup(app);
    EXPECT_TRUE(with_text(agent_picker::open_agent_popup()->path(), "更新").empty());
    EXPECT_EQ(with_text(agent_picker::open_agent_popup()->path(), "已安装 · 1.1.0").size(), 1u);
}

TEST_F(AgentPickerGui, PopupClosesOnEscapeOutsideClickAndFocusLoss) {
    tk::Interp interp;
    App app(options());
    start(app);
    open_popup(app);
    EXPECT_EQ(agent_picker::popup_binding_count(), 4u);
    key("Escape");
    ASSERT_TRUE(pump_until([] { return !popup_open(); }, 10000));
    EXPECT_EQ(agent_picker::popup_binding_count(), 0u);

    open_popup(app);
    click(app.composer().input()->path());
    ASSERT_TRUE(pump_until([] { return !popup_open(); }, 10000));
    // The main window's own click handlers keep working: the input took the click.
    EXPECT_EQ(agent_picker::popup_binding_count(), 0u);

    open_popup(app);
    tk::call({"focus", "-force", app.composer().input()->textbox_path()});
    ASSERT_TRUE(pump_until([] { return !popup_open(); }, 10000));

    // A press in the conversation page reaches Tk only as the page's event.
    open_popup(app);
    tk::call({"event", "generate", app.chrome().root()->path(), std::string(pavo_ui::web_view::kPagePressEvent)});
    ASSERT_TRUE(pump_until([] { return !popup_open(); }, 10000));
    EXPECT_EQ(agent_picker::popup_binding_count(), 0u);
    EXPECT_EQ(tk::call({"bind", app.chrome().root()->path(), std::string(pavo_ui::web_view::kPagePressEvent)}).str(),
              "");

    // The selector toggles: a second click closes.
    open_popup(app);
    click(app.composer().agent_menu()->path());
    ASSERT_TRUE(pump_until([] { return !popup_open(); }, 10000));
}

TEST_F(AgentPickerGui, ThePopupsShellRowsAndButtonsAreDrawnAlikeOnBothSides) {
    popup_is_drawn_alike_on_both_sides("agent_picker_popup_sides.png");
}

TEST_F(AgentPickerGui, RoundedShellAtScalingOneAndAHalf) {
    tk::Interp interp;
    ctk::set_widget_scaling(1.5);
    ctk::set_window_scaling(1.5);
    App app(options());
    start(app);
    // The window may reach past the test screen at 1.5: the selector is opened as its click does.
    app.composer().agent_menu()->open_dropdown();
    ASSERT_TRUE(pump_until(popup_open, 20000));
    screenshot("agent_picker_catalog_scale1_5.png");
    const auto popup = agent_picker::open_agent_popup();
    ASSERT_TRUE(popup);
    EXPECT_GE(popup->winfo_width(), 500); // 350 logical at 1.5
}

TEST_F(AgentPickerGui, AStaleSelectionFallsBackToCodex) {
    tk::Interp interp;
    App app(options());
    start(app);
    for (const char* stale : {"Hermes", "opencode", "Claude"}) {
        app.conversation().app_state().set(&pavo_state::AccountState::active_agent, stale);
        agent_picker::refresh_agent_selector(app.faces());
        EXPECT_EQ(active_agent(app), "Codex") << stale;
        EXPECT_EQ(app.composer().agent_menu()->get(), "Codex") << stale;
    }
    // The selector shows only the three agents, whatever it is given.
    app.composer().agent_menu()->set("Hermes");
    EXPECT_EQ(app.composer().agent_menu()->get(), "Hermes");
    app.composer().agent_menu()->set("");
    EXPECT_EQ(app.composer().agent_menu()->get(), "Codex");
}

TEST_F(AgentPickerGui, TheSelectorTakesOptionMenuCallsOnItsOwnTerms) {
    tk::Interp interp;
    App app(options());
    start(app);
    auto menu = app.composer().agent_menu();
    ASSERT_TRUE(std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(menu));
    const std::vector<std::string> agents{"Codex", "OpenCode", "Hermes"};
    struct Case {
        ctk::Options given;
        int width;
    } cases[] = {
        {{{"values", std::vector<std::string>{"Codex"}}, {"width", 88}}, 126},
        {{{"values", std::vector<std::string>{"Codex"}}, {"width", 140}}, 140},
        {{{"width", 88}}, 88},
        {{{"values", std::vector<std::string>{}},
          {"text", "x"},
          {"command", ctk::Command([] { FAIL() << "the selector ran a command"; })},
          {"width", 126}},
         126},
    };
    for (const auto& c : cases) {
        menu->configure(c.given);
        EXPECT_EQ(std::get<int>(menu->cget("width")), c.width);
        EXPECT_EQ(std::get<std::vector<std::string>>(menu->cget("values")), agents);
    }
    // "hover_color" alone is the button's hover colour; given with it, the
    // button's own spelling is applied and the plain one is refused.
    menu->configure({{"hover_color", std::string("#123456")}});
    EXPECT_EQ(std::get<ctk::Color>(menu->cget("button_hover_color")), ctk::Color("#123456"));
    EXPECT_THROW(
        menu->configure({{"hover_color", std::string("#111111")}, {"button_hover_color", std::string("#222222")}}),
        ctk::OptionError);
    EXPECT_THROW(menu->configure({{"values", std::vector<std::string>{}}, {"no_such_option", 1}}), ctk::OptionError);
    menu->configure({{"width", 88}});
    EXPECT_EQ(std::get<int>(menu->cget("width")), 88) << "a call that failed leaves nothing to the next";
    EXPECT_EQ(menu->get(), "Codex");

    // A plain agent menu that is not in the grid is replaced, in the model menu's row.
    auto plain = ctk::CTkOptionMenu::create(*menu->master(), {{"values", std::vector<std::string>{"Codex"}}});
    menu->destroy();
    app.composer().set_agent_menu(plain);
    agent_picker::refresh_agent_selector(app.faces());
    auto selector = std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(app.composer().agent_menu());
    ASSERT_TRUE(selector);
    EXPECT_FALSE(plain->exists());
    const auto place = [](const std::string& path) {
        std::map<std::string, std::string> out;
        const auto words = tk::call({"grid", "info", path}).str_list();
        for (std::size_t i = 0; i + 1 < words.size(); i += 2) out[words[i]] = words[i + 1];
        return out;
    };
    const auto model = place(app.composer().model_menu()->path());
    const auto got = place(selector->path());
    for (const char* key : {"-row", "-pady", "-ipady", "-sticky"}) EXPECT_EQ(got.at(key), model.at(key)) << key;
    EXPECT_EQ(std::get<int>(selector->cget("width")), 126);
    app.destroy();
}

TEST(AgentPopupPlace, FollowsTheSelectorInsideTheWindow) {
    const auto p = agent_picker::place_popup(100, 50, 1200, 900, 700, 120, 350, 300, 318, 1.0);
    EXPECT_EQ(std::tuple(p.width, p.height, p.x, p.y), std::tuple(350, 318, 670, 374));
    // A narrow window: the least width, the left margin wins.
    const auto narrow = agent_picker::place_popup(100, 50, 200, 250, 700, 40, 350, 300, 318, 1.0);
    EXPECT_EQ(std::tuple(narrow.width, narrow.x), std::tuple(240, 108));
    // Scaled: sizes stay logical, positions follow the physical size (262.5 rounds to 262).
    const auto scaled = agent_picker::place_popup(0, 0, 1600, 1000, 700, 120, 210, 210, 210, 1.25);
    EXPECT_EQ(scaled.y, 700 - 262 - 8);
    EXPECT_EQ(agent_picker::estimated_popup_height(0, 2), 318);
    EXPECT_EQ(agent_picker::estimated_popup_height(2, 0), 280);
    EXPECT_EQ(agent_picker::estimated_popup_height(1, 1), 318);
}

} // namespace

// With every window extension installed (as the program starts), the
// composer's agent control is the picker and a click opens its catalog.
TEST_F(AgentPickerGui, WithEveryExtensionTheAgentControlOpensTheCatalog) {
    tk::Interp interp;
    App app(options());
    install_extensions(app.faces());
    test_support::PavoWindowTest::use_program_composer(app);
    app.build();
    ASSERT_TRUE(pump_until([&] { return app.chrome().revealed() && app.composer().agent_menu(); }, 20000));
    for (int i = 0; i < 40; ++i) tk::pump(10); // the later extensions' own steps
    tk::settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(app.composer().agent_menu()));
    open_popup(app);
    app.destroy();
}
