#include "pavo_runtime/core/conversation_host.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <thread>
#include <type_traits>

#include "fake_window.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/turn_context.h"
#include "testing/temp_env.h"

namespace pr = pavo_runtime;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::Conversation;
using test_support::FakeWindow;
using test_support::message;

namespace {

class HostTest : public ::testing::Test {
protected:
    testing_support::TempHome home;
    Dict a{{"id", "A"}, {"messages", List{message("user", "for A")}}};
    Dict b{{"id", "B"}, {"messages", List{message("user", "for B")}}};
    FakeWindow window;
    void SetUp() override {
        window.state = Dict{{"active_session_id", "B"}, {"active_model", "m1"}, {"sessions", List{a, b}}};
    }
};

} // namespace

// The host keeps no state of its own: it reads and writes the window's, names
// its own conversation where the window names the one it shows, and loses
// its conversation when the window deletes it.
TEST_F(HostTest, ServesItsConversationOfTheWindowsOwnState) {
    pr::core::ConversationHost host(window, "A");
    const auto sessions = window.state.rows(&AccountState::sessions);
    const pavo_state::ConversationRef shown_a = sessions.at(0);
    EXPECT_TRUE(host.session().same(shown_a));
    EXPECT_TRUE(host.app_state().same(window.state));
    EXPECT_EQ(host.served_conversation_id(), "A");
    EXPECT_EQ(window.served_conversation_id(), "B");
    EXPECT_EQ(host.app_state().tree().get("active_session_id"), pavo_base::Value("B")) << "the shown one, unchanged";
    EXPECT_TRUE(pr::core::active_session(host).same(shown_a));
    EXPECT_EQ(pr::core::turn_context_of(host, "")->conversation_id, "A");

    // The user's choice made now is the one the host reads: no copy lags behind.
    window.state.set(&AccountState::active_model, "m2");
    EXPECT_EQ(host.app_state().tree().get("active_model"), pavo_base::Value("m2"));
    shown_a.rows(&Conversation::messages).append(pavo_state::MessageRef(message("assistant", "seen by both")));
    EXPECT_EQ(pr::core::conversation_history(host).size(), 2u);

    host.app_state().set(&AccountState::workspace_name, "one state");
    host.save_state();
    EXPECT_EQ(window.saves, 1);
    EXPECT_EQ(window.state.text(&AccountState::workspace_name), "one state");

    // The window replaces its list (a deletion): the host's conversation is gone with it.
    window.state.set(&AccountState::sessions, sessions.without([](const pavo_state::ConversationRef& s) {
        return s.text(&Conversation::id) == "A";
    }));
    EXPECT_THROW(host.session(), pavo_base::NotFoundError);
}

// An agent's session record a host's turn writes is the window's: the
// window's save keeps it, and the window's next turn of the conversation finds it.
TEST_F(HostTest, AnAgentsSessionRecordWrittenThroughTheHostIsTheWindows) {
    window.state = Dict{{"active_session_id", "B"},
                        {"sessions", List{a, b}},
                        {"agent_sessions", Dict{{"B", Dict{{"codex", Dict{{"session_id", "old"}}}}}}}};
    pr::core::ConversationHost host(window, "A");
    pr::core::session_record(host, "A", "opencode").set(&pavo_state::AgentSession::session_id, "native-7");
    EXPECT_EQ(pr::core::session_record(window, "A", "opencode").text(&pavo_state::AgentSession::session_id),
              "native-7");
    EXPECT_EQ(pr::core::session_record(host, "B", "codex").text(&pavo_state::AgentSession::session_id), "old");
}

TEST_F(HostTest, SessionNeverFallsBackToAnotherConversation) {
    pr::core::ConversationHost host(window, "missing");
    EXPECT_THROW(host.session(), pavo_base::NotFoundError);
    const pavo_state::ConversationRef numeric =
        window.state.rows(&AccountState::sessions)
            .append(pavo_state::ConversationRef(Dict{{"id", 42}, {"messages", List{}}}));
    pr::core::ConversationHost by_number(window, "42");
    EXPECT_TRUE(by_number.session().same(numeric));

    FakeWindow no_sessions;
    EXPECT_THROW(pr::core::ConversationHost(no_sessions, "A"), pavo_base::NotFoundError);
}

