#include "tests/support/gui_window.h"

#include <gtest/gtest.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "tests/support/gui_driver.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

namespace test_support {

void PavoWindowTest::SetUp() {
    billing_client::reload_data_paths();
}

pavo_app::App::Options PavoWindowTest::options() const {
    pavo_app::App::Options o;
    o.paths = pavo_data::PavoDataPaths::defaults();
    o.app_dir = program;
    o.log = [](const std::string&) {};
    return o;
}

void PavoWindowTest::sign_in(int user_id, const std::string& token) {
    billing_client::save_auth(pavo_base::Dict{{"access_token", token}, {"user", pavo_base::Dict{{"id", user_id}}}});
}

void PavoWindowTest::use_account_service(const std::string& base_url) {
    testing_support::write_file(pavo_data::PavoDataPaths::defaults().settings / "billing_settings.json",
                                R"({"billing_api_url": ")" + base_url + "\"}");
}

void PavoWindowTest::install_composer_icons() const {
    const fs::path icons = program / "pavo_ui" / "web_markdown_assets";
    fs::create_directories(icons);
    const fs::path source = fs::path(PAVO_DESKTOP_SOURCE) / "pavo_ui" / "web_markdown_assets";
    for (const char* name : {"pavo_send_button.png", "pavo_pause_button.png"})
        fs::copy_file(source / name, icons / name, fs::copy_options::overwrite_existing);
}

void PavoWindowTest::reveal(pavo_app::App& app) {
    ASSERT_TRUE(gui::wait_until([&] { return app.revealed(); })) << "the window did not show itself";
    tk::settle();
}

void PavoWindowTest::build_and_reveal(pavo_app::App& app) {
    app.build();
    reveal(app);
}

void PavoWindowTest::screenshot(pavo_app::App& app, const std::string& name) {
    gui::save_screenshot(name, app.root()->winfo_id());
}

ShownWindow::ShownWindow(pavo_app::App::Options options, const std::function<void(pavo_app::App&)>& prepare)
    : app(std::move(options)) {
    if (prepare) prepare(app);
    PavoWindowTest::build_and_reveal(app);
}

std::vector<std::string> RecordingDialogs::texts() const {
    std::vector<std::string> out;
    for (const Box& b : boxes) out.push_back(b.text);
    return out;
}

ScopedDialogs::ScopedDialogs() : dialogs_(new RecordingDialogs) {
    previous_ = tk::set_dialogs(std::unique_ptr<tk::Dialogs>(dialogs_));
}

ScopedDialogs::~ScopedDialogs() {
    tk::set_dialogs(std::move(previous_));
}

} // namespace test_support
