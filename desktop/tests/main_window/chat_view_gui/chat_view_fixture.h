// What the conversation view's GUI suites share: a signed-in user's fresh
// home, the window's options and running answers; the driving helpers are
// the shared ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "billing_client/auth.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/temp_env.h"
#include "tk/tk.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"

namespace pavo_app::testing_chat {

class ChatPageGui : public test_support::PavoWindowTest {
protected:
    void SetUp() override {
        PavoWindowTest::SetUp();
        sign_in(7, "token");
    }

    // The window as the program builds it, its extensions installed and the
    // web view unable to start (no helper beside this program): the widget
    // view shows the conversation.
    static void with_extensions(main_window::App& app) { main_window::install_extensions(app.faces()); }

    // The signed-in account's state file in this test's home.
    std::filesystem::path state_file() const {
        auto paths = pavo_data::PavoDataPaths::defaults();
        window_state::StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
        return *account_state_file(sp, window_state::account_key(pavo_base::Value(billing_client::load_auth())));
    }

    // The state file holds one conversation "c": the user's `question` "q"
    // and, unless empty, the answer "a".
    void seed_question(const std::string& question, const std::string& answer = {}) {
        pavo_base::List messages{
            pavo_base::Dict{{"role", "user"}, {"message_id", "q"}, {"content", question}, {"ts", 1.0}}};
        if (!answer.empty())
            messages.push_back(
                pavo_base::Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", answer}, {"ts", 2.0}});
        pavo_base::Dict state{
            {"active_session_id", "c"},
            {"sessions", pavo_base::List{pavo_base::Dict{
                             {"id", "c"}, {"title", "回答"}, {"updated_at", 2}, {"messages", messages}}}}};
        testing_support::write_file(state_file(), window_state::serialize_state(state));
    }

    // The message at `index` of the active conversation, marked running.
    static pavo_state::MessageRef running_at(main_window::App& app, std::size_t index) {
        pavo_state::MessageRef message =
            app.conversation().session().rows(&pavo_state::Conversation::messages).at(index);
        message.set(&pavo_state::Message::_running, true);
        return message;
    }

    // Puts `answer` at the end of the active conversation as the running
    // answer of `run_id` and tells the view, as a send does; the handle of
    // the message the conversation now holds.
    static pavo_state::MessageRef add_running(main_window::App& app, pavo_base::Dict answer,
                                              const std::string& run_id) {
        answer.set("_running", true);
        answer.set("run_id", run_id);
        const pavo_state::MessageRef added = app.conversation()
                                                 .session()
                                                 .ensure_rows(&pavo_state::Conversation::messages)
                                                 .append(pavo_state::MessageRef::adopt(std::move(answer)));
        pavo_runtime::core::tell_list_changed(app.conversation().view());
        return added;
    }

    // The running answer "a" of run "r1" after the question of
    // seed_question, the page at its end as after a send.
    static pavo_state::MessageRef start_answer(main_window::App& app) {
        pavo_state::MessageRef answer = add_running(
            app, pavo_base::Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", ""}, {"ts", 2.0}}, "r1");
        app.chat_page().schedule_scroll_bottom(true);
        tk::settle();
        return answer;
    }

    // What a stand-in Codex agent has written of its turn `answer`: a
    // command it ran, then its message `text` (`status` "inProgress" while
    // it writes, "completed" once done).
    static void write_agent_message(pavo_state::MessageRef& answer, const std::string& text, const char* status) {
        const pavo_base::Dict command{
            {"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"status", "completed"}};
        answer.set_rows(
            &pavo_state::Message::codex_events,
            pavo_base::List{
                command, pavo_base::Dict{{"id", "m1"}, {"type", "agentMessage"}, {"text", text}, {"status", status}}});
    }

    // Hands the change of the running `answer` over until the page has drawn
    // it: a change inside the pacing interval is not drawn, and the next one
    // after the interval is (as the agent's next delta is).
    static bool stream_until_drawn(main_window::App& app, const pavo_state::MessageRef& answer) {
        const std::size_t redraws = app.chat_page().stream_redraws();
        return test_support::gui::wait_until([&] {
            app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
            return app.chat_page().stream_redraws() > redraws;
        });
    }

    // The agent writes `full` in `pieces` pieces 9 ms apart, as fast as a
    // quick service streams, the window running meanwhile; `after_each` runs
    // once a piece's time is over.
    static void stream_agent_message(
        main_window::App& app, pavo_state::MessageRef& answer, const std::string& full, std::size_t pieces,
        const std::function<void()>& after_each = [] {}) {
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t piece = 1; piece < pieces; ++piece) {
            std::size_t cut = full.size() * piece / pieces;
            while ((static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) ++cut;
            write_agent_message(answer, full.substr(0, cut), "inProgress");
            app.conversation().view().message_changed(answer, pavo_runtime::core::MessageChange::stream);
            for (const auto due = began + std::chrono::milliseconds(9 * piece); std::chrono::steady_clock::now() < due;)
                tk::pump(1);
            after_each();
        }
    }
};

} // namespace pavo_app::testing_chat