TEST_F(HostTest, DrawsOnlyWhileTheWindowShowsItsConversation) {
    pr::core::ConversationHost host(window, "A");
    pr::core::tell_list_changed(host.view());
    host.view().message_changed(pavo_state::MessageRef(a), pr::core::MessageChange::content);
    host.view().message_added(pavo_state::MessageRef(a));
    EXPECT_TRUE(window.drawn.empty());
    window.state.set(&AccountState::active_session_id, "A");
    pr::core::tell_list_changed(host.view());
    pr::core::tell_running(host.view(), true);
    EXPECT_EQ(window.drawn, (std::vector<std::string>{"changed:list", "turn:running"}));
    window.state.erase(&AccountState::active_session_id);
    pr::core::tell(host.view(), pr::core::TurnChange::scroll_to_end);
    EXPECT_EQ(window.drawn.size(), 2u);
}

TEST_F(HostTest, PerConversationMembersStayOnTheHost) {
    pr::core::ConversationHost host(window, "A");
    window.turn_members.begin_turn({"B", "codex"});
    window.turn_members.set_last_codex_parsed(pavo_runtime::core::CodexPlainResult{"a", "12", "", ""});
    EXPECT_FALSE(host.turn().request_running());
    EXPECT_EQ(host.turn().current_process(), nullptr);
    EXPECT_EQ(host.turn().running().conversation_id, "");
    EXPECT_FALSE(host.turn().last_codex_parsed());
    EXPECT_FALSE(window.conversation_root());
    EXPECT_TRUE(host.conversation_root());

    auto window_manager = std::shared_ptr<pr::core::AgentRuntimeManager>(
        reinterpret_cast<pr::core::AgentRuntimeManager*>(0x1), [](pr::core::AgentRuntimeManager*) {});
    window.manager = window_manager;
    EXPECT_EQ(host.agent_runtime(), window_manager); // forwarded until the host has its own
    host.set_agent_runtime(nullptr);
    EXPECT_EQ(host.agent_runtime(), nullptr);
    EXPECT_EQ(window.manager, window_manager);
}

TEST_F(HostTest, FolderIsNamedAfterTheIdDigestAndRuntimeStateIsFresh) {
    pr::core::ConversationHost one(window, "A"), two(window, "A"), empty(window, "");
    EXPECT_EQ(one.conversation_root(), two.conversation_root());
    EXPECT_NE(one.conversation_runtime_state(), two.conversation_runtime_state());
    const auto runtimes = home.local_app_data() / "Pavo" / "runtimes" / "conversations";
    // SHA-256 of the empty input begins e3b0c44298fc1c149afbf4c8.
    EXPECT_EQ(*empty.conversation_root(), runtimes / "e3b0c44298fc1c149afbf4c8");
    EXPECT_EQ(one.conversation_runtime_state()->values().CODEX_HOME, *one.conversation_root() / "codex-home");
    EXPECT_FALSE(std::filesystem::exists(runtimes));
}

TEST_F(HostTest, TheHostNamesItsOwnRuntimeStateAndTheWindowTheProgramWideOne) {
    pr::core::ConversationHost host(window, "A");
    const pr::core::RuntimeStatePtr own = host.conversation_runtime_state();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(&pr::core::runtime_state_of(host), own.get());
    EXPECT_FALSE(pr::core::is_window_state(*own));
    EXPECT_EQ(window.conversation_runtime_state(), pr::core::process_wide_state());
    EXPECT_TRUE(pr::core::is_window_state(pr::core::runtime_state_of(window)));
}

// An object that serves a conversation names that conversation's runtime set:
// one that gives every other answer but leaves the set out cannot be made,
// so no object falls back to the window's port and Codex home unseen.
namespace {
struct NamesNoRuntimeSet : pr::core::ConversationApp {
    pavo_state::StateRef app_state() override { return pavo_state::StateRef::make(); }
    pavo_state::ConversationRef session() override { return {}; }
    void save_state() override {}
    pr::core::TurnMembers& turn() override { return members; }
    std::shared_ptr<pr::core::AgentRuntimeManager> agent_runtime() override { return nullptr; }
    void set_agent_runtime(std::shared_ptr<pr::core::AgentRuntimeManager>) override {}
    void post_to_ui(std::function<void()> fn) override { fn(); }
    pr::core::ConversationObserver& view() override { return *observer; }
    pr::core::TurnMembers members;
    pr::core::ConversationObserver* observer = nullptr;
};
} // namespace

static_assert(std::is_abstract_v<NamesNoRuntimeSet>, "a conversation object must name its runtime set");

// A host whose conversation is no longer listed reads the state's first
// conversation instead, and says nothing of the lookup that failed.
TEST_F(HostTest, AConversationNoLongerListedFallsBackUnsaid) {
    pr::core::ConversationHost host(window, "gone");
    EXPECT_THROW(host.session(), pavo_base::NotFoundError);
    testing::internal::CaptureStdout();
    const pavo_state::ConversationRef read = pr::core::active_session(host);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read.text(&Conversation::id), "A");
}
