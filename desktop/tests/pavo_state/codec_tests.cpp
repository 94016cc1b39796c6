// The state document's codec against golden state files: a file the program
// wrote (signed in, with the demo conversations), an earlier edition's file
// and one full of keys this program does not know, nested and of other kinds.
// Each is read and written back byte for byte; one changed field changes only
// its own bytes; and the window's state functions work on every stored shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pavo_app/window_state/app_state.h"
#include "pavo_base/json.h"
#include "pavo_state/codec.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::AccountState;

namespace {

std::string golden(const std::string& name) {
    return testing_support::read_file(fs::path(GOLDEN_DIR) / name);
}

AccountState read(const std::string& text) {
    auto state = pavo_state::read_text(text);
    if (!state) throw std::runtime_error("not a state document");
    return std::move(*state);
}

// What the program wrote for a tree before the records: the release's form.
std::string tree_text(const Value& tree) {
    return pavo_base::to_json(tree, pavo_base::kJsonIndent2);
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

const std::vector<std::string> kGoldenFiles = {"signed_in_with_demos.json", "old_style.json", "unknown_keys.json",
                                               "agent_sessions.json", "reasoning_and_office.json"};

// The record of agent `agent` for conversation `conversation`, or nullptr.
pavo_state::AgentSession* agent_record(AccountState& state, std::string_view conversation, std::string_view agent) {
    auto* group = state.agent_sessions ? state.agent_sessions->find(conversation) : nullptr;
    auto* entry = group ? group->record->records.find(agent) : nullptr;
    return entry ? entry->record.get() : nullptr;
}

// Message `index` of the first conversation.
pavo_state::Message& message(AccountState& state, std::size_t index) {
    return (*(*state.sessions)[0].messages)[index];
}

} // namespace

TEST(GoldenStateFiles, AreReadAndWrittenBackByteForByte) {
    for (const std::string& name : kGoldenFiles) {
        SCOPED_TRACE(name);
        const std::string bytes = golden(name);
        const auto parsed = pavo_base::parse_json(bytes);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(tree_text(*parsed), bytes) << "the file is in the form the release writes";

        EXPECT_EQ(pavo_state::write_text(read(bytes)), bytes);
        EXPECT_EQ(tree_text(Value(pavo_state::to_document(read(bytes)))), bytes) << "the records' tree";
        // Reading a tree that others hold leaves it whole.
        const Dict tree = parsed->as_dict();
        EXPECT_EQ(pavo_state::write_text(pavo_state::read_document(tree)), bytes);
        EXPECT_EQ(tree_text(Value(tree)), bytes);
        // The start's way: the text read stays as each message's saved text.
        int conversations = 0;
        auto loaded = pavo_state::read_saved_text(std::make_shared<const std::string>(bytes),
                                                  [&](pavo_state::Conversation&) { ++conversations; });
        ASSERT_TRUE(loaded);
        EXPECT_GT(conversations, 0);
        EXPECT_EQ(pavo_state::save_text(*loaded).joined(), bytes) << "the first save, from the text read";
        EXPECT_EQ(pavo_state::save_text(read(bytes)).joined(), bytes) << "a save with no saved texts";
        const AccountState plain = read(bytes);
        EXPECT_EQ(pavo_state::save_text(plain).joined(), bytes);
        EXPECT_EQ(pavo_state::save_text(plain).joined(), bytes) << "the next save, from those texts";
    }
}

TEST(GoldenStateFiles, OneChangedFieldChangesOnlyItsBytes) {
    struct Case {
        const char* file;
        void (*change)(AccountState&);
        std::string before, after; // the only bytes that differ
    };
    const std::vector<Case> cases = {
        {"signed_in_with_demos.json", [](AccountState& s) { s.active_session_id = "pavo-event-stream-demo-v1"; },
         R"("active_session_id": "pavo-media-display-demo-v1")", R"("active_session_id": "pavo-event-stream-demo-v1")"},
        {"old_style.json", [](AccountState& s) { (*s.sessions)[0].messages->front().ts = 1714000000.5; },
         "\"ts\": 1714000000\n", "\"ts\": 1714000000.5\n"},
        {"unknown_keys.json", [](AccountState& s) { (*s.sessions)[0].title = "新"; }, R"("title": "旧")",
         R"("title": "新")"},
        // A known key stored with another kind takes the new value at its place.
        {"unknown_keys.json", [](AccountState& s) { (*s.sessions)[0].messages->front().ts = 5.0; },
         R"("ts": "yesterday")", R"("ts": 5.0)"},
        {"unknown_keys.json", [](AccountState& s) { s.access_mode = "请求批准"; }, R"("access_mode": "完全控制")",
         R"("access_mode": "请求批准")"},
        // An agent's session record, and one of its fields stored with another kind.
        {"agent_sessions.json", [](AccountState& s) { agent_record(s, "s1", "codex")->session_id = "t-2"; },
         R"("session_id": "t-1")", R"("session_id": "t-2")"},
        {"agent_sessions.json", [](AccountState& s) { agent_record(s, "s2", "codex")->model = "gpt-5"; },
         R"("model": 7)", R"("model": "gpt-5")"},
        // A field of a message's reasoning record: a text, a null level, one
        // stored with another kind, and a level made null.
        {"reasoning_and_office.json", [](AccountState& s) { (*message(s, 0).reasoning_diagnostic)->note = "固定"; },
         R"("note": "")", R"("note": "固定")"},
        {"reasoning_and_office.json",
         [](AccountState& s) { (*message(s, 0).effective_reasoning_config)->effective_reasoning_level = "低"; },
         R"("effective_reasoning_level": null)", R"("effective_reasoning_level": "低")"},
        {"reasoning_and_office.json", [](AccountState& s) { (*message(s, 1).reasoning_diagnostic)->supported = true; },
         R"("supported": "yes")", R"("supported": true)"},
        {"reasoning_and_office.json",
         [](AccountState& s) {
             (*message(s, 3).effective_reasoning_config)->effective_reasoning_level = pavo_state::TextOrNull();
         },
         R"("effective_reasoning_level": 3)", R"("effective_reasoning_level": null)"},
        {"reasoning_and_office.json",
         [](AccountState& s) { (*message(s, 1).office_task)->required_skills = std::vector<std::string>{"docx"}; },
         "\"required_skills\": [\n              \"officecli\",\n              7\n            ]",
         "\"required_skills\": [\n              \"docx\"\n            ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::string expected = golden(c.file);
        ASSERT_EQ(count(expected, c.before), 1u);
        AccountState state = read(expected);
        c.change(state);
        expected.replace(expected.find(c.before), c.before.size(), c.after);
        EXPECT_EQ(pavo_state::write_text(state), expected);
        EXPECT_EQ(tree_text(Value(pavo_state::to_document(state))), expected);
    }
}

TEST(Codec, KnownKeysOfAnotherKindAndElementsThatAreNoRecordsAreKeptAsRead) {
    const AccountState state = read(golden("unknown_keys.json"));
    EXPECT_FALSE(state.files);
    ASSERT_NE(state.kept.find("files"), nullptr);
    EXPECT_EQ(*state.kept.find("files"), Value("not a list"));
    EXPECT_FALSE(state.selected_skills) << "a list holding more than texts";
    ASSERT_NE(state.kept.find("x_window_geometry"), nullptr);
    ASSERT_TRUE(state.sessions);
    ASSERT_EQ(state.sessions->size(), 3u);
    const auto& first = (*state.sessions)[0];
    EXPECT_EQ(first.title, "旧");
    ASSERT_TRUE(first.messages);
    ASSERT_EQ(first.messages->size(), 4u);
    EXPECT_FALSE(first.messages->front().ts);
    EXPECT_EQ(*first.messages->front().kept.find("ts"), Value("yesterday"));
    EXPECT_TRUE(first.messages->at(2).kept.not_a_record);
    const auto& answer = first.messages->at(1);
    ASSERT_TRUE(answer.codex_events);
    EXPECT_EQ(answer.codex_events->at(0).startedAt, pavo_state::Number(1.5));
    EXPECT_EQ(answer.codex_events->at(0).updatedAt, pavo_state::Number(2));
    ASSERT_TRUE(answer.codex_events->at(1).command) << "a command's words are the command as the agent gave it";
    EXPECT_TRUE(answer.codex_events->at(1).command->is_list());
    ASSERT_TRUE(answer.token_usage);
    EXPECT_TRUE(std::holds_alternative<Dict>(*answer.token_usage));
    EXPECT_FALSE((*state.sessions)[1].id);
    EXPECT_FALSE((*state.sessions)[1].messages);
    EXPECT_TRUE((*state.sessions)[2].kept.not_a_record);
}

// The agents' session records are records, by conversation and agent in the
// order stored; a key a record has no field for, a field's key of another
// kind and a value that is no map at either level are kept as read.
// A message's reasoning and Office records are records of their own: typed
// fields, a null level read as null, and what they do not know, or a record
// stored as a value of another kind, kept as read.
TEST(Codec, AMessagesReasoningAndOfficeRecordsAreReadAsRecords) {
    AccountState state = read(golden("reasoning_and_office.json"));
    using pavo_state::TextOrNull;

    const pavo_state::Message& resolved = message(state, 0);
    ASSERT_TRUE(resolved.reasoning_diagnostic);
    const pavo_state::ReasoningDiagnostic& forwarded = **resolved.reasoning_diagnostic;
    EXPECT_EQ(forwarded.effective_reasoning_level, std::optional<TextOrNull>(TextOrNull("高")));
    EXPECT_EQ(forwarded.provider, "pavo-sub2api");
    ASSERT_TRUE(forwarded.actual_parameters);
    EXPECT_EQ(forwarded.actual_parameters->get("reasoning_effort"), Value("high"));
    EXPECT_EQ(forwarded.supported, true);
    EXPECT_TRUE(forwarded.kept.order.empty()) << "read in declaration order";
    ASSERT_TRUE(resolved.effective_reasoning_config);
    const pavo_state::ReasoningDiagnostic& unsupported = **resolved.effective_reasoning_config;
    ASSERT_TRUE(unsupported.effective_reasoning_level) << "null is a value of the field";
    EXPECT_FALSE(*unsupported.effective_reasoning_level);
    EXPECT_TRUE(unsupported.actual_parameters && unsupported.actual_parameters->empty());
    ASSERT_TRUE(resolved.office_task);
    EXPECT_EQ((*resolved.office_task)->required_skills, std::vector<std::string>{"officecli"});
    EXPECT_EQ((*resolved.office_task)->requires_office_skill, true);

    // Another writer's: its own key, its own order, a flag that is a text, a list of more than texts.
    const pavo_state::ReasoningDiagnostic& other = **message(state, 1).reasoning_diagnostic;
    EXPECT_EQ(other.model_id, "glm-5.3");
    ASSERT_NE(other.kept.find("x_policy_version"), nullptr);
    EXPECT_EQ(*other.kept.find("x_policy_version"), Value(2));
    EXPECT_FALSE(other.supported);
    EXPECT_EQ(*other.kept.find("supported"), Value("yes"));
    const pavo_state::OfficeTask& route = **message(state, 1).office_task;
    EXPECT_FALSE(route.required_skills);
    EXPECT_EQ(route.reason, "旧的");

    // The records stored as a text, a list and null stay beside the message.
    const pavo_state::Message& older = message(state, 2);
    EXPECT_FALSE(older.reasoning_diagnostic || older.office_task || older.effective_reasoning_config);
    EXPECT_EQ(*older.kept.find("effective_reasoning_config"), Value("高"));
    EXPECT_TRUE(older.kept.find("reasoning_diagnostic")->is_list());
    EXPECT_TRUE(older.kept.find("office_task")->is_null());
    const pavo_state::Message& empty = message(state, 3);
    ASSERT_TRUE(empty.office_task) << "an empty map is an empty record";
    EXPECT_TRUE((*empty.office_task)->kept.empty());
    EXPECT_FALSE((*empty.effective_reasoning_config)->effective_reasoning_level) << "a number is no level";

    // A copy apart: changing its records changes nothing read.
    AccountState copy = pavo_state::copy_apart(state);
    (*message(copy, 0).reasoning_diagnostic)->model_id = "other";
    (*message(copy, 0).office_task)->reason = "other";
    EXPECT_EQ(pavo_state::write_text(state), golden("reasoning_and_office.json"));
}

TEST(Codec, TheAgentsSessionRecordsAreReadAsRecordsInTheirKeysOrder) {
    AccountState state = read(golden("agent_sessions.json"));
    ASSERT_TRUE(state.agent_sessions);
    std::vector<std::string> conversations;
    for (const auto& e : *state.agent_sessions) conversations.push_back(e.key);
    EXPECT_EQ(conversations, (std::vector<std::string>{"s2", "s1", "s0", "s3"}));
    const auto& s2 = state.agent_sessions->find("s2")->record->records;
    std::vector<std::string> agents;
    for (const auto& e : s2) agents.push_back(e.key);
    EXPECT_EQ(agents, (std::vector<std::string>{"opencode", "codex", "hermes"}));

    const pavo_state::AgentSession* opencode = agent_record(state, "s2", "opencode");
    ASSERT_NE(opencode, nullptr);
    EXPECT_EQ(opencode->session_id, "o-2");
    ASSERT_TRUE(opencode->input_tokens_by_session);
    EXPECT_EQ(opencode->input_tokens_by_session->get("o-2"), Value(1200));
    ASSERT_NE(opencode->kept.find("x_agent_note"), nullptr);
    const pavo_state::AgentSession* codex = agent_record(state, "s2", "codex");
    ASSERT_NE(codex, nullptr);
    EXPECT_FALSE(codex->model);
    EXPECT_EQ(*codex->kept.find("model"), Value(7));
    EXPECT_EQ(codex->last_rollover_input_tokens, pavo_state::Number(1.0));
    EXPECT_EQ(agent_record(state, "s1", "hermes")->last_run_id, "r-1");

    EXPECT_EQ(s2.find("hermes")->record->kept.not_a_record, Value("a hand-edited note"));
    const auto& s0 = *state.agent_sessions->find("s0")->record;
    ASSERT_TRUE(s0.kept.not_a_record);
    EXPECT_TRUE(s0.kept.not_a_record->is_list());
    EXPECT_TRUE(s0.records.empty());
    EXPECT_TRUE(state.agent_sessions->find("s3")->record->records.empty());
    EXPECT_FALSE(state.agent_sessions->find("s3")->record->kept.not_a_record);

    // A record of its own: changing the copy changes nothing read.
    AccountState copy = pavo_state::copy_apart(state);
    agent_record(copy, "s1", "codex")->session_id = "t-3";
    EXPECT_EQ(pavo_state::write_text(state), golden("agent_sessions.json"));
}

// A field that was not read goes after the keys that were, as a key set on
// the tree would; a record made here writes its fields in declaration order.
TEST(Codec, AFieldSetAfreshGoesAfterTheKeysRead) {
    struct Case {
        std::string message; // as stored
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"content": "a", "x": 1})", R"({"content": "a", "x": 1, "agent_event_open": false})"},
        {R"({"role": "user", "content": "a", "message_id": "m"})",
         R"({"role": "user", "content": "a", "message_id": "m", "agent_event_open": false})"},
        {R"({"agent_event_open": true, "role": "user"})", R"({"agent_event_open": false, "role": "user"})"},
        {R"({"agent_event_open": "yes", "role": "user"})", R"({"agent_event_open": false, "role": "user"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        AccountState state = read(R"({"sessions": [{"messages": [)" + c.message + "]}]}");
        (*state.sessions)[0].messages->front().agent_event_open = false;
        const Dict tree = pavo_state::to_document(state);
        const Value message = tree.at("sessions").as_list()[0].get("messages").as_list()[0];
        EXPECT_EQ(pavo_base::to_json(message), c.expected);
    }
    pavo_state::Message made;
    made.metadata = Dict();
    made.ts = 1;
    made.role = "user";
    EXPECT_EQ(pavo_base::to_json(Value(pavo_state::to_tree(made))), R"({"role": "user", "ts": 1, "metadata": {}})");
}

// The state files the other suites seed (one line each) are written in the
// release's form through the records, and that form reads back unchanged.
TEST(Codec, SeededStatesOfTheWindowSuitesAreWrittenAsTheTreeWouldBe) {
    const std::vector<std::string> seeded = {
        R"({"workspace_name": "W", "sessions": [{"id": "s1", "title": "x", "messages": [{"role": "user", "content": "你好"}]}]})",
        R"({"active_session_id": "a", "sessions": [
            {"id": "a", "title": "第一个", "updated_at": 1, "messages": [{"role": "user", "content": "普通的问题"}]},
            {"id": "b", "title": "动物", "updated_at": 2, "messages": [
                {"role": "user", "content": "今天在动物园看到一只紫色的长颈鹿，它很高。"}]}]})",
        R"({"sessions": [{"id": "a", "messages": [{"role": "user", "content": "q"},
            {"role": "assistant", "content": "half an answer", "_running": true, "agent_event_open": true},
            {"role": "assistant", "content": "  ", "_running": true}]},
            {"id": "pavo-event-stream-demo-v1", "messages": [{"role": "assistant", "content": "", "_running": true}]}]})",
        R"({"z": 1, "a": ["中文", 1.5], "sessions": []})",
        R"({"sessions": ["会话"]})",
    };
    for (const std::string& text : seeded) {
        SCOPED_TRACE(text);
        const std::string expected = tree_text(*pavo_base::parse_json(text));
        const std::string written = pavo_state::write_text(read(text));
        EXPECT_EQ(written, expected);
        EXPECT_EQ(pavo_state::write_text(read(written)), written);
    }
}

