// The pavo window for the tests that run real agent turns through it under
// Xvfb: a fresh home, a signed-in account whose billing service is a loopback
// server that answers nothing, dialogs that never block, the built-in agents;
// and the few steps such a test takes: type and send with xdotool, click a
// widget, wait with the Tk loop running, read the conversation, screenshot.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace runtime_window {

// Answers every dialog: message boxes are recorded, the file picker gives `files`.
struct QuietDialogs : tk::Dialogs {
    std::vector<std::string> messages;
    std::vector<std::string> files;
    std::optional<std::string> open_file(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::vector<std::string> open_files(const tk::FileDialogOptions&) override { return files; }
    std::optional<std::string> save_file(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::optional<std::string> choose_folder(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::string message_box(const std::string&, const std::string& message, tk::MessageIcon, tk::MessageButtons,
                            const std::string&) override {
        messages.push_back(message);
        return "ok";
    }
};

// Runs the Tk loop until `done` holds, for `limit_ms` at the most.
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 180000) {
    for (int i = 0; i < limit_ms / 10; ++i) {
        if (done()) return true;
        tk::pump(10);
    }
    return done();
}

// Types into the composer with xdotool and presses Return.
inline void type_and_send(pavo_app::App& app, const std::string& text) {
    const std::string input = app.composer().input()->textbox_path();
    tk::call({"focus", "-force", input});
    tk::update();
    testing_support::run_process({.argv = {"xdotool", "type", "--delay", "15", text}});
    ASSERT_TRUE(pump_until([&] { return app.composer().input()->get("1.0", "end-1c") == text; }, 20000))
        << app.composer().input()->get("1.0", "end-1c");
    testing_support::run_process({.argv = {"xdotool", "key", "Return"}});
}

// Clicks the middle of a widget with xdotool.
inline void click(const std::string& path) {
    tk::settle();
    const auto x = tk::call({"winfo", "rootx", path}).to_int() + tk::call({"winfo", "width", path}).to_int() / 2;
    const auto y = tk::call({"winfo", "rooty", path}).to_int() + tk::call({"winfo", "height", path}).to_int() / 2;
    testing_support::run_process(
        {.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}});
}

inline pavo_base::Dict last_message(pavo_app::App& app) {
    pavo_runtime::AppStateLock lock;
    auto messages = app.session().get("messages").as_list();
    return messages[messages.size() - 1].as_dict();
}

inline std::size_t message_count(pavo_app::App& app) {
    pavo_runtime::AppStateLock lock;
    return app.session().get("messages").as_list().size();
}

// The turn sent after `before` messages has its answer.
inline bool finished(pavo_app::App& app, std::size_t before) {
    if (message_count(app) < before + 2) return false;
    const pavo_base::Dict m = last_message(app);
    return m.get("role") == pavo_base::Value("assistant") && !pavo_base::truthy(m.get("_running"));
}

// Lets the window draw, then saves the screen into the build's screenshots.
inline void screenshot(const std::string& name) {
    for (int i = 0; i < 20; ++i) tk::pump(25);
    tk::update();
    testing_support::take_screenshot(testing_support::screenshot_dir() / name);
}

class WindowTest : public testing_support::GuiTest {
protected:
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer billing;
    QuietDialogs* dialogs = nullptr; // owned by tk while the test runs
    pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();

    // The account signed in, the media server's folder in the test's home.
    void start_signed_in() {
        auto own = std::make_unique<QuietDialogs>();
        dialogs = own.get();
        previous_dialogs_ = tk::set_dialogs(std::move(own));
        billing_client::reload_data_paths();
        testing_support::write_file(paths.settings / "billing_settings.json",
                                    R"({"billing_api_url": ")" + billing.base_url() + "\"}");
        env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
        pavo_app::register_builtin_agents();
        billing_client::save_auth(pavo_base::Dict{{"access_token", "t"}, {"user", pavo_base::Dict{{"id", 5}}}});
    }
    void TearDown() override {
        if (previous_dialogs_) tk::set_dialogs(std::move(previous_dialogs_));
    }
    pavo_app::App::Options options() {
        pavo_app::App::Options o;
        o.paths = paths;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        return o;
    }

private:
    std::unique_ptr<tk::Dialogs> previous_dialogs_;
};

} // namespace runtime_window
