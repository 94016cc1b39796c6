// The Sessions page's request bookkeeping: answers to replaced requests are
// dropped, failures of requests no longer current change nothing, and the
// sessions worker drops a list or message request queued behind another.
#include <gtest/gtest.h>

#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/pages/pages.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::terminal::KeyCode;
using pages::sessions::Request, pages::sessions::Response;

namespace {

// Drives the session state and the page functions by hand, with no worker running: a begin call
// hands out a request id, and the test then feeds back a failure or a made-up Response carrying
// that id. The state remembers which request is current, and an answer counts only while it
// matches. Where a page function sends requests itself, a lambda stands in for the queue and
// returns true to accept them.
services::session_manager::SessionMeta meta(const std::string& id) {
    services::session_manager::SessionMeta m;
    m.provider_id = "claude";
    m.session_id = id;
    m.title = "Session " + id;
    m.source_path = "/tmp/" + id + ".jsonl";
    return m;
}

// The id must come from begin_list_request for the answer to be taken; a test that passes an older
// id gets an answer that apply ignores.
Response list_answer(std::uint64_t id, std::vector<std::string> ids) {
    Response r;
    r.request.kind = Request::Kind::List;
    r.request.id = id;
    for (const auto& s : ids) r.sessions.push_back(meta(s));
    return r;
}

} // namespace

TEST(SessionsState, AFailureAfterANewerListRequestLeavesTheNewerRunning) {
    data::SessionsState s;
    const auto first = s.begin_list_request("claude");
    const auto second = s.begin_list_request("claude");
    // The second request has already replaced the first as the current one, so this failure must
    // neither stop the loading nor show its error.
    s.fail_list_request(first, "old failure");
    EXPECT_EQ(s.list_request, second);
    EXPECT_TRUE(s.list_loading);
    EXPECT_FALSE(s.list_error);
    s.fail_list_request(second, "disk gone");
    EXPECT_FALSE(s.list_request);
    // A failed list still counts as finished: the request is cleared and the error kept, which
    // tells it apart from a list that was never asked for.
    EXPECT_TRUE(s.list_finished);
    EXPECT_EQ(s.list_error, "disk gone");
}

TEST(SessionsState, AMessageFailureForASessionNoLongerOpenIsDropped) {
    data::SessionsState s;
    const auto id = s.begin_message_request("claude:a:/tmp/a.jsonl");
    // The arguments are the request id, the session it was made for and the session open now. With
    // b open, a failure for a is dropped even though the id is current. The request stays pending,
    // which is why the same id is still accepted below once a is the open session.
    s.fail_message_request(id, "claude:a:/tmp/a.jsonl", "claude:b:/tmp/b.jsonl", "unreadable");
    EXPECT_TRUE(s.messages_loading);
    EXPECT_FALSE(s.message_error);
    s.fail_message_request(id, "claude:a:/tmp/a.jsonl", "claude:a:/tmp/a.jsonl", "unreadable");
    EXPECT_FALSE(s.messages_loading);
    EXPECT_EQ(s.message_error, "unreadable");
}

TEST(SessionsState, AListOfAnotherAppEmptiesThePage) {
    data::SessionsState s;
    s.begin_list_request("claude");
    // Puts the state where an answered list and a pending message request would leave it, so that
    // the switch to codex has something to clear.
    s.sessions = {meta("a")};
    s.list_finished = true;
    s.begin_message_request("claude:a:/tmp/a.jsonl");
    s.begin_list_request("codex");
    EXPECT_TRUE(s.sessions.empty());
    EXPECT_FALSE(s.list_finished);
    EXPECT_FALSE(s.messages_key);
    EXPECT_FALSE(s.message_request);
    EXPECT_EQ(s.listed_app, "codex");
}

TEST(SessionsPage, OnlyTheAnswerToTheNewestListRequestIsShown) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.navigate({navigation::RouteKind::Sessions});
    // This refers to the state held by the app, so what apply changes is visible through it
    // without fetching it again.
    auto& ss = test_part<data::SessionsState>(a);
    const auto older = ss.begin_list_request("claude");
    const auto newer = ss.begin_list_request("claude");
    // The older answer arrives while the newer request is pending. Accepting it would show
    // outdated rows and end the loading too early.
    pages::sessions::apply(a, list_answer(older, {"old"}));
    EXPECT_TRUE(ss.sessions.empty());
    EXPECT_TRUE(ss.list_loading);
    pages::sessions::apply(a, list_answer(newer, {"x", "y"}));
    ASSERT_EQ(ss.sessions.size(), 2u);
    EXPECT_FALSE(ss.list_loading);
    EXPECT_TRUE(ss.list_finished);
}

