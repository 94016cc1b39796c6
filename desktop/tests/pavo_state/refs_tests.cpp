// The typed handles on the live records: each field reaches its stored key, a
// change made through a handle is seen by every handle on the record, a handle
// made from a tree is a record of its own, values of
// another kind read through the forgiving forms and survive until set, and a
// list's records skip its other elements; a read is of the field's type and
// a write of a value of another kind does not compile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_state/refs.h"
#include "testing/compile_probe.h"
#include "tests/support/message_names.h"

using pavo_state::ActivityRow;
using pavo_state::ActivityRowRef;
using pavo_state::Attachment;
using pavo_state::Conversation;
using pavo_state::ConversationRef;

namespace {

Dict parse(const std::string& text) {
    return pavo_base::parse_json(text)->as_dict();
}

} // namespace

TEST(StateRefs, EachFieldReachesItsStoredKey) {
    static_assert(pavo_state::key_of(&Message::_running) == "_running");
    static_assert(pavo_state::key_of(&Message::codex_events) == "codex_events");
    static_assert(pavo_state::key_of(&ActivityRow::startedAt) == "startedAt");
    static_assert(pavo_state::key_of(&Conversation::messages) == "messages");
    EXPECT_EQ(pavo_state::key_of(&pavo_state::AccountState::active_session_id), "active_session_id");
}

TEST(StateRefs, AChangeThroughAHandleIsSeenByEveryHandleOnTheRecord) {
    Dict tree = parse(R"({"sessions":[{"id":"s1","title":"旧","messages":[{"role":"user","content":"hi"}]}]})");
    const pavo_state::StateRef state(tree);
    const ConversationRef session = state.rows(&pavo_state::AccountState::sessions).at(0);
    MessageRef message = session.rows(&Conversation::messages).last();
    message.set(&Message::content, std::string("changed"));
    message.set(&Message::_running, true);
    message.set(&Message::ts, 1.5);
    // A handle made from a tree is a record of its own: neither sees the other's changes.
    ConversationRef(session.tree()).set(&Conversation::title, "新");
    tree.set("active_model", Value("x"));
    EXPECT_EQ(pavo_base::to_json(state.tree()),
              R"({"sessions": [{"id": "s1", "title": "旧", "messages": [{"role": "user", "content": "changed", )"
              R"("_running": true, "ts": 1.5}]}]})");
    EXPECT_TRUE(
        state.rows(&pavo_state::AccountState::sessions).at(0).rows(&Conversation::messages).last().same(message));
    message.erase(&Message::_running);
    EXPECT_FALSE(session.rows(&Conversation::messages).at(0).has(&Message::_running));
    // And a tree given out is a copy.
    Dict out = message.tree();
    out.set("content", Value("edited"));
    EXPECT_EQ(message.text(&Message::content), "changed");
}

TEST(StateRefs, ValuesOfAnotherKindReadForgivinglyAndStayUntilSet) {
    struct Case {
        const char* stored;
        std::string text;
        bool flag;
        bool is_string;
        bool is_number;
    };
    const std::vector<Case> cases = {
        {R"("x")", "x", true, true, false}, {R"("")", "", false, true, false},  {"7", "7", true, false, true},
        {"1.0", "1.0", true, false, true},  {"false", "", false, false, false}, {"null", "", false, false, false},
        {"[1]", "[1]", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const Dict tree = parse(std::string(R"({"content":)") + c.stored + R"(,"ts":)" + c.stored + "}");
        const MessageRef message(tree);
        EXPECT_EQ(message.text(&Message::content), c.text);
        EXPECT_EQ(message.flag(&Message::content), c.flag);
        EXPECT_EQ(message.string(&Message::content) != nullptr, c.is_string);
        EXPECT_EQ(message.number(&Message::ts).has_value(), c.is_number);
        EXPECT_EQ(pavo_base::to_json(message.tree()), pavo_base::to_json(tree));
    }
    const MessageRef missing;
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.text(&Message::content), "");
    EXPECT_FALSE(missing.rows(&Message::codex_events).present());
}

TEST(StateRefs, AListsRecordsSkipItsOtherElementsAndKeepThemInPlace) {
    MessageRef message(parse(R"({"codex_events":[{"id":"a"},"not a row",7,{"id":"b"}],"media":{"kind":"map"}})"));
    std::vector<std::string> ids;
    for (const ActivityRowRef row : message.rows(&Message::codex_events)) ids.push_back(row.text(&ActivityRow::id));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(message.rows(&Message::codex_events).size(), 4u);
    EXPECT_EQ(message.rows(&Message::codex_events).last().text(&ActivityRow::id), "b");
    EXPECT_FALSE(message.rows(&Message::media).present()); // a map where a list belongs is no list
    ActivityRowRef added = message.ensure_rows(&Message::codex_events).append(ActivityRowRef::make());
    added.set(&ActivityRow::id, "c");
    EXPECT_EQ(pavo_base::to_json(message.tree().at("codex_events")),
              R"([{"id": "a"}, "not a row", 7, {"id": "b"}, {"id": "c"}])");
    EXPECT_TRUE(message.ensure_rows(&Message::media).empty()); // setting the list replaces what was no list
}

