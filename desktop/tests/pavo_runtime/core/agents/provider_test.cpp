// The provider contract's defaults, session records and folders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_state/codec.h"
#include "pavo_version/pavo_version.h"
#include "tests/pavo_runtime/core/manager/fakes.h"
#include "testing/temp_env.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {
// An adapter that keeps every default of the contract.
class Minimal : public AgentProvider {
public:
    using AgentProvider::AgentProvider;
    std::string_view agent_id() const override { return "hermes"; }
    std::string_view display_name() const override { return "Hermes"; }
    bool is_installed() override { return true; }
    std::pair<bool, std::string> start(const pavo_runtime::core::TurnContext&) override { return {true, ""}; }
    void stop() override {}
    std::string create_or_restore_session(const std::string&, const pavo_runtime::core::TurnContext&) override {
        return "";
    }
    AgentResult send_message(const std::string&, const std::string&, const pavo_runtime::core::TurnRequest&,
                             AgentEventCallback) override {
        return {};
    }
    bool abort(const std::string&) override { return false; }
    bool health_check() override { return false; }
    pavo_runtime::core::AgentRuntimeInfo get_runtime_info() override { return {}; }
};
static_assert(std::is_abstract_v<AgentProvider>);
} // namespace

TEST(AgentProviderContract, StartsWithTheStatesModelAndRefusesGuidanceByDefault) {
    test_support::FakeApp app;
    struct Case {
        Value active_model;
        const char* model;
    };
    for (const Case& c : {Case{"kimi-k3", "kimi-k3"}, Case{"", ""}, Case{nullptr, ""}, Case{false, ""}}) {
        app.state = Dict{{"active_model", c.active_model}};
        EXPECT_EQ(Minimal(app).model(), c.model) << pavo_base::to_repr(c.active_model);
    }
    app.state = Dict();
    EXPECT_EQ(Minimal(app).model(), "") << "no model chosen yet";

    Minimal p(app);
    AgentResult r = p.steer("any", "more");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.content, "Hermes 当前运行不支持补充消息。");
    EXPECT_EQ(r.run_log, "");
}

// The model and the reasoning policy are set by the manager on the window
// thread while a turn's worker reads them: a reader sees one whole value or
// the other, never a torn one (unguarded, the copy of a long model name read
// a freed buffer and the shared policy lost its count).
TEST(AgentProviderContract, AModelAndAPolicyReadWhileAnotherThreadSetsThemAreWhole) {
    test_support::FakeApp app;
    Minimal p(app);
    const std::string a(300, 'a'), b(500, 'b');
    const auto policy_a = std::make_shared<const EffectiveReasoningConfig>();
    const auto policy_b = std::make_shared<const EffectiveReasoningConfig>();
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                const std::string m = p.model();
                if (m != a && m != b && !m.empty()) ++torn;
                const auto c = p.reasoning_config();
                if (c && c != policy_a && c != policy_b) ++torn;
                ++reads;
            }
        });
    for (int i = 0; i < 200000 || reads < 1000; ++i) {
        p.assign_model(i % 2 ? a : b);
        p.apply_reasoning(i % 2 ? policy_a : policy_b);
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(policy_a.use_count() + policy_b.use_count(), 3) << "the provider holds one of them, counted whole";
}

// A change to an agent's session record through its live handle is in the
// window's next save: the save's text (each unchanged message its saved text
// again) written to a real file and read back, for a record that was read
// from the file and for one made on first use, the first save and the next.
TEST(SessionRecords, AChangeThroughTheLiveRecordIsWrittenByTheNextSave) {
    using pavo_state::AccountState;
    using pavo_state::AgentSession;
    testing_support::TempDir dir;
    const std::filesystem::path file = dir.path() / "pavo_shell_state.json";
    pavo_base::atomic_write_file(file, pavo_base::to_json(pavo_base::parse_json(R"({"active_session_id": "c1",
            "sessions": [{"id": "c1", "messages": [{"role": "user", "content": "hi", "ts": 1}]}],
            "agent_sessions": {"c1": {"codex": {"x_note": 1, "session_id": "t-1"}}}})")
                                                              .value(),
                                                          pavo_base::kJsonIndent2));
    auto loaded = pavo_state::read_saved_text(std::make_shared<const std::string>(testing_support::read_file(file)),
                                              [](pavo_state::Conversation&) {});
    ASSERT_TRUE(loaded);
    test_support::FakeApp app;
    app.state = pavo_state::StateRef::own(*loaded);
    auto save = [&] { pavo_base::atomic_write_file(file, pavo_state::save_text(*app.state.record()).joined()); };
    auto saved = [&] { return pavo_state::read_text(testing_support::read_file(file)).value(); };
    auto saved_record = [&](const char* conversation, const char* agent) {
        return pavo_state::StateRef::own(saved()).map(&AccountState::agent_sessions).find(conversation).find(agent);
    };

    session_record(app, "c1", "codex").set(&AgentSession::session_id, "t-2");
    save();
    EXPECT_EQ(saved_record("c1", "codex").text(&AgentSession::session_id), "t-2");
    EXPECT_EQ(saved_record("c1", "codex").kept("x_note"), Value(1)) << "a key it has no field for stays";

    session_record(app, "c2", "hermes").ensure_open(&AgentSession::sessions_by_model).set("m", "h-1");
    session_record(app, "c1", "codex").set(&AgentSession::model, "gpt-5");
    save();
    const pavo_state::AgentSessionRef made = saved_record("c2", "hermes");
    ASSERT_TRUE(made);
    EXPECT_EQ(made.raw(&AgentSession::sessions_by_model).get("m"), Value("h-1"));
    EXPECT_EQ(saved_record("c1", "codex").text(&AgentSession::model), "gpt-5");
    EXPECT_EQ(testing_support::read_file(file), pavo_state::write_text(*app.state.record()))
        << "the file is the records as they are";
}