TEST(SessionsPage, ADeletionAnswerRemovesTheSessionAndClosesIt) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.navigate({navigation::RouteKind::Sessions});
    auto& st = test_part<data::SessionsState>(a);
    pages::sessions::apply(a, list_answer(st.begin_list_request("claude"), {"x", "y"}));
    // The key is copied before the deletion, since sessions[0] is a different session once the row
    // is gone.
    const std::string key = pages::sessions::session_key(st.sessions[0]);
    st.open_session = key;
    std::vector<Request> sent;
    auto send = [&](Request r) {
        sent.push_back(r);
        return true;
    };
    ASSERT_TRUE(pages::sessions::delete_session(a, send, {key, "claude", "x", "/tmp/x.jsonl"}).has_value());
    ASSERT_EQ(sent.size(), 1u);
    // The answer carries the very request that delete_session sent, because apply recognises a
    // deletion by it; with no error set it counts as a success.
    Response done;
    done.request = sent[0];
    pages::sessions::apply(a, done);
    ASSERT_EQ(st.sessions.size(), 1u);
    EXPECT_EQ(st.sessions[0].session_id, "y");
    EXPECT_TRUE(st.open_session.empty());
    ASSERT_TRUE(a.toast.has_value());
    EXPECT_EQ(a.toast->message, "Session deleted.");
    // The same answer again is no longer wanted.
    pages::sessions::apply(a, done);
    EXPECT_EQ(st.sessions.size(), 1u);
}

// Only the latest list or message answer matters, so an earlier request of that kind can be
// skipped. Two deletions must both run, as each may name another session, and requests of
// different kinds never replace each other.
TEST(SessionsWorker, AListOrMessageRequestQueuedBehindAnotherOfItsKindReplacesIt) {
    const Request list{Request::Kind::List}, messages{Request::Kind::Messages}, del{Request::Kind::Delete};
    EXPECT_TRUE(pages::sessions::superseded(list, list));
    EXPECT_TRUE(pages::sessions::superseded(messages, messages));
    EXPECT_FALSE(pages::sessions::superseded(list, messages));
    EXPECT_FALSE(pages::sessions::superseded(list, del));
    EXPECT_FALSE(pages::sessions::superseded(del, del));
}

// Enter opens the selected session: one with a file asks for its messages,
// one without opens empty and says why nothing comes.
TEST(SessionsPage, EnterAsksForMessagesOnlyOfASessionWithAFile) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.navigate({navigation::RouteKind::Sessions});
    auto& st = test_part<data::SessionsState>(a);
    auto answer = list_answer(st.begin_list_request("claude"), {"with-file", "no-file"});
    // The path is optional; clearing it gives a listed session with no file to read messages from.
    answer.sessions[1].source_path.reset();
    pages::sessions::apply(a, answer);
    const data::UiData d;
    auto action = pages::handle_key(a, d, {KeyCode::Enter});
    EXPECT_EQ(action.kind, navigation::ActionKind::LoadSessionMessages);
    EXPECT_FALSE(a.toast.has_value());
    // Puts the focus back on the list, since Enter opens the selected row only from there, then
    // selects the session without a file.
    st.focus_messages = false;
    st.index = 1;
    action = pages::handle_key(a, d, {KeyCode::Enter});
    EXPECT_EQ(action.kind, navigation::ActionKind::None);
    ASSERT_TRUE(a.toast.has_value());
    EXPECT_EQ(a.toast->message, "This session has no source path.");
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Warning);
    // The session is opened and focused although no action is returned, so the page shows the
    // chosen row as open instead of ignoring the key.
    EXPECT_EQ(st.open_session, pages::sessions::session_key(st.sessions[1]));
    EXPECT_TRUE(st.focus_messages);
}

// A list asked for another app starts the page over: no session open, the
// first row selected; a new list of the same app keeps both.
TEST(SessionsPage, AListForAnotherAppClosesTheOpenSessionAndSelectsTheFirstRow) {
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.navigate({navigation::RouteKind::Sessions});
    auto& st = test_part<data::SessionsState>(a);
    pages::sessions::apply(a, list_answer(st.begin_list_request("claude"), {"x", "y"}));
    auto send = [](const Request&) { return true; };
    // Sets the selection, the open session and the focus directly, on the second row, so that a
    // reset to the first row can be told from no change at all.
    auto open_second = [&] {
        st.index = 1;
        st.open_session = pages::sessions::session_key(st.sessions[1]);
        st.focus_messages = true;
    };
    open_second();
    ASSERT_TRUE(pages::sessions::scan(a, send).has_value());
    EXPECT_EQ(st.index, 1u);
    EXPECT_FALSE(st.open_session.empty());
    // Scan takes the app to list from app_type. Changing it turns the next scan into a request for
    // another app, whose rows the old index and open key would not fit.
    a.app_type = core::AppType::Codex;
    ASSERT_TRUE(pages::sessions::scan(a, send).has_value());
    EXPECT_EQ(st.index, 0u);
    EXPECT_TRUE(st.open_session.empty());
    EXPECT_FALSE(st.focus_messages);
}