// A list is edited through its handle: records go in at a place, leave by a
// rule or from the front, and elements that are no record stay where they were.
TEST(StateRefs, AListIsEditedThroughItsHandleAndKeepsItsOtherElements) {
    MessageRef message(parse(R"({"codex_events":[{"id":"a"},"not a row",{"id":"b"},{"id":"c"}]})"));
    auto rows = message.rows(&Message::codex_events);
    ActivityRowRef first = ActivityRowRef::make();
    first.set(&ActivityRow::id, "z");
    rows.insert(0, first);
    rows.insert(99, ActivityRowRef::make()); // past the end: appended
    EXPECT_EQ(rows.last_where([](ActivityRowRef r) { return r.has(&ActivityRow::id); }).text(&ActivityRow::id), "c");
    EXPECT_FALSE(rows.last_where([](ActivityRowRef r) { return r.text(&ActivityRow::id) == "none"; }));
    EXPECT_EQ(
        rows.erase_if([](ActivityRowRef r) { return r.text(&ActivityRow::id) == "b" || !r.has(&ActivityRow::id); }),
        2u);
    EXPECT_EQ(pavo_base::to_json(message.tree().at("codex_events")),
              R"([{"id": "z"}, {"id": "a"}, "not a row", {"id": "c"}])");
    rows.erase(0);
    rows.keep_last(2);
    EXPECT_EQ(pavo_base::to_json(message.tree().at("codex_events")), R"(["not a row", {"id": "c"}])");
    ASSERT_EQ(rows.records().size(), 1u);
    EXPECT_TRUE(rows.records()[0].same(rows.last()));
}

// A list without some of its records is a new list: the list it came from
// stays as it was, the records left are the same records, and an element that
// is no record stays in it, read in the text it shows.
TEST(StateRefs, AListWithoutSomeRecordsIsANewListOfTheSameRecords) {
    MessageRef message(parse(R"({"codex_events":[{"id":"a"},"not a row",{"id":"b"},7]})"));
    const auto rows = message.rows(&Message::codex_events);
    auto kept = rows.without([](const ActivityRowRef& r) { return r.text(&ActivityRow::id) == "a"; });
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept.at(1).same(rows.at(2)));
    EXPECT_EQ(kept.text_at(0), "not a row");
    EXPECT_EQ(kept.text_at(2), "7");
    EXPECT_EQ(kept.text_at(3), "");
    kept.erase(0);
    EXPECT_EQ(pavo_base::to_json(message.tree().at("codex_events")), R"([{"id": "a"}, "not a row", {"id": "b"}, 7])");
    message.set(&Message::codex_events, kept);
    EXPECT_EQ(pavo_base::to_json(message.tree().at("codex_events")), R"([{"id": "b"}, 7])");
    EXPECT_FALSE(message.rows(&Message::agent_events).without([](const ActivityRowRef&) { return false; }).present());
}

// A copy is the record's own; merging sets what the other stores, keeping the
// places of the keys both have; assigning leaves only what the other holds.
TEST(StateRefs, ACopyIsIndependentAndMergesAndAssignmentsKeepTheRecordShared) {
    MessageRef live(parse(R"({"role":"assistant","content":"old","extra":1})"));
    MessageRef copy = live.copy();
    copy.set(&Message::content, "new");
    copy.set(&Message::_running, true);
    EXPECT_EQ(live.text(&Message::content), "old");
    live.update_from(copy);
    EXPECT_EQ(pavo_base::to_json(live.tree()),
              R"({"role": "assistant", "content": "new", "extra": 1, "_running": true})");
    MessageRef other = MessageRef::make();
    other.set(&Message::role, "user");
    live.assign_from(other);
    EXPECT_EQ(pavo_base::to_json(live.tree()), R"({"role": "user"})");
    live.append_open(&Message::debug_events, Dict{{"k", 1}});
    live.append_open(&Message::debug_events, Dict{{"k", 2}});
    EXPECT_EQ(pavo_base::to_json(live.tree()), R"({"role": "user", "debug_events": [{"k": 1}, {"k": 2}]})");
}

// A record made from a live one read whole is a record of its own: changing
// its rows leaves the live record's as they were.
TEST(StateRefs, ARecordMadeFromALiveOneSharesNoRowsWithIt) {
    MessageRef live(parse(R"({"role":"assistant","codex_events":[{"id":"a"}]})"));
    MessageRef made = MessageRef::own(*live.record());
    made.ensure_rows(&Message::codex_events).append(ActivityRowRef::make());
    made.rows(&Message::codex_events).at(0).set(&pavo_state::ActivityRow::id, "changed");
    EXPECT_EQ(pavo_base::to_json(live.tree()), R"({"role": "assistant", "codex_events": [{"id": "a"}]})");
    EXPECT_EQ(made.rows(&Message::codex_events).size(), 2u);
}

TEST(StateRefs, AReadGivesTheFieldsTypeOnlyWhenTheStoredValueIsOfItsKind) {
    Dict tree = parse(R"({"content":"hi","ts":1,"handoff_message_count":1.0,"_running":true,"access_mode":7,)"
                      R"("transient_skills":["a","b"],"mounted_skill_names":["a",2],"token_usage":{"input":3},)"
                      R"("event_stream_demo_version":"2","metadata":{"k":1},"role":null})");
    const MessageRef message(tree);
    EXPECT_EQ(message.get(&Message::content), std::optional<std::string>("hi"));
    ASSERT_TRUE(message.get(&Message::ts));
    EXPECT_TRUE(message.get(&Message::ts)->is_integer());
    ASSERT_TRUE(message.get(&Message::handoff_message_count));
    EXPECT_FALSE(message.get(&Message::handoff_message_count)->is_integer()); // 1.0 stays a float
    EXPECT_EQ(message.get(&Message::_running), std::optional<bool>(true));
    EXPECT_EQ(message.get(&Message::access_mode), std::nullopt); // a number where a text belongs
    EXPECT_EQ(message.text(&Message::access_mode), "7");         // drawn as it always was
    EXPECT_EQ(message.get(&Message::transient_skills), (std::optional<std::vector<std::string>>({"a", "b"})));
    EXPECT_EQ(message.get(&Message::mounted_skill_names), std::nullopt);
    ASSERT_TRUE(message.get(&Message::token_usage));
    EXPECT_TRUE(std::holds_alternative<Dict>(*message.get(&Message::token_usage)));
    const auto count = MessageRef(parse(R"({"tokens_used":"1,234"})")).get(&Message::tokens_used);
    ASSERT_TRUE(count);
    EXPECT_EQ(std::get<std::string>(*count), "1,234");                         // the figure a log printed
    EXPECT_EQ(message.get(&Message::event_stream_demo_version), std::nullopt); // a text where a number belongs
    EXPECT_EQ(message.get(&Message::role), std::nullopt);
    EXPECT_EQ(message.get(&Message::thinking), std::nullopt); // missing
    EXPECT_EQ(message.raw(&Message::metadata).get("k").as_int(), 1);

    // Written back, the numbers keep their kind and a list of texts is a list.
    MessageRef fresh = MessageRef::make();
    fresh.set(&Message::ts, pavo_state::Number(2));
    fresh.set(&Message::handoff_message_count, *message.get(&Message::handoff_message_count));
    fresh.set(&Message::transient_skills, std::vector<std::string>{"x"});
    fresh.set(&Message::token_usage, pavo_state::TokenCount(pavo_state::Number(5)));
    fresh.set_or_erase(&Message::thinking, message.get(&Message::thinking));
    fresh.copy(&Message::access_mode, message); // as stored, of whatever kind
    EXPECT_EQ(pavo_base::to_json(fresh.tree()),
              R"({"ts": 2, "handoff_message_count": 1.0, "transient_skills": ["x"], "token_usage": 5, )"
              R"("access_mode": 7})");

    // A selection toggles in place; an element that is no text stays in the text it shows.
    pavo_state::StateRef selection(parse(R"({"workspace_name":"w","selected_skills":["a",3],"files":[]})"));
    EXPECT_TRUE(selection.toggle_text(&pavo_state::AccountState::selected_skills, "b"));
    EXPECT_FALSE(selection.toggle_text(&pavo_state::AccountState::selected_skills, "a"));
    EXPECT_EQ(pavo_base::to_json(selection.tree()),
              R"({"workspace_name": "w", "selected_skills": ["3", "b"], "files": []})");
}