// The text is read straight into the records; whatever that reading does not
// take as it stands is read as the tree reader reads it, with the same result.
TEST(Codec, ATextIsReadAsTheTreeReaderReadsIt) {
    const std::string deep = std::string(1200, '[') + std::string(1200, ']');
    const std::vector<std::string> texts = {
        R"({"sessions": [{"id": "a", "id": "b", "messages": [{"role": "user", "ts": 1, "role": "assistant"}]}]})",
        R"({"x": 1, "sessions": [], "x": {"again": true}})",
        R"({"sessions": [{"messages": [{"ts": NaN, "content": "\ud800 \ud83d\ude00 \u00e9"}]}], "n": -Infinity})",
        R"( {"sessions": [1, [2], {"messages": [null, {"ts": 1e400}]}]} )",
        R"({"sessions": [{"messages": [{"codex_events": [{"startedAt": 12345678901234567890123}]}]}]})",
        R"({"sessions": )" + deep + "}",
        R"({"sessions": []} trailing)",
        R"([{"sessions": []}])",
        "\xEF\xBB\xBF{\"sessions\": []}",
        "{\"sessions\": [\"\xFF\"]}",
        R"({"sessions": [{"title": "unterminated}]})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const auto tree = pavo_base::parse_json(text);
        const auto records = pavo_state::read_text(text);
        ASSERT_EQ(records.has_value(), tree.has_value() && tree->is_dict());
        if (records) {
            EXPECT_EQ(pavo_state::write_text(*records), tree_text(*tree));
        }
        // The start's way: the text kept as the messages' saved texts, by
        // the text reader or (no saved texts) by the tree reader.
        int conversations = 0;
        auto loaded = pavo_state::read_saved_text(std::make_shared<const std::string>(text),
                                                  [&](pavo_state::Conversation&) { ++conversations; });
        ASSERT_EQ(loaded.has_value(), records.has_value());
        if (loaded) {
            // Another writer's spacing and number forms are not kept as saved texts.
            if (loaded->sessions)
                for (const pavo_state::Conversation& session : *loaded->sessions)
                    if (session.messages) pavo_state::check_saved_texts(*session.messages, 0, session.messages->size());
            EXPECT_EQ(pavo_state::save_text(*loaded).joined(), tree_text(*tree));
            EXPECT_EQ(tree_text(Value(pavo_state::to_document(*loaded))), tree_text(*tree));
        }
    }
}

