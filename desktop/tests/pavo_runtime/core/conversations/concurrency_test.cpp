// The window thread changes the application state while turn workers assemble
// their hand-over from the copy their turn took; runtime-state sets are shared
// by the workers of one conversation. Run under ThreadSanitizer
// (-DTSAN=ON) these must be free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_window.h"
#include "pavo_jobs/executor.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/turn_context.h"
#include "testing/temp_env.h"

namespace pr = pavo_runtime;
using pavo_base::Dict;
using pavo_base::List;
using test_support::FakeWindow;
using test_support::message;

TEST(ConcurrentState, ContextAssemblyRunsBesideAStateWriter) {
    testing_support::TempHome home;
    List messages;
    for (int i = 0; i < 200; ++i)
        messages.push_back(message(i % 2 ? "assistant" : "user", "body " + std::to_string(i), "m" + std::to_string(i)));
    Dict conversation{{"id", "A"}, {"messages", messages}};
    FakeWindow window;
    window.state = Dict{{"active_session_id", "A"}, {"sessions", List{conversation}}};
    pr::core::ConversationHost host(window, "A");

    // Taken on this thread, the window's, when the turn is sent.
    const pr::core::TurnContextPtr context = pr::core::turn_context_of(host, "A");
    const std::size_t expected = context->handoff_prompt("task", "m100").count;
    ASSERT_GT(expected, 0u);

    std::atomic<int> running{3};
    std::vector<pavo_jobs::Thread> workers;
    std::atomic<std::size_t> differing{0};
    for (int w = 0; w < 3; ++w)
        workers.push_back(pavo_jobs::start_thread([&] {
            for (int k = 0; k < 150; ++k)
                if (context->handoff_prompt("task", "m100").count != expected) ++differing;
            --running;
        }));
    // Meanwhile the window edits, appends and switches conversations.
    pavo_state::RefList<pavo_state::Message> shown = window.messages();
    for (int i = 0; running > 0 || i < 100; ++i) {
        pavo_state::MessageRef added =
            shown.append(pavo_state::MessageRef(message("user", "new " + std::to_string(i), "n" + std::to_string(i))));
        shown.at(static_cast<std::size_t>(i % 200)).set(&pavo_state::Message::content, "edited " + std::to_string(i));
        added.set(&pavo_state::Message::_running, i % 3 == 0);
        window.state.set(&pavo_state::AccountState::active_session_id, i % 2 ? "A" : "B");
    }
    for (auto& t : workers) t.join();
    // Every worker read the copy as it was taken.
    EXPECT_EQ(differing.load(), 0u);
}

TEST(ConcurrentState, RuntimeStateTravelsToWorkersThatShareIt) {
    testing_support::TempDir dir;
    auto conversation = pr::core::make_state(dir / "conv");
    std::vector<pavo_jobs::Thread> workers;
    // Each worker is handed the conversation's set; the window's own set is
    // read beside it, never in its place.
    for (int w = 0; w < 4; ++w)
        workers.push_back(pavo_jobs::start_thread([w, conversation, window = pr::core::process_wide_state()] {
            for (int k = 0; k < 200; ++k) {
                conversation->update(
                    [&](pr::core::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "w" + std::to_string(w); });
                (void)conversation->values().ACTIVE_ROUTE_SIGNATURE;
                (void)window->values().BRINDLE_PORT;
            }
        }));
    for (auto& t : workers) t.join();
    EXPECT_EQ(conversation->values().ACTIVE_ROUTE_SIGNATURE.front(), 'w');
}