TEST(StateRefs, AWriteOfAValueOfAnotherKindDoesNotCompile) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    ASSERT_TRUE(binary && source);
    const std::filesystem::path self = std::filesystem::path(source) / "desktop/tests/pavo_state/refs_tests.cpp";
    const auto probe = [&](const std::string& body) {
        return testing_support::compile_text_as(binary, self,
                                                "#include \"pavo_state/refs.h\"\n"
                                                "using namespace pavo_state;\n"
                                                "void probe(MessageRef m, AttachmentRef a, StateRef s) {\n" +
                                                    body + "\n}\n");
    };
    const auto accepted = probe(R"(m.set(&Message::content, "x"); m.set(&Message::content, std::string("x"));
        m.set(&Message::ts, 1); m.set(&Message::ts, 1.5); m.set(&Message::ts, Number(1));
        m.set(&Message::token_usage, pavo_base::Dict()); m.set(&Message::token_usage, 3);
        m.set(&Message::metadata, pavo_base::Dict()); a.set(&Attachment::pages_or_slides, pavo_base::Value(3));
        s.set(&AccountState::selected_skills, std::vector<std::string>{"a"});
        (void)a.raw(&Attachment::metadata); (void)m.raw(&Message::metadata);
        std::optional<std::string> id = a.get(&Attachment::file_id); (void)id;
        m.set(&Message::office_task, OfficeTask()); m.set(&Message::reasoning_diagnostic, Ref<ReasoningDiagnostic>::make());
        Ref<ReasoningDiagnostic> d = m.ensure_record(&Message::effective_reasoning_config);
        d.set(&ReasoningDiagnostic::effective_reasoning_level, std::nullopt);
        d.set(&ReasoningDiagnostic::effective_reasoning_level, "x");
        d.set(&ReasoningDiagnostic::actual_parameters, pavo_base::Dict());
        (void)m.record(&Message::office_task);
        MessageRef made = MessageRef::own(*m.record()); (void)made;
        Handover<Message> h = std::move(m).hand_over(); MessageRef back = std::move(h).taken_over(); (void)back;)");
    ASSERT_TRUE(accepted) << "no compile command for " << self;
    EXPECT_TRUE(accepted->compiled) << accepted->diagnostics;
    struct Case {
        const char* what;
        const char* body;
    };
    const Case refused[] = {
        {"a flag in a token count", R"(m.set(&Message::token_usage, true);)"},
        {"a text in a number field", R"(m.set(&Message::ts, "12");)"},
        {"null in a text field", R"(m.set(&Message::access_mode, pavo_base::Value());)"},
        {"a wrapped value in a text field", R"(m.set(&Message::content, pavo_base::Value("x"));)"},
        {"a number in a text field", R"(m.set(&Message::content, 7);)"},
        {"a flag in a number field", R"(m.set(&Message::ts, true);)"},
        {"a text in a flag field", R"(m.set(&Message::_running, "true");)"},
        {"a bare list in a list of texts", R"(s.set(&AccountState::selected_skills, pavo_base::List());)"},
        {"a tree in a list of records", R"(s.set(&AccountState::sessions, pavo_base::List());)"},
        {"the stored value of a typed field", R"((void)a.raw(&Attachment::file_id);)"},
        {"a tree in a record field", R"(m.set(&Message::office_task, pavo_base::Dict());)"},
        {"another record in a record field", R"(m.set(&Message::office_task, ReasoningDiagnostic());)"},
        {"null in a record's text field",
         R"(m.ensure_record(&Message::office_task).set(&OfficeTask::reason, std::nullopt);)"},
        {"a record handed over from a handle kept", R"((void)m.hand_over();)"},
        {"a handover copied", R"(Handover<Message> h = std::move(m).hand_over(); Handover<Message> g = h;)"},
        {"a handover taken twice from one name",
         R"(Handover<Message> h = std::move(m).hand_over(); (void)h.taken_over();)"},
        // A copy of a record shares its lists: a handle of another thread's on
        // one would change the original's rows past the owner check.
        {"a handle on a copied record's list",
         R"(Message copy; copy.codex_events.emplace(); RefList<ActivityRow> rows(*copy.codex_events); (void)rows;)"},
        {"a handle with an owner of its choosing on a list",
         R"(RefList<ActivityRow> rows(Rows<ActivityRow>(), OwnerThread::here()); (void)rows;)"},
        // The same for a record: a handle made from a shared copy of a live
        // record would change the original's lists unchecked.
        {"a handle on a shared copy of a record",
         R"(MessageRef copy(std::make_shared<Message>(*m.record())); (void)copy;)"},
        {"a handle with an owner of its choosing on a record",
         R"(MessageRef mine(std::make_shared<Message>(), OwnerThread::here()); (void)mine;)"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const auto result = probe(c.body);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->compiled) << c.body;
        EXPECT_NE(result->diagnostics.find("probe.cpp:4"), std::string::npos) << result->diagnostics;
    }
}

