// The redraw pacer: requests of a running message merged until the window's
// timer comes due, the newest message per run redrawn, and a timer that
// comes due after its conversation host went doing nothing.
#include "pavo_runtime/core/refresh_pacer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/quiet_conversation_app.h"

using pavo_state::Message;
using pavo_state::MessageRef;

namespace {

// A host whose redraws land in a list that outlives it.
struct Host : test_support::QuietConversationApp {
    explicit Host(std::shared_ptr<std::vector<std::string>> seen) : seen_(std::move(seen)) {}
    void message_changed(const MessageRef& m, pavo_runtime::MessageChange change) override {
        seen_->push_back(std::string(test_support::change_name(change)) + " " + m.text(&Message::content));
    }
    std::shared_ptr<std::vector<std::string>> seen_;
};

MessageRef message(const std::string& content) {
    MessageRef m = MessageRef::make();
    m.set(&Message::content, content);
    return m;
}

} // namespace

TEST(RedrawPacer, RedrawsTheNewestMessageOfEachRunWhenTheWindowTimerComesDue) {
    auto seen = std::make_shared<std::vector<std::string>>();
    test_support::FakeAgentWindow window;
    Host host(seen);
    auto pacer = std::make_shared<pavo_runtime::RefreshPacer>(window, host);
    pacer->request("r1", message("一"));
    pacer->request("r1", message("一二"));
    pacer->request("r2", message("乙"));
    EXPECT_EQ(window.timers, 1) << "one timer for the requests that came while it waits";
    EXPECT_TRUE(seen->empty()) << "nothing is redrawn before the timer";
    window.pump();
    EXPECT_EQ(*seen, (std::vector<std::string>{"changed:stream 一二", "changed:stream 乙"}));
    // The next request waits for a timer of its own.
    pacer->request("r1", message("一二三"));
    EXPECT_EQ(window.timers, 2);
    window.pump();
    EXPECT_EQ(seen->back(), "changed:stream 一二三");
    EXPECT_EQ(seen->size(), 3u);
    // Handed over at once, ahead of the timer; the timer then finds nothing.
    pacer->request("r2", message("乙丙"));
    pacer->drain();
    window.pump();
    EXPECT_EQ(seen->back(), "changed:stream 乙丙");
    EXPECT_EQ(seen->size(), 4u);
}

TEST(RedrawPacer, ARedrawDueAfterItsHostWentDoesNothing) {
    auto seen = std::make_shared<std::vector<std::string>>();
    test_support::FakeAgentWindow window;
    auto host = std::make_unique<Host>(seen);
    auto pacer = std::make_shared<pavo_runtime::RefreshPacer>(window, *host);
    pacer->request("r1", message("一"));
    pacer->drain();
    EXPECT_EQ(window.queued(), 2u) << "the timer and the drain's hand-over wait in the window";
    // The host goes with its manager's road, and the pacer with it.
    pacer.reset();
    host.reset();
    EXPECT_EQ(window.pump(), 2);
    EXPECT_TRUE(seen->empty());
}

TEST(RedrawPacer, AStoppedPacerRedrawsNothing) {
    auto seen = std::make_shared<std::vector<std::string>>();
    test_support::FakeAgentWindow window;
    Host host(seen);
    auto pacer = std::make_shared<pavo_runtime::RefreshPacer>(window, host);
    pacer->request("r1", message("一"));
    pacer->stop();
    pacer->request("r1", message("一二"));
    window.pump();
    EXPECT_TRUE(seen->empty());
}
