/*
 * Sets up and drives the program's main window for tests. A test takes options(), makes an App
 * from them, and build_and_reveal() installs the chat view and composer, builds the window and
 * waits until it shows; ShownWindow does the same in its constructor. Dialogs reach the test
 * through one shared pointer to the current recorder, which ScopedDialogs sets and options()
 * reads, so the ScopedDialogs must exist before options() is called. The remaining helpers prepare
 * settings and icons, fill a conversation, and examine the finished window through screenshots.
 */
#include "tests/support/gui_window.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_runtime/core/message_model.h"
#include "tests/support/gui_driver.h"
#include "tk/tk.h"
#include "testing/xvfb.h"

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace test_support {

void PavoWindowTest::SetUp() {
    billing_client::reload_data_paths();
}

pavo_app::main_window::App::Options PavoWindowTest::options() const {
    pavo_app::main_window::App::Options o;
    o.paths = pavo_data::PavoDataPaths::defaults();
    o.app_dir = program;
    o.log = [](const std::string&) {};
    // Without a live ScopedDialogs, `dialogs` keeps its default. The recorder is looked up now, so
    // one made later does not change options already returned.
    if (RecordingDialogs* recorder = ScopedDialogs::current()) o.dialogs = dialogs_of(*recorder);
    return o;
}

void PavoWindowTest::sign_in(int user_id, const std::string& token) {
    billing_client::save_auth(pavo_base::Dict{{"access_token", token}, {"user", pavo_base::Dict{{"id", user_id}}}});
}

// The address is pasted into the JSON text unescaped, so it must hold no quote or backslash.
void PavoWindowTest::use_account_service(const std::string& base_url) {
    testing_support::write_file(pavo_data::PavoDataPaths::defaults().settings / "billing_settings.json",
                                R"({"billing_api_url": ")" + base_url + "\"}");
}

// Fills the same `program` folder that options() hands over as `app_dir`. Overwriting lets a test
// call this twice; a plain copy_file would throw on the second call.
void PavoWindowTest::install_composer_icons() const {
    const fs::path icons = program / "pavo_ui" / "web_markdown_assets";
    fs::create_directories(icons);
    const fs::path source = fs::path(PAVO_DESKTOP_SOURCE) / "pavo_ui" / "web_markdown_assets";
    for (const char* name : {"pavo_send_button.png", "pavo_pause_button.png"})
        fs::copy_file(source / name, icons / name, fs::copy_options::overwrite_existing);
}

// ASSERT_TRUE leaves only this function: after a timeout the failure is recorded, but
// build_and_reveal() and the ShownWindow constructor still return normally to the test.
void PavoWindowTest::reveal(pavo_app::main_window::App& app) {
    ASSERT_TRUE(gui::wait_until([&] { return app.chrome().revealed(); })) << "the window did not show itself";
    tk::settle();
}

void PavoWindowTest::use_program_composer(pavo_app::main_window::App& app) {
    pavo_app::page_host::install_chat_view(app.faces());
    pavo_app::composer::install_access_composer(app.faces());
}

std::string PavoWindowTest::install_extensions_failing(pavo_app::main_window::App& app, const char* failing) {
    // The variable is set just around the install call, so later installs in the same process do
    // not see it. GoogleTest allows one stdout capture at a time, so the caller must not have its
    // own running.
    EXPECT_EQ(setenv("PAVO_TEST_FAIL_EXTENSIONS", failing, 1), 0);
    testing::internal::CaptureStdout();
    pavo_app::main_window::install_extensions(app.faces());
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PAVO_TEST_FAIL_EXTENSIONS");
    return out;
}

void PavoWindowTest::build_and_reveal(pavo_app::main_window::App& app) {
    use_program_composer(app);
    app.build();
    reveal(app);
}

void PavoWindowTest::show_question_and_answer(pavo_app::main_window::App& app) {
    {
        // The inner block releases the session reference and the row list before render_messages()
        // runs.
        pavo_state::ConversationRef session = app.conversation().session();
        const std::string id = session.text(&pavo_state::Conversation::id);
        auto messages = session.reset_rows(&pavo_state::Conversation::messages);
        messages.append(pavo_runtime::core::message_model::new_message("user", "写一句话", id));
        messages.append(pavo_runtime::core::message_model::new_message("assistant", "这是一句只读的回答。", id));
    }
    app.chat_page().render_messages();
}

void PavoWindowTest::screenshot(pavo_app::main_window::App& app, const std::string& name) {
    gui::save_screenshot(name, app.chrome().root()->winfo_id());
}

ShownWindow::ShownWindow(pavo_app::main_window::App::Options options,
                         const std::function<void(pavo_app::main_window::App&)>& prepare)
    : app(std::move(options)) {
    // `prepare` sees an App that is constructed but not yet built, the place for changes that must
    // precede build(). An empty function is skipped.
    if (prepare) prepare(app);
    PavoWindowTest::build_and_reveal(app);
}