// The records read whole (a handle's record(), what a save reads) are const
// to their lists' elements too: a second thread holding a conversation's
// handle can neither add a message to it nor change a message's text through
// record(), where the owner check of the handles would not see it, nor add or
// change an agent's session record through the state's maps, nor change a
// message's Office route or reasoning record; nor through a copy of what it
// reads, which would still be the live list, collection or record. Reading
// through record() compiles.
TEST(StateRefs, ARecordReadWholeChangesNothingThroughItsLists) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    ASSERT_TRUE(binary && source);
    const std::filesystem::path self = std::filesystem::path(source) / "desktop/tests/pavo_state/refs_tests.cpp";
    // `body` runs on a second thread holding `handle`, a copy of a live handle.
    const auto probe = [&](const std::string& handle, const std::string& body) {
        return testing_support::compile_text_as(binary, self,
                                                "#include <thread>\n#include \"pavo_state/refs.h\"\n"
                                                "using namespace pavo_state;\n"
                                                "void probe(" +
                                                    handle + " live) { std::jthread second([live] {\n" + body +
                                                    "\n}); }\n");
    };
    struct Case {
        const char* what;
        const char* handle;
        const char* body;
    };
    const Case read[] = {
        {"a conversation's messages", "ConversationRef", R"(const Conversation* c = live.record();
        std::size_t n = c->messages->size(); (void)n;
        for (const Message& m : *c->messages) (void)m.content;
        const std::optional<std::string>& text = (*c->messages)[0].content; (void)text;
        (void)c->messages->front().role; (void)c->messages->at(0).run_id;)"},
        // The keyed collections: the agents' session records, by
        // conversation, then agent, reached from the state's record.
        {"the agents' session records", "StateRef", R"(const AccountState* s = live.record();
        std::size_t n = s->agent_sessions->size(); (void)n;
        for (const auto& e : *s->agent_sessions) (void)e.key;
        if (const auto group = s->agent_sessions->find("c1"))
            if (const auto agent = group->record->records.find("codex")) (void)agent->record->session_id;)"},
        {"a message's records in its fields", "MessageRef", R"(const Message* m = live.record();
        if (m->office_task) (void)(*m->office_task)->reason;
        if (m->effective_reasoning_config) (void)(**m->effective_reasoning_config).model_id;
        for (const ActivityRow& row : *m->codex_events) (void)row.text;
        (void)m->kept.saved_text();)"},
    };
    for (const Case& c : read) {
        SCOPED_TRACE(c.what);
        const auto accepted = probe(c.handle, c.body);
        ASSERT_TRUE(accepted) << "no compile command for " << self;
        EXPECT_TRUE(accepted->compiled) << accepted->diagnostics;
    }
    const char* conversation = "ConversationRef";
    const char* state = "StateRef";
    const Case refused[] = {
        {"a message added", conversation, R"(live.record()->messages->emplace_back();)"},
        {"a message pushed", conversation, R"(live.record()->messages->push_back(Message());)"},
        {"a message put into the shared list", conversation, R"(live.record()->messages->items().push_back(nullptr);)"},
        {"another message's text changed by index", conversation, R"((*live.record()->messages)[0].content = "x";)"},
        {"another message's text changed by at", conversation, R"(live.record()->messages->at(0).content = "x";)"},
        {"another message's text changed at the front", conversation,
         R"(live.record()->messages->front().content = "x";)"},
        {"another message's text changed while iterating", conversation,
         R"(for (Message& m : *live.record()->messages) m.content = "x";)"},
        {"the messages erased", conversation,
         R"(erase_if(*live.record()->messages, [](const Message&) { return true; });)"},
        {"an agent's session record added to another conversation", state,
         R"(live.record()->agent_sessions->find("c1")->record->records.emplace_back("codex");)"},
        {"another conversation's session changed by key", state,
         R"(live.record()->agent_sessions->find("c1")->record->records.find("codex")->record->session_id = "x";)"},
        {"a conversation's sessions erased while iterating", state,
         R"(for (const auto& e : *live.record()->agent_sessions) e.record->records.erase("codex");)"},
        {"a session changed through the entries", state,
         R"(live.record()->agent_sessions->items()[0].record->records.erase("codex");)"},
        {"the entries taken out through the shared body", state,
         R"(live.record()->agent_sessions->body()->items.clear();)"},
        // A copy of what a const record holds would be the same list,
        // collection or record: it does not compile, nor does sharing one.
        {"a copy of the messages, one added", conversation,
         R"(Rows<Message> copy = *live.record()->messages; copy.emplace_back();)"},
        {"a copy of the messages, one pushed", conversation,
         R"(auto copy = *live.record()->messages; copy.push_back(Message());)"},
        {"a copy of the messages, erased", conversation,
         R"(Rows<Message> copy = *live.record()->messages; erase_if(copy, [](const Message&) { return true; });)"},
        {"a copy of the messages, its shared records", conversation,
         R"(Rows<Message> copy = *live.record()->messages; copy.items().clear();)"},
        {"a copy of the messages, a text changed by index", conversation,
         R"(Rows<Message> copy = *live.record()->messages; copy[0].content = "x";)"},
        {"the messages assigned to a list, one added", conversation,
         R"(Rows<Message> copy; copy = *live.record()->messages; copy.emplace_back();)"},
        {"the messages' field copied, one added", conversation,
         R"(std::optional<Rows<Message>> copy = live.record()->messages; copy->emplace_back();)"},
        {"the conversation copied, a message added", conversation,
         R"(Conversation copy = *live.record(); copy.messages->emplace_back();)"},
        {"the messages shared, one added", conversation, R"(live.record()->messages->share().emplace_back();)"},
        {"a copy of the sessions, one added", state,
         R"(auto copy = *live.record()->agent_sessions; copy.emplace_back("c2");)"},
        {"a copy of the sessions, one erased", state,
         R"(Keyed<KeyedGroup<AgentSession>> copy = *live.record()->agent_sessions; copy.erase("c1");)"},
        {"a copy of the sessions, its shared entries", state,
         R"(auto copy = *live.record()->agent_sessions; copy.items()[0].record->records.erase("codex");)"},
        {"a copy of the sessions, a session changed by key", state,
         R"(auto copy = *live.record()->agent_sessions; copy.find("c1")->record->records.emplace_back("codex");)"},
        {"a copy of a conversation's sessions, one changed", state,
         R"(Keyed<AgentSession> copy = live.record()->agent_sessions->find("c1")->record->records; copy.find("codex")->record->session_id = "x";)"},
        {"a copy of a conversation's group, one erased", state,
         R"(KeyedGroup<AgentSession> copy = *live.record()->agent_sessions->find("c1")->record; copy.records.erase("codex");)"},
        {"the sessions shared, one erased", state, R"(live.record()->agent_sessions->share().erase("c1");)"},
        {"the Office route changed through the record", "MessageRef",
         R"((*live.record()->office_task)->reason = "x";)"},
        {"the Office route changed through its reference", "MessageRef",
         R"((**live.record()->office_task).reason = "x";)"},
        {"a copy of the Office route changed", "MessageRef",
         R"(Nested<OfficeTask> copy = live.record()->office_task.value(); copy->reason = "x";)"},
        {"a copy of the reasoning record changed", "MessageRef",
         R"(auto copy = *live.record()->effective_reasoning_config; copy->note = "x";)"},
        {"the Office route shared, changed", "MessageRef", R"(live.record()->office_task->share()->reason = "x";)"},
        {"the Office route's own pointer", "MessageRef", R"(live.record()->office_task->shared()->reason = "x";)"},
        {"the message copied, an activity row added", "MessageRef",
         R"(Message copy = *live.record(); copy.codex_events->emplace_back();)"},
        {"a copy of the activity rows, a text changed", "MessageRef",
         R"(Rows<ActivityRow> copy = *live.record()->codex_events; copy[0].text = "x";)"},
        // The text a save writes for an unchanged message is the codec's to set.
        {"a message's saved text put through the record", "MessageRef", R"(live.record()->kept.saved_.reset();)"},
        {"a message's saved text forgotten through the record", "MessageRef", R"(live.record()->kept.forget_saved();)"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const auto result = probe(c.handle, c.body);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->compiled) << c.body;
        EXPECT_NE(result->diagnostics.find("probe.cpp:5"), std::string::npos) << result->diagnostics;
    }
}

