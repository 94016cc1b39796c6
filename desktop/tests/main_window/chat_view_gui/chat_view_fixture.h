// What the conversation view's GUI suites share: a signed-in user's fresh
// home and the window's options; the driving helpers are the shared ones.
#pragma once

#include <string>

#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"

namespace pavo_app::testing_chat {

class ChatPageGui : public test_support::PavoWindowTest {
protected:
    void SetUp() override {
        PavoWindowTest::SetUp();
        sign_in(7, "token");
    }
};

} // namespace pavo_app::testing_chat
