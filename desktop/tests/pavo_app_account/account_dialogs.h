// What the account window tests look for on screen: the dialog the window
// shows with a given title, and the text a QR code in a picture encodes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "pavo_app/dialog/modal.h"
#include "pavo_app/main_window/app.h"
#include "testing/child_process.h"
#include "tests/support/gui_driver.h"

namespace account_test {

// The window's active dialog once its title is `title` (the test fails when
// it does not come).
inline std::shared_ptr<pavo_app::dialog::ModalDialog> shown_dialog(pavo_app::main_window::App& app,
                                                                   const std::string& title) {
    std::shared_ptr<pavo_app::dialog::ModalDialog> found;
    test_support::gui::wait_until([&] {
        found = pavo_app::dialog::active_modal(app.chrome().root()->path());
        return found && found->exists() && found->title_label->text() == title;
    });
    EXPECT_TRUE(found && found->title_label->text() == title) << "no dialog " << title;
    return found;
}

// The text of the QR code that zbarimg reads in `png`, or "" when it reads none.
inline std::string decoded_qr(const std::filesystem::path& png) {
    testing_support::ChildProcess p({.argv = {"zbarimg", "--raw", "-q", png.string()}});
    if (!p.wait(std::chrono::seconds(20))) return "";
    std::string text = p.stdout_text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

} // namespace account_test