// The codec's inside (what sets a message's saved text, among others) is the
// codec's own: another module's source does not compile with it.
TEST(StateRefs, TheCodecsInsideIsNoOtherModulesToInclude) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    ASSERT_TRUE(binary && source);
    const std::filesystem::path desktop = std::filesystem::path(source) / "desktop";
    const std::filesystem::path codec = desktop / "pavo_state" / "codec.cpp";
    const std::filesystem::path runtime = desktop / "pavo_runtime" / "core" / "turn_context.cpp";
    const auto faults = testing_support::include_case_faults(
        binary, {
                    {"the codec's own", codec, "pavo_state/codec_internal.h", true},
                    {"the handles", runtime, "pavo_state/refs.h", true},
                    {"the codec's inside from the runtime", runtime, "pavo_state/codec_internal.h", false},
                });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// What does change the records: a handle, on the thread that owns it (its
// owner check stands in every change), and a copy apart (`copy_apart`,
// `copy_apart`, `Ref::own`), which changes nothing live; a list built
// here moves into a record.
TEST(StateRefs, TheRecordsChangeThroughAHandleOrACopyApartOnly) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    ASSERT_TRUE(binary && source);
    const std::filesystem::path self = std::filesystem::path(source) / "desktop/tests/pavo_state/refs_tests.cpp";
    const auto accepted = testing_support::compile_text_as(binary, self, R"(#include "pavo_state/refs.h"
using namespace pavo_state;
void probe(ConversationRef c, StateRef s, MessageRef m) {
    RefList<Message> messages = c.ensure_rows(&Conversation::messages);
    messages.append(MessageRef::make()).set(&Message::content, "x");
    messages.erase_if([](const MessageRef& r) { return r.text(&Message::role) == "user"; });
    RefMap<KeyedGroup<AgentSession>> sessions = s.ensure_map(&AccountState::agent_sessions);
    sessions.ensure("c1").ensure("codex").set(&AgentSession::session_id, "t-1");
    sessions.find("c1").erase("codex");
    m.ensure_record(&Message::office_task).set(&OfficeTask::reason, "x");
    m.ensure_rows(&Message::codex_events).append(ActivityRowRef::make());
    Conversation mine = copy_apart(*c.record());
    mine.messages->emplace_back().content = "x";
    erase_if(*mine.messages, [](const Message& r) { return r.role == "user"; });
    Keyed<KeyedGroup<AgentSession>> apart = copy_apart(*s.record()->agent_sessions);
    apart.emplace_back("c2");
    apart.find("c1")->record->records.erase("codex");
    Message own = copy_apart(*m.record());
    (*own.office_task)->reason = "x";
    own.codex_events->emplace_back().text = "x";
    ConversationRef::own(*c.record()).ensure_rows(&Conversation::messages).append(MessageRef::make());
    Rows<Message> made;
    made.emplace_back().content = "x";
    mine.messages = std::move(made);
}
)");
    ASSERT_TRUE(accepted) << "no compile command for " << self;
    EXPECT_TRUE(accepted->compiled) << accepted->diagnostics;

    // A copy apart changes nothing live.
    ConversationRef live(parse(R"({"id":"c1","messages":[{"role":"user","content":"q",)"
                               R"("office_task":{"reason":"r"},"codex_events":[{"id":"a"}]}]})"));
    const std::string before = pavo_base::to_json(live.tree());
    Conversation apart = pavo_state::copy_apart(*live.record());
    apart.messages->front().content = "changed";
    (*apart.messages->front().office_task)->reason = "changed";
    apart.messages->front().codex_events->emplace_back();
    apart.messages->emplace_back();
    EXPECT_EQ(pavo_base::to_json(live.tree()), before);
    EXPECT_EQ(apart.messages->size(), 2u);
}