// A save writes a message unchanged since its last save as its saved text
// again; what changed (through a handle, however deep), came or went is
// written anew. Each save is the text of the records as they are then.
TEST(Codec, EachSaveIsTheTextOfTheRecordsAsTheyAreThen) {
    const std::string bytes = golden("old_style.json");
    auto loaded = pavo_state::read_saved_text(std::make_shared<const std::string>(bytes), nullptr);
    ASSERT_TRUE(loaded);
    const pavo_state::StateRef live = pavo_state::StateRef::own(*loaded);
    auto messages = [&] {
        return live.rows(&AccountState::sessions).at(0).ensure_rows(&pavo_state::Conversation::messages);
    };
    const std::vector<std::function<void()>> changes = {
        [] {},
        [&] { messages().at(1).set(&pavo_state::Message::content, "改过的问题"); },
        [&] {
            messages().append(pavo_state::MessageRef(Dict{{"role", "user"}, {"content", "新的"}}));
        },
        [&] { messages().erase(0); },
        [&] { live.rows(&AccountState::sessions).at(0).set(&pavo_state::Conversation::title, "改名"); },
        [&] { messages().insert(0, messages().at(1)); }, // one message in two places
        [&] {
            messages()
                .at(0)
                .ensure_rows(&pavo_state::Message::codex_events)
                .append(pavo_state::ActivityRowRef(Dict{{"id", "r1"}, {"type", "reasoning"}}));
        },
        [&] {
            messages().at(0).rows(&pavo_state::Message::codex_events).at(0).set(&pavo_state::ActivityRow::text, "想");
        },
        [&] { messages().at(2).ensure_open(&pavo_state::Message::metadata).set("k", Value("v")); },
        // A change through a handle on a message's own record is the message's.
        [&] {
            messages()
                .at(1)
                .ensure_record(&pavo_state::Message::reasoning_diagnostic)
                .set(&pavo_state::ReasoningDiagnostic::effective_reasoning_level, std::nullopt);
        },
        [&] {
            messages()
                .at(1)
                .record(&pavo_state::Message::reasoning_diagnostic)
                .set(&pavo_state::ReasoningDiagnostic::effective_reasoning_level, "高");
        },
        [&] {
            pavo_state::OfficeTask task;
            task.reason = "Word";
            messages().at(0).set(&pavo_state::Message::office_task, task);
        },
        [&] {
            messages().at(0).record(&pavo_state::Message::office_task).set(&pavo_state::OfficeTask::reason, "Excel");
        },
        [] {},
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        changes[i]();
        const std::string expected = tree_text(Value(live.tree()));
        EXPECT_EQ(pavo_state::save_text(*live.record()).joined(), expected);
        EXPECT_EQ(pavo_state::write_text(*live.record()), expected);
    }
}

