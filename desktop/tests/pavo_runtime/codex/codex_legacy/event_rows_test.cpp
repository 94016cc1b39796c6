// Agent event rows on the live segment of a run and chat messages appended
// to a conversation.
#include "pavo_runtime/codex/exec/codex_event_rows.h"

#include <gtest/gtest.h>

#include "tests/support/quiet_conversation_app.h"
#include "tests/support/window_road.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

namespace {

// Checks how event rows are built, how an emitted row reaches a running message, and how a chat
// message is appended, all on an in-memory app with one conversation. An emitted row changes
// nothing until the window road settles, so the row tests emit, settle and then read. The host
// counts saves, which lets the append test tell a single save from none, and it can act as if no
// conversation were shown.
struct Host : test_support::QuietConversationApp {
    int saves = 0;
    int refreshes = 0;
    bool without_conversation = false;
    void save_state() override { ++saves; }
    // The window's answer when no conversation is shown: no record.
    pavo_state::ConversationRef session() override {
        return without_conversation ? pavo_state::ConversationRef() : QuietConversationApp::session();
    }
    void message_changed(const pavo_state::MessageRef&, pavo_runtime::core::MessageChange change) override {
        if (change == pavo_runtime::core::MessageChange::stream) ++refreshes;
    }
};

struct EventRows : ::testing::Test {
    Host host;
    // A segment of the run appended to the conversation; `seed` adds stored keys.
    MessageRef segment(const std::string& run, bool is_running, const Dict& seed = Dict()) {
        // Both run ids are set to `run`, so two segments made with the same name belong to one
        // run. The seed is applied last and can replace any key set here.
        Dict m{{"role", "assistant"}, {"conversation_id", "c1"}, {"root_run_id", run}, {"run_id", run}};
        if (is_running) m.set("_running", true);
        for (const auto& [key, value] : seed) m.set(key, value);
        return host.messages().append(MessageRef(m));
    }
    void SetUp() override {
        // The active id has to name the stored conversation: `append_message` is given no
        // conversation id, yet its message is expected to carry "c1".
        host.state = Dict{{"active_session_id", "c1"}, {"sessions", List{Dict{{"id", "c1"}, {"messages", List()}}}}};
    }
    static std::string status(const MessageRef& m, std::size_t i) {
        return m.rows(&Message::agent_events).at(i).text(&ActivityRow::status);
    }
};

TEST_F(EventRows, RowsTakeTheirFallbacks) {
    // Each case lists the three inputs, then the three expected values. An empty title takes the
    // type, and only when the type is empty too does it become "事件". An empty status becomes
    // "done", while a given one keeps its spelling, as "Running" does.
    struct Case {
        std::string type, title, status;
        std::string want_type, want_title, want_status;
    } cases[] = {
        {"tool.started", "", "", "tool.started", "tool.started", "done"},
        {"", "", "", "CUSTOM", "事件", "done"},
        {"x", "T", "Running", "x", "T", "Running"},
        {"5", "", "", "5", "5", "done"},
    };
    for (const auto& c : cases) {
        const Dict row = ca::exec::event_make(c.type, c.title, "", c.status);
        EXPECT_EQ(row.get("type"), Value(c.want_type));
        EXPECT_EQ(row.get("title"), Value(c.want_title));
        EXPECT_EQ(row.get("status"), Value(c.want_status));
        EXPECT_EQ(row.get("detail"), Value(""));
        // The caller passes no id, so the builder makes one.
        EXPECT_EQ(pavo_base::text_form(row.get("id")).size(), 36u);
        EXPECT_TRUE(row.get("at").is_double());
        // Even a row created as "done" has no "end"; that key appears when a later row closes an
        // open one, as the next test shows.
        EXPECT_FALSE(row.contains("end"));
    }
}

TEST_F(EventRows, EmitClosesTheNewestOpenRowOfTheLiveSegment) {
    MessageRef m = segment("r1", true);
    test_support::WindowRoad window(host);
    auto emit = window.to(m);
    emit(ca::exec::event_emit("a", "A", "", "running"));
    emit(ca::exec::event_emit("b", "B", "", "running"));
    EXPECT_FALSE(m.has(&Message::agent_events)) << "handed over, not yet applied";
    window.settle();
    // The second row closed the first: "a" was open when "b" arrived, so it turned "done" and got
    // its end time, while "b" stays open.
    EXPECT_EQ(status(m, 0), "done");
    EXPECT_TRUE(m.rows(&Message::agent_events).at(0).has(&ActivityRow::end));
    EXPECT_EQ(status(m, 1), "running");
    // The final `false` leaves the open row alone, so "b" and "c" are both running. "d" then
    // closes just the newest open row, "c" at index 2, and "b" at index 1 goes on.
    emit(ca::exec::event_emit("c", "C", "", "running", false));
    emit(ca::exec::event_emit("d", "D"));
    window.settle();
    EXPECT_EQ(status(m, 1), "running");
    EXPECT_EQ(status(m, 2), "done");
    // The flag stays true because "b" is still running, although the newer "c" was closed.
    EXPECT_EQ(m.tree().get("agent_event_open"), Value(true));

    // A steered run: the row lands on its newest running segment.
    m.set(&Message::_running, false);
    // The seeded value is a dictionary where a list belongs; the emitted row must replace it with
    // a fresh list instead of failing.
    const MessageRef later = segment("r1", true, Dict{{"agent_events", Dict{{"not", "a list"}}}});
    emit(ca::exec::event_emit("e", "E"));
    window.settle();
    // `emit` was made for `m`, but the row goes to the segment of the same run that is running
    // now. The old one keeps its four rows, "a" to "d".
    EXPECT_EQ(later.rows(&Message::agent_events).size(), 1u);
    EXPECT_EQ(m.rows(&Message::agent_events).size(), 4u);
}

TEST_F(EventRows, AppendMessageSavesOnce) {
    // The role is trimmed, and keys of the last argument are stored on the message beside the
    // named fields.
    const pavo_state::MessageRef m =
        ca::exec::append_message(host, " user ", "", Dict{{"metadata", Dict{{"k", "v"}}}, {"x", 1}});
    EXPECT_EQ(m.text(&Message::role), "user");
    // Reading through `string` tells a stored empty content from a missing one.
    EXPECT_EQ(m.string(&Message::content) ? *m.string(&Message::content) : "missing", "");
    EXPECT_EQ(m.text(&Message::conversation_id), "c1");
    EXPECT_EQ(m.kept("x"), Value(1));
    EXPECT_EQ(m.raw(&Message::metadata).get("k"), Value("v"));
    EXPECT_EQ(host.saves, 1);
    const Dict session = host.session().tree();
    // The returned reference is the stored message itself, not a copy, so a caller can go on
    // changing it.
    EXPECT_TRUE(host.session().rows(&pavo_state::Conversation::messages).last().same(m));
    EXPECT_TRUE(session.get("updated_at").is_double());
    // Extra keys may not set the role again. The call throws before saving, so the count below is
    // still 1.
    EXPECT_THROW(ca::exec::append_message(host, "user", "x", Dict{{"role", "a"}}), std::invalid_argument);
    EXPECT_EQ(host.saves, 1);
    // A conversation without a messages list gets one.
    host.session().erase(&pavo_state::Conversation::messages);
    ca::exec::append_message(host, "assistant", "5");
    EXPECT_EQ(host.session().tree().get("messages").as_list().size(), 1u);
    EXPECT_EQ(host.session().tree().get("messages").as_list()[0].get("content"), Value("5"));

    // With no conversation to take it the call fails, and nothing is saved.
    host.without_conversation = true;
    // The count is taken afresh, as the successful append above may have raised it.
    const int saves = host.saves;
    EXPECT_THROW(ca::exec::append_message(host, "user", "lost"), std::invalid_argument);
    EXPECT_EQ(host.saves, saves);
}

} // namespace