// A record in a message's field: its handle shares it with the message, a
// record set there is the message's own and a handle set there is shared; a
// value of another kind stored under its key stays until a record is made
// there, at its place; a copy of the message copies the record apart.
TEST(StateRefs, ARecordInAFieldIsSharedWithItsMessageAndTakesThePlaceOfAnotherKind) {
    using pavo_state::OfficeTask;
    using pavo_state::ReasoningDiagnostic;
    MessageRef message(parse(R"({"role": "assistant", "office_task": "docx", "content": "x",)"
                             R"( "reasoning_diagnostic": {"model_id": "m", "x_note": 1}})"));
    EXPECT_FALSE(message.record(&Message::office_task)) << "a text is no record";
    EXPECT_EQ(message.text(&Message::office_task), "docx");
    EXPECT_TRUE(message.has(&Message::office_task));

    pavo_state::Ref<ReasoningDiagnostic> diagnostic = message.record(&Message::reasoning_diagnostic);
    ASSERT_TRUE(diagnostic);
    EXPECT_EQ(diagnostic.text(&ReasoningDiagnostic::model_id), "m");
    EXPECT_EQ(diagnostic.kept("x_note"), Value(1));
    diagnostic.set(&ReasoningDiagnostic::effective_reasoning_level, std::nullopt);
    message.ensure_record(&Message::office_task).set(&OfficeTask::reason, "Word");
    EXPECT_EQ(pavo_base::to_json(message.tree()),
              R"({"role": "assistant", "office_task": {"reason": "Word"}, "content": "x", )"
              R"("reasoning_diagnostic": {"model_id": "m", "x_note": 1, "effective_reasoning_level": null}})");

    // A copy of the message: its records are its own.
    const MessageRef copy = message.copy();
    copy.record(&Message::reasoning_diagnostic).set(&ReasoningDiagnostic::model_id, "copy");
    EXPECT_EQ(diagnostic.text(&ReasoningDiagnostic::model_id), "m");

    // A handle set in a field shares its record; a record set there is copied in.
    auto config = pavo_state::Ref<ReasoningDiagnostic>::make();
    message.set(&Message::effective_reasoning_config, config);
    config.set(&ReasoningDiagnostic::supported, true);
    EXPECT_EQ(message.tree().get("effective_reasoning_config"), Value(Dict{{"supported", true}}));
    ReasoningDiagnostic plain;
    plain.note = "n";
    message.set(&Message::reasoning_diagnostic, plain);
    plain.note = "changed";
    EXPECT_EQ(message.tree().get("reasoning_diagnostic"), Value(Dict{{"note", "n"}}));
    EXPECT_EQ(diagnostic.text(&ReasoningDiagnostic::model_id), "m") << "the handle keeps the record it had";
    message.erase(&Message::office_task);
    EXPECT_FALSE(message.tree().contains("office_task"));
}

// An agent's session record: its fields read and write by their keys; a value
// of another kind is none of the field's and stays in place until a write
// replaces it; a key the record has no field for is kept where it stands. The
// record lives in the state's collection by conversation and agent: a change
// through its handle is the state's, and stamps the record.
TEST(StateRefs, AnAgentsSessionRecordReadsItsFieldsAndKeepsWhatItDoesNotKnow) {
    using pavo_state::AccountState;
    using pavo_state::AgentSession;
    static_assert(pavo_state::key_of(&AgentSession::shared_sync_cursors) == "shared_sync_cursors");
    static_assert(pavo_state::key_of(&AgentSession::last_rollover_input_tokens) == "last_rollover_input_tokens");
    const std::string stored =
        R"({"session_id":"t-1","model":7,"sessions_by_model":[1,2],"agent_note":{"x":1},)"
        R"("shared_sync_cursors":{"t-1":"m-9"},"last_rollover_input_tokens":64000,"last_run_id":null})";
    pavo_state::StateRef state(Dict{{"agent_sessions", Dict{{"c1", Dict{{"codex", parse(stored)}}}}}});
    pavo_state::AgentSessionRef record = state.map(&AccountState::agent_sessions).find("c1").find("codex");
    ASSERT_TRUE(record);
    auto tree = [&] { return pavo_base::to_json(state.tree().get("agent_sessions").get("c1").get("codex")); };
    const std::string as_read = tree();

    EXPECT_EQ(record.get(&AgentSession::session_id), std::optional<std::string>("t-1"));
    EXPECT_EQ(record.get(&AgentSession::model), std::nullopt); // a number where a text belongs
    EXPECT_EQ(record.text(&AgentSession::model), "7");
    EXPECT_EQ(std::as_const(record).open(&AgentSession::sessions_by_model), nullptr); // a list where a map belongs
    EXPECT_EQ(record.raw(&AgentSession::shared_sync_cursors).get("t-1"), Value("m-9"));
    ASSERT_TRUE(record.get(&AgentSession::last_rollover_input_tokens));
    EXPECT_TRUE(record.get(&AgentSession::last_rollover_input_tokens)->is_integer());
    EXPECT_EQ(record.get(&AgentSession::last_run_id), std::nullopt);
    EXPECT_FALSE(record.has(&AgentSession::native_history_by_session));
    EXPECT_EQ(tree(), as_read) << "a read changes nothing";
    EXPECT_EQ(record.record()->kept.changed, 0u);

    // A write replaces a value of another kind where it stands; a new field goes last.
    record.set(&AgentSession::model, "glm-5.3");
    record.ensure_open(&AgentSession::sessions_by_model).set("glm-5.3", "t-2");
    record.set(&AgentSession::last_rolled_over_session_id, "t-0");
    record.erase(&AgentSession::session_id);
    EXPECT_EQ(tree(), R"({"model": "glm-5.3", "sessions_by_model": {"glm-5.3": "t-2"}, "agent_note": {"x": 1}, )"
                      R"("shared_sync_cursors": {"t-1": "m-9"}, "last_rollover_input_tokens": 64000, )"
                      R"("last_run_id": null, "last_rolled_over_session_id": "t-0"})");
    EXPECT_GT(record.record()->kept.changed, 0u) << "a change is stamped for the next save";
}