TEST(StateFunctions, InterruptedRepliesOfEveryStoredShapeAreSettled) {
    AccountState state = read(R"({"sessions": [
        {"id": "a", "messages": [
            "not a map",
            {"role": "assistant", "x": {"keep": 1}, "content": "half", "_running": 1, "agent_event_open": "open"},
            {"role": "assistant", "content": null, "_running": true},
            {"role": "assistant", "content": 5, "_running": true, "media_status": "running"},
            {"role": "user", "content": "q", "_running": false}]},
        {"id": "b", "messages": {"not": "a list"}},
        {"id": "pavo-event-stream-demo-v1", "messages": [{"role": "assistant", "content": "", "_running": true}]},
        "not a session"]})");
    EXPECT_EQ(pavo_app::window_state::finalize_interrupted_messages(state), 3);
    const Dict tree = pavo_state::to_document(state);
    EXPECT_EQ(
        pavo_base::to_json(tree.at("sessions")),
        R"([{"id": "a", "messages": ["not a map", )"
        R"({"role": "assistant", "x": {"keep": 1}, "content": "half", "agent_event_open": false, )"
        R"("event_collapsed": true}, )"
        R"({"role": "assistant", "content": 5, "media_status": "running", "agent_event_open": false, )"
        R"("event_collapsed": true}, {"role": "user", "content": "q"}]}, )" // live state is written only while running
        R"({"id": "b", "messages": {"not": "a list"}}, )"
        R"({"id": "pavo-event-stream-demo-v1", "messages": [{"role": "assistant", "content": "", )"
        R"("_running": true}]}, "not a session"])");
}

