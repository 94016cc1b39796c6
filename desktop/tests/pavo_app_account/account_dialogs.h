// What the account window tests look for on screen: the dialog the window
// shows with a given title, where a widget lies, and the text a QR code in a
// picture encodes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "pavo_app/dialog/modal.h"
#include "pavo_app/main_window/app.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"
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

// A widget's rectangle on the screen.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};
inline void PrintTo(const Box& b, std::ostream* os) {
    *os << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}
inline Box box_of(const std::string& path) {
    const int x = test_support::gui::root_x(path), y = test_support::gui::root_y(path);
    return {x, y, x + test_support::gui::width(path), y + test_support::gui::height(path)};
}
inline bool inside(const Box& inner, const Box& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The text of the QR code that zbarimg reads in `png`, or "" when it reads none.
inline std::string decoded_qr(const std::filesystem::path& png) {
    testing_support::ChildProcess p({.argv = {"zbarimg", "--raw", "-q", png.string()}});
    if (!p.wait(std::chrono::seconds(20))) return "";
    std::string text = p.stdout_text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// One X server per screen size for the whole run, stopped after the last
// test: Tk keeps its connection to a display once it has opened one, so a
// server stopped while Tk still runs would end the process.
// A test program registers it: ::testing::AddGlobalTestEnvironment(new SizedDisplays).
class SizedDisplays : public ::testing::Environment {
public:
    static const std::string& of(const std::string& size) {
        auto& server = servers()[size];
        if (!server) server = std::make_unique<testing_support::XvfbDisplay>(true, size);
        return server->display();
    }
    void TearDown() override { servers().clear(); }

private:
    static std::map<std::string, std::unique_ptr<testing_support::XvfbDisplay>>& servers() {
        static std::map<std::string, std::unique_ptr<testing_support::XvfbDisplay>> all;
        return all;
    }
};
} // namespace account_test