// The agents' session records by conversation, then agent, keep the order
// they were stored in as a tree does: a new key goes last, one made again
// keeps its place. A value that is no map is no record: it stays as it is
// until a record is made under its key, which takes its place. A copy shares
// nothing; erasing a conversation takes out its records.
TEST(StateRefs, TheAgentsSessionRecordsKeepTheirKeysOrderAndWhatIsNoRecord) {
    using pavo_state::AccountState;
    using pavo_state::AgentSession;
    pavo_state::StateRef state(
        parse(R"({"agent_sessions":{"z":{"opencode":{"session_id":"o-1"},"codex":"odd"},"a":[1],"m":{"hermes":{}}}})"));
    auto written = [&] { return pavo_base::to_json(state.tree().get("agent_sessions")); };
    pavo_state::AgentSessionsRef sessions = state.map(&AccountState::agent_sessions);
    EXPECT_EQ(sessions.keys(), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_FALSE(sessions.find("a")) << "a list where a conversation's records belong";
    EXPECT_TRUE(sessions.contains("a"));
    EXPECT_FALSE(sessions.find("z").find("codex")) << "a text where a record belongs";
    EXPECT_EQ(sessions.find("z").find("opencode").text(&AgentSession::session_id), "o-1");
    std::vector<std::string> records;
    sessions.for_each([&](std::string_view key, const pavo_state::RefMap<AgentSession>& agents) {
        agents.for_each([&](std::string_view agent, const pavo_state::AgentSessionRef&) {
            records.push_back(std::string(key) + "/" + std::string(agent));
        });
    });
    EXPECT_EQ(records, (std::vector<std::string>{"z/opencode", "m/hermes"}));

    const pavo_state::AgentSessionsRef before = sessions.copy();
    EXPECT_TRUE(sessions.ensure("z").ensure("opencode").same(sessions.find("z").find("opencode")));
    sessions.ensure("z").ensure("codex").set(&AgentSession::session_id, "c-1");
    sessions.ensure("a").ensure("codex").set(&AgentSession::model, "m-1");
    sessions.ensure("b").ensure("hermes");
    EXPECT_EQ(written(), R"({"z": {"opencode": {"session_id": "o-1"}, "codex": {"session_id": "c-1"}}, )"
                         R"("a": {"codex": {"model": "m-1"}}, "m": {"hermes": {}}, "b": {"hermes": {}}})");
    EXPECT_EQ(pavo_base::to_json(before.tree()),
              R"({"z": {"opencode": {"session_id": "o-1"}, "codex": "odd"}, "a": [1], "m": {"hermes": {}}})");

    EXPECT_TRUE(sessions.erase("z"));
    EXPECT_FALSE(sessions.erase("z"));
    EXPECT_EQ(state.map(&AccountState::agent_sessions).keys(), (std::vector<std::string>{"a", "m", "b"}));

    // A state without them makes the collection on first use; no state, nothing.
    pavo_state::StateRef fresh = pavo_state::StateRef::make();
    EXPECT_FALSE(fresh.map(&AccountState::agent_sessions).present());
    fresh.ensure_map(&AccountState::agent_sessions).ensure("c").ensure("codex");
    EXPECT_EQ(pavo_base::to_json(fresh.tree()), R"({"agent_sessions": {"c": {"codex": {}}}})");
    EXPECT_FALSE(pavo_state::StateRef().ensure_map(&AccountState::agent_sessions).ensure("c").ensure("codex"));
}

// A text grows in place under a field or under the writer's own key; a kept
// member reads only under a key no field names; a new list of records is
// stored by `set` and every handle on one list names the same list.
TEST(StateRefs, TextsGrowInPlaceAndKeptMembersAndNewListsGoThroughTheHandle) {
    ActivityRowRef row(parse(R"({"id":"a","text":7,"aggregatedOutput":"ab","detail":"d"})"));
    row.append_text(&ActivityRow::text, "x"); // a value of another kind: its text form first
    row.append_to("aggregatedOutput", "c");   // the agent's own key
    row.append_to("output", "o");             // a field's key, missing: made
    ActivityRowRef().append_text(&ActivityRow::text, "ignored");
    EXPECT_EQ(pavo_base::to_json(row.tree()),
              R"({"id": "a", "text": "7x", "aggregatedOutput": "abc", "detail": "d", "output": "o"})");
    EXPECT_EQ(row.kept("detail"), Value("d"));
    EXPECT_TRUE(row.kept("text").is_null()); // a field's key is read through its field
    EXPECT_TRUE(row.kept("missing").is_null());

    MessageRef message = MessageRef::make();
    auto rows = pavo_state::RefList<ActivityRow>::make();
    EXPECT_TRUE(rows.present());
    rows.append(row);
    message.set(&Message::codex_events, rows);
    EXPECT_EQ(message.rows(&Message::codex_events).identity(), rows.identity());
    EXPECT_NE(message.ensure_rows(&Message::agent_events).identity(), rows.identity());
    EXPECT_EQ(pavo_state::RefList<ActivityRow>().identity(), nullptr);
    rows.append(ActivityRowRef::make());
    EXPECT_EQ(message.rows(&Message::codex_events).size(), 2u);
}

// A record keeps its keys where a tree would: a key set again keeps its place,
// a value of another kind that a write replaces is replaced where it stands,
// a key erased and set again goes last, and so does a new one.
TEST(StateRefs, KeysKeepThePlacesATreeWouldGiveThem) {
    MessageRef m(parse(R"({"role":"user","ts":"yesterday","content":"a","x":1})"));
    m.set(&Message::content, "b");
    m.set(&Message::ts, 5);
    m.erase(&Message::role);
    m.set(&Message::role, "assistant");
    m.set(&Message::_running, true);
    m.append_to("y", "z");
    EXPECT_EQ(pavo_base::to_json(m.tree()),
              R"({"ts": 5, "content": "b", "x": 1, "role": "assistant", "_running": true, "y": "z"})");
    // Merged from another record: its keys in its order, after these; its
    // list of records is then the same list in both.
    MessageRef other(parse(R"({"run_id":"r","content":"c","codex_events":[{"id":"e"}],"agent_name":"A"})"));
    m.update_from(other);
    EXPECT_EQ(pavo_base::to_json(m.tree()),
              R"({"ts": 5, "content": "c", "x": 1, "role": "assistant", "_running": true, "y": "z", )"
              R"("run_id": "r", "codex_events": [{"id": "e"}], "agent_name": "A"})");
    EXPECT_EQ(m.rows(&Message::codex_events).identity(), other.rows(&Message::codex_events).identity());
}

// The window's records are its own: a worker that reads or changes them
// through a handle it was given stops the program (the test suites turn the
// check on), whichever way it reached the record; a handle on a record the
// worker made itself is its own.
TEST(StateRefsDeathTest, AHandleUsedOffTheThreadThatOwnsItsRecordStopsTheProgram) {
    ASSERT_STREQ(std::getenv("PAVO_CHECK_STATE_OWNER"), "1");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto on_another_thread = [](auto use) {
        std::thread worker(use);
        worker.join();
    };
    const MessageRef message(parse(R"({"content": "答案", "codex_events": [{"id": "r1"}]})"));
    const pavo_state::StateRef state(parse(R"({"agent_sessions": {"c1": {"codex": {"native_session_id": "s"}}}})"));
    const ActivityRowRef row = message.rows(&Message::codex_events).at(0);
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"a field read", [message] { (void)message.text(&Message::content); }},
        {"a field written", [m = MessageRef(message)]() mutable { m.set(&Message::content, std::string("改")); }},
        {"a list walked", [message] { (void)message.rows(&Message::codex_events).size(); }},
        {"a row reached through the message", [row] { (void)row.text(&ActivityRow::id); }},
        {"a keyed record found",
         [state] { (void)state.map(&pavo_state::AccountState::agent_sessions).find("c1").find("codex"); }},
        {"a whole record copied", [message] { (void)message.copy(); }},
    };
    for (const auto& [what, use] : uses) {
        SCOPED_TRACE(what);
        EXPECT_DEATH(on_another_thread(use), "used off the thread that owns them");
    }
    // The same reads on the thread that made the handles, and a worker's own record.
    EXPECT_EQ(message.text(&Message::content), "答案");
    EXPECT_EQ(row.text(&ActivityRow::id), "r1");
    std::string seen;
    on_another_thread([&] {
        MessageRef own(parse(R"({"content": "自己的"})"));
        own.set(&Message::role, std::string("assistant"));
        seen = own.text(&Message::content) + own.text(&Message::role);
    });
    EXPECT_EQ(seen, "自己的assistant");
}

