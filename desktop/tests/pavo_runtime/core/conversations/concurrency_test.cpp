// A writer changes the application state (under the state lock) while turn
// workers assemble their context and draw through a host; runtime-state sets are
// shared by the workers of one conversation. Run under ThreadSanitizer
// (-DTSAN=ON) these must be free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_window.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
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
    pr::ConversationHost host(window, "A");

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            messages.push_back(message("user", "new " + std::to_string(i), "n" + std::to_string(i)));
            messages[static_cast<std::size_t>(i % 200)].if_dict()->set("content", "edited " + std::to_string(i));
            messages.back().if_dict()->set("_running", i % 3 == 0);
            window.state.set("active_session_id", i % 2 ? "A" : "B");
        }
    });
    std::vector<pavo_jobs::Thread> workers;
    std::atomic<std::size_t> assembled{0};
    for (int w = 0; w < 3; ++w)
        workers.push_back(pr::start_worker([&, w] {
            for (int k = 0; k < 150; ++k) {
                auto history = pr::conversation_history(host, "new 1");
                auto prompt = pr::build_agent_handoff_prompt(host, "task", "m" + std::to_string(100 + w), "");
                host.view().message_changed(pavo_state::MessageRef(conversation), pr::MessageChange::content);
                assembled += history.size() + prompt.count;
            }
        }));
    for (auto& t : workers) t.join();
    stop = true;
    writer.join();
    EXPECT_GT(assembled.load(), 0u);
}

TEST(ConcurrentState, RuntimeStateTravelsToWorkersThatShareIt) {
    testing_support::TempDir dir;
    auto conversation = pr::make_state(dir / "conv");
    std::vector<pavo_jobs::Thread> workers;
    {
        pr::ConversationScope scope(conversation);
        for (int w = 0; w < 4; ++w)
            workers.push_back(pr::start_worker([w] {
                for (int k = 0; k < 200; ++k) {
                    auto s = pr::state();
                    s->update([&](pr::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "w" + std::to_string(w); });
                    (void)s->values().ACTIVE_ROUTE_SIGNATURE;
                    pr::ConversationScope nested(nullptr);
                    (void)pr::state()->values().BRINDLE_PORT;
                }
            }));
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(conversation->values().ACTIVE_ROUTE_SIGNATURE.front(), 'w');
}