std::vector<std::string> RecordingDialogs::texts() const {
    std::vector<std::string> out;
    for (const Box& b : boxes) out.push_back(b.text);
    return out;
}

namespace {

// Hands every dialog on to dialogs the test owns.
class ForwardingDialogs : public tk::Dialogs {
public:
    // Only a reference is kept, so destroying this object leaves the target and what it recorded
    // untouched.
    explicit ForwardingDialogs(tk::Dialogs& to) : to_(to) {}
    std::optional<std::string> open_file(const tk::FileDialogOptions& o) override { return to_.open_file(o); }
    std::vector<std::string> open_files(const tk::FileDialogOptions& o) override { return to_.open_files(o); }
    std::optional<std::string> save_file(const tk::FileDialogOptions& o) override { return to_.save_file(o); }
    std::optional<std::string> choose_folder(const tk::FileDialogOptions& o) override { return to_.choose_folder(o); }
    std::string message_box(const std::string& title, const std::string& message, tk::MessageIcon icon,
                            tk::MessageButtons buttons, const std::string& parent) override {
        return to_.message_box(title, message, icon, buttons, parent);
    }

private:
    tk::Dialogs& to_;
};

// The innermost live ScopedDialogs' recorder, or null when there is none.
RecordingDialogs* current_recorder = nullptr;

} // namespace

// `answering` is captured by reference and must outlive both the returned function and every
// object it makes.
std::function<std::unique_ptr<tk::Dialogs>()> dialogs_of(tk::Dialogs& answering) {
    return [&answering]() -> std::unique_ptr<tk::Dialogs> { return std::make_unique<ForwardingDialogs>(answering); };
}

// `previous_` is read before the body replaces the pointer, so scopes nest: with B made inside A,
// B's end brings A's recorder back. They must end in reverse order.
ScopedDialogs::ScopedDialogs() : dialogs_(std::make_unique<RecordingDialogs>()), previous_(current_recorder) {
    current_recorder = dialogs_.get();
}

ScopedDialogs::~ScopedDialogs() {
    // This body runs before `dialogs_` is destroyed, so the default dialogs stop pointing at this
    // recorder while it still exists.
    current_recorder = previous_;
    // A window built with this recorder left it in place.
    tk::set_default_dialogs(previous_ ? dialogs_of(*previous_) : nullptr);
}

RecordingDialogs* ScopedDialogs::current() {
    return current_recorder;
}

// Without openbox `manager_` stays null and no window manager is started here.
BareOrOpenbox::BareOrOpenbox(bool openbox)
    : trace_(__FILE__, __LINE__, openbox ? "openbox" : "bare"),
      manager_(openbox ? std::make_unique<testing_support::WindowManager>() : nullptr) {}

// `colour` must be written as lower-case "#rrggbb", since it is compared as text. An empty result
// means every pixel examined matched.
std::vector<std::string> edge_pixels_unlike(const std::string& toplevel, const std::string& colour, int radius) {
    tk::settle();
    using namespace gui;
    // These are screen coordinates, used unchanged as pixel positions in the shot.
    const int x = root_x(toplevel), y = root_y(toplevel), w = width(toplevel), h = height(toplevel);
    const auto shot =
        testing_support::take_screenshot(testing_support::screenshot_dir() / ("edges" + toplevel + ".png"));
    struct Edge {
        const char* name;
        int x0, y0, dx, dy, count;
    };
    // `radius` pixels are left out at both ends of each edge, for rounded corners. With w = 200
    // and radius = 10, the top edge covers x + 10 to x + 189, 180 pixels. A count of zero or less
    // examines nothing.
    const std::vector<Edge> edges{{"top", x + radius, y, 1, 0, w - 2 * radius},
                                  {"bottom", x + radius, y + h - 1, 1, 0, w - 2 * radius},
                                  {"left", x, y + radius, 0, 1, h - 2 * radius},
                                  {"right", x + w - 1, y + radius, 0, 1, h - 2 * radius}};
    std::vector<std::string> out;
    for (const Edge& e : edges) {
        // At most three pixels are reported per edge, so a wholly wrong border gives twelve lines
        // rather than hundreds.
        int reported = 0;
        for (int i = 0; i < e.count && reported < 3; ++i) {
            const int px = e.x0 + i * e.dx, py = e.y0 + i * e.dy;
            const auto p = shot.pixel(px, py);
            const std::string seen = fmt::format("#{:02x}{:02x}{:02x}", p.r, p.g, p.b);
            if (seen == colour) continue;
            out.push_back(fmt::format("{} edge at {},{}: {}", e.name, px, py, seen));
            ++reported;
        }
    }
    return out;
}

} // namespace test_support