// A record changes threads only as a whole: the thread that holds its one
// handle gives it up, and the thread that gets the token owns it from then
// on. A worker that takes over a handle of the window's, or a thread that
// hands over a record another of its handles still reaches, stops the
// program.
TEST(StateRefsDeathTest, ARecordIsTakenOverOnlyFromTheThreadThatGaveItUp) {
    ASSERT_STREQ(std::getenv("PAVO_CHECK_STATE_OWNER"), "1");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto on_another_thread = [](auto use) {
        std::thread worker(use);
        worker.join();
    };
    MessageRef window(parse(R"({"content": "窗口的"})"));
    EXPECT_DEATH(on_another_thread([window]() mutable {
                     std::move(window).hand_over().taken_over().set(&Message::content, std::string("改"));
                 }),
                 "used off the thread that owns them");
    EXPECT_DEATH(
        {
            MessageRef kept = window;
            (void)std::move(window).hand_over();
        },
        "while another handle still reached it");
    // The hand-overs died with their children: the window's handle is whole here.
    EXPECT_EQ(window.text(&Message::content), "窗口的"); // NOLINT(bugprone-use-after-move)

    // A worker's record, handed back: the window reads and changes it, the
    // worker's handle is empty, and a second take finds nothing.
    pavo_state::Handover<Message> back;
    on_another_thread([&back] {
        MessageRef own(parse(R"({"content": "工作线程的"})"));
        own.set(&Message::role, std::string("assistant"));
        back = std::move(own).hand_over();
        EXPECT_FALSE(own); // NOLINT(bugprone-use-after-move): what the giver keeps is the point
    });
    MessageRef mine = std::move(back).taken_over();
    ASSERT_TRUE(mine.owned_here());
    mine.set(&Message::content, std::string("窗口接手"));
    EXPECT_EQ(mine.text(&Message::content) + mine.text(&Message::role), "窗口接手assistant");
    EXPECT_FALSE(std::move(back).taken_over()); // NOLINT(bugprone-use-after-move): a second take
}