TEST(StateFunctions, RetiredSkillsLeaveATextListAndAListOfOtherEntries) {
    struct Case {
        std::string stored, expected;
    };
    const std::vector<Case> cases = {
        {R"(["docx", "OfficeCLI-word", " Skill-Installer ", "pdf"])", R"(["docx", "pdf"])"},
        {R"(["skill_installer", 7, {"id": "clone-website"}, "pdf"])", R"([7, {"id": "clone-website"}, "pdf"])"},
        {R"("docx")", R"("docx")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        AccountState state = read(R"({"selected_skills": )" + c.stored + "}");
        pavo_app::window_state::clean_selected_skills(state);
        EXPECT_EQ(pavo_base::to_json(pavo_state::to_document(state).at("selected_skills")), c.expected);
    }
}

TEST(StateFunctions, NewDocumentsAreWrittenInTheirKeysOrderAndTheSignedOutOneHasNoMessages) {
    testing_support::TempDir dir;
    const pavo_app::window_state::StatePaths paths{dir / "data", dir / "settings", dir / "app",
                                                   dir / "projects" / "Pavo"};
    for (bool signed_in : {true, false}) {
        SCOPED_TRACE(signed_in);
        AccountState state = signed_in ? pavo_app::window_state::default_account_state(paths)
                                       : pavo_app::window_state::logged_out_account_state(paths);
        const std::string text = pavo_state::write_text(state);
        const Value tree = *pavo_base::parse_json(text);
        EXPECT_EQ(tree.as_dict().keys(),
                  (std::vector<std::string>{"workspace_name", "workspace_path", "active_session_id", "active_model",
                                            "active_agent", "selected_skills", "files", "sessions"}));
        const Dict session = tree.get("sessions").as_list()[0].as_dict();
        EXPECT_EQ(session.keys(), (std::vector<std::string>{"id", "title", "created_at", "updated_at", "messages"}));
        EXPECT_EQ(tree.get("active_session_id"), session.get("id"));
        EXPECT_EQ(session.get("messages").as_list().size(), signed_in ? 1u : 0u);
        EXPECT_EQ(tree_text(Value(pavo_state::to_document(state))), text);
    }
    // Set through a handle, a key the new document has keeps its place and
    // one it lacks goes after the others; erased and set again, last.
    pavo_state::StateRef state = pavo_state::StateRef::own(pavo_app::window_state::default_account_state(paths));
    state.set(&AccountState::active_session_id, std::string("s-2"));
    state.set(&AccountState::media_display_demo_v1_created, true);
    state.erase(&AccountState::workspace_name);
    state.set(&AccountState::workspace_name, std::string("W"));
    EXPECT_EQ((*pavo_base::parse_json(pavo_state::write_text(*state.record()))).as_dict().keys(),
              (std::vector<std::string>{"workspace_path", "active_session_id", "active_model", "active_agent",
                                        "selected_skills", "files", "sessions", "media_display_demo_v1_created",
                                        "workspace_name"}));
}
