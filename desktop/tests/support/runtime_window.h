// The pavo window for the tests that run real agent turns through it under
// Xvfb: the window fixture of the window tests (gui_window.h) with a
// signed-in account whose billing service is a loopback server that answers
// nothing, answered dialogs, the built-in agents; and the few steps such a
// test adds to gui_driver.h: type and send with xdotool, wait for a turn,
// read the conversation.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "billing_client/local_data.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"

namespace runtime_window {

// How long a real agent's turn may take at the most (the model, the agent CLI
// and the window all share a loaded machine).
inline constexpr std::chrono::milliseconds kTurnLimit = std::chrono::minutes(4);

// Handles Tk's events until the turn's condition `done` holds, for kTurnLimit at the most.
template <class F>
bool wait_for_turn(F&& done) {
    return test_support::gui::wait_until(std::forward<F>(done), kTurnLimit);
}

// Types into the composer with xdotool.
inline void type_into_composer(pavo_app::main_window::App& app, const std::string& text) {
    namespace gui = test_support::gui;
    const std::string input = app.composer().input()->textbox_path();
    auto typed = [&] { return app.composer().input()->get("1.0", "end-1c"); };
    // On a busy machine the first keys can reach the window before it holds the
    // X focus and go astray, and a character typed through a keymap change of
    // its own (a Chinese one) can be lost: then the text is cleared and typed
    // again, more slowly.
    bool complete = false;
    for (int attempt = 0; attempt < 3 && !complete; ++attempt) {
        app.composer().input()->delete_text("1.0", "end");
        gui::focus(input);
        gui::xdotool({"type", "--delay", std::to_string(15 + 45 * attempt), text});
        complete = gui::wait_until([&] { return typed() == text; }, std::chrono::seconds(20));
    }
    ASSERT_TRUE(complete) << typed();
}

// Types into the composer with xdotool and presses Return.
inline void type_and_send(pavo_app::main_window::App& app, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(type_into_composer(app, text));
    test_support::gui::xdotool({"key", "Return"});
}

// The shown conversation's last message (it has one).
inline pavo_state::MessageRef last_message_record(pavo_app::main_window::App& app) {
    const auto messages = app.conversation().session().rows(&pavo_state::Conversation::messages);
    return messages.at(messages.size() - 1);
}

// The same message written out, for a test that reads what it carries as a whole.
inline pavo_base::Dict last_message(pavo_app::main_window::App& app) {
    return last_message_record(app).tree();
}

inline std::size_t message_count(pavo_app::main_window::App& app) {
    return app.conversation().session().rows(&pavo_state::Conversation::messages).size();
}

// The turn sent after `before` messages has its answer.
inline bool finished(pavo_app::main_window::App& app, std::size_t before) {
    if (message_count(app) < before + 2) return false;
    const pavo_state::MessageRef m = last_message_record(app);
    return m.text(&pavo_state::Message::role) == "assistant" && !m.flag(&pavo_state::Message::_running);
}

// Builds `app` with the program's extensions (as the program starts it, its
// default settings) and waits until it shows with the account's start under way.
inline void build_as_the_program_does(pavo_app::main_window::App& app) {
    pavo_app::main_window::install_extensions(app.faces());
    app.build();
    ASSERT_TRUE(test_support::gui::wait_until(
        [&] { return app.accounts().bootstrap_started() && app.chrome().revealed(); }, std::chrono::seconds(60)));
}

class WindowTest : public test_support::PavoWindowTest {
protected:
    testing_support::ScopedEnv env;
    testing_support::HttpServer billing;
    test_support::ScopedDialogs dialogs;

    // The account signed in, the media server's folder in the test's home.
    void SetUp() override {
        PavoWindowTest::SetUp();
        use_account_service(billing.base_url());
        env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
        pavo_app::window::register_builtin_agents();
        sign_in(5);
    }
};

} // namespace runtime_window