TEST(SessionRecords, LiveRecordsInTheApplicationState) {
    test_support::FakeApp app;
    testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "a-file", "x");
    // A folder that cannot be made, whoever runs the test: its parent is a file.
    const std::string unmakeable = (dir.path() / "a-file" / "folder").string();
    app.state = Dict{{"workspace_path", unmakeable}};
    pavo_state::AgentSessionRef record = session_record(app, "12", "codex");
    record.set(&pavo_state::AgentSession::session_id, "s1");
    EXPECT_EQ(
        app.state.tree().at("agent_sessions").as_dict().at("12").as_dict().at("codex").as_dict().get("session_id"),
        Value("s1"));
    EXPECT_TRUE(session_record(app, "12", "codex").same(record)) << "the same record again, not a new one";
    app.save_fails = true;
    persist_app_state(app); // swallowed
    EXPECT_EQ(turn_context_of(app, "12")->workspace_folder(), pavo_version::app_root())
        << "a folder that cannot be made";
    // No folder set, one to make, one that names a file.
    for (const auto& [set, expected] : std::vector<std::pair<std::string, std::filesystem::path>>{
             {"", pavo_version::app_root()},
             {(dir.path() / "new" / "work").string(), dir.path() / "new" / "work"},
             {(dir.path() / "a-file").string(), pavo_version::app_root()}}) {
        app.state.set(&pavo_state::AccountState::workspace_path, set);
        EXPECT_EQ(turn_context_of(app, "12")->workspace_folder(), expected) << set;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new" / "work"));
    // The local agents' rule: an existing folder, else the process's current
    // folder; nothing is made.
    const std::filesystem::path current = std::filesystem::current_path();
    for (const auto& [set, expected] : std::vector<std::pair<std::string, std::filesystem::path>>{
             {"", current},
             {"  ", current},
             {(dir.path() / "new" / "work").string(), dir.path() / "new" / "work"},
             {(dir.path() / "not-yet" / "made").string(), current},
             {(dir.path() / "a-file").string(), current}}) {
        app.state.set(&pavo_state::AccountState::workspace_path, set);
        EXPECT_EQ(turn_context_of(app, "12")->workspace_path(), expected) << set;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "not-yet")) << "the local agents' rule makes no folder";
    app.state.set(&pavo_state::AccountState::workspace_path, " " + dir.path().string() + " ");
    {
        // The turn's copy answers for the turn: the state changed since is not read.
        const TurnContextPtr copy = turn_context_of(app, "12");
        app.state.set(&pavo_state::AccountState::workspace_path, unmakeable);
        record.set(&pavo_state::AgentSession::session_id, "s2");
        EXPECT_EQ(copy->workspace_folder(), dir.path());
        EXPECT_EQ(copy->session_record("codex").text(&pavo_state::AgentSession::session_id), "s1");
        EXPECT_EQ(turn_context_of(app, "13")->conversation_id, "13") << "another conversation's copy is its own";
    }
    EXPECT_EQ(turn_context_of(app, "12")->session_record("codex").text(&pavo_state::AgentSession::session_id), "s2")
        << "a new copy reads the state again";
    // A turn handed over without its copy is refused, never read from the state.
    EXPECT_THROW(context_in(pavo_runtime::core::TurnRequest{}), AgentRuntimeError);

    testing_support::ScopedEnv env;
    env.set("LOCALAPPDATA", "  ");
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", std::nullopt);
    // One data root for the whole program: the platform's per-user data folder.
    EXPECT_EQ(local_appdata(), std::filesystem::path("/home/u/.local/share"));
    env.set("LOCALAPPDATA", " /data/local ");
    EXPECT_EQ(local_appdata(), std::filesystem::path("/data/local"));
}

// A turn's worker reads the skill selection from its turn's copy: the copy
// names the skills the state named when the turn began, whatever the kind of
// the stored selection.
TEST(TurnContexts, ATurnsCopyOfTheSkillSelectionNamesWhatTheStateNamed) {
    test_support::FakeApp app;
    testing_support::TempDir dir;
    const codex::SkillFolders folders{dir.path() / "program", dir.path() / "data"};
    const std::string key(pavo_state::key_of(&pavo_state::AccountState::selected_skills));
    struct Case {
        const char* what;
        Value stored;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"a list: blanks, null and repeats left out",
         List{"pdf", " docx ", "", nullptr, 7, "pdf"},
         {"pdf", "docx", "7"}},
        {"one text", Value("solo"), {"solo"}},
        {"a number", Value(3), {"3"}},
        {"a false value", Value(0), {}},
        {"an empty list", Value(List()), {}},
        {"none", Value(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dict seed;
        if (!c.stored.is_null()) seed.set(key, c.stored);
        app.state = std::move(seed);
        const TurnContextPtr copy = turn_context_of(app, "");
        EXPECT_EQ(codex::build_skill_context(*copy, {}, folders).second, c.ids) << "the copy just taken";
        app.state.set(&pavo_state::AccountState::selected_skills, std::vector<std::string>{"changed-since"});
        EXPECT_EQ(codex::build_skill_context(*copy, {}, folders).second, c.ids);
    }
}
