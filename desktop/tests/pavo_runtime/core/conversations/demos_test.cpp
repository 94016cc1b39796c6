/*
 * Exercises the two built-in demo conversations on in-memory states, with the media samples copied
 * into temporary folders. The event stream demo is appended to the session list and repaired in
 * place when damaged, while the media demo copies its samples, goes to the front of the list and
 * becomes the active conversation. The ensure calls return a bool, and the tests check it together
 * with the state itself, since a repair can happen without being reported. Conversation and row
 * handles look into the state's own tree, so one taken before a call shows what the call did.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/core/event_stream_demo.h"
#include "pavo_runtime/core/media_demo.h"
#include "pavo_state/refs.h"
#include "pavo_version/pavo_version.h"
#include "testing/temp_env.h"
#include "tests/support/message_names.h"

namespace esd = pavo_runtime::core::event_stream_demo;
namespace md = pavo_runtime::core::media_demo;
using pavo_state::AccountState;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::StateRef;

// The whole JSON text is compared, so key order counts as well as values. Times are offsets from
// the instant passed in: 1000.0 gives the assistant message 1000.001 and the first event a start
// of 1000.01. The last event is still in progress, so its start and update times are both 1000.31.
TEST(EventStreamDemo, GoldenMessagesForAnInstant) {
    const pavo_state::RefList<pavo_state::Message> messages = esd::messages(1000.0);
    EXPECT_EQ(
        pavo_base::to_json(Value(messages.list())),
        R"([{"role": "user", "content": "这是本地事件流演示。不会调用模型，也不会消耗额度。", "ts": 1000.0}, )"
        R"({"role": "assistant", "content": "", "ts": 1000.001, "message_id": "pavo-event-stream-demo-message", )"
        R"("run_id": "pavo-event-stream-demo-run", "agent_name": "Codex", "_running": true, "event_stream_demo": true, )"
        R"("event_stream_demo_version": 2, "codex_events": [)"
        R"({"id": "demo-reasoning-complete", "type": "reasoning", "status": "completed", "text": "已核对任务要求与当前工作区。", "startedAt": 1000.01, "updatedAt": 1000.1}, )"
        R"({"id": "demo-command-complete", "type": "commandExecution", "status": "completed", "command": "检查项目文件", "text": "检查项目文件", "startedAt": 1000.11, "updatedAt": 1000.2}, )"
        R"({"id": "demo-progress-after-command", "type": "agentMessage", "status": "completed", "text": "项目文件已经核对完毕，接下来读取配置并确认当前状态。", "startedAt": 1000.205, "updatedAt": 1000.209}, )"
        R"({"id": "demo-tool-complete", "type": "mcpToolCall", "status": "completed", "tool": "读取配置", "text": "读取配置", "startedAt": 1000.21, "updatedAt": 1000.3}, )"
        R"({"id": "demo-progress-after-tool", "type": "agentMessage", "status": "completed", "text": "配置与预期一致，现在整理检查结果。", "startedAt": 1000.305, "updatedAt": 1000.309}, )"
        R"({"id": "demo-running", "type": "activity", "status": "inProgress", "text": "正在整理结果", "startedAt": 1000.31, "updatedAt": 1000.31}]}])");
}

TEST(EventStreamDemo, AppendsOnceWithoutChangingTheActiveConversation) {
    // The active conversation is the second of two, so the demo must land at index 2 with "y"
    // still active.
    StateRef state =
        StateRef::adopt(Dict{{"active_session_id", "y"}, {"sessions", List{Dict{{"id", "x"}}, Dict{{"id", "y"}}}}});
    EXPECT_TRUE(esd::ensure_event_stream_demo_session(state));
    const auto sessions = state.rows(&AccountState::sessions);
    ASSERT_EQ(sessions.size(), 3u);
    const ConversationRef demo = sessions.at(2);
    EXPECT_EQ(demo.tree().keys(),
              (std::vector<std::string>{"id", "title", "created_at", "updated_at", "messages", "local_demo"}));
    EXPECT_EQ(state.tree().get("active_session_id"), Value("y"));
    // Comparing the full text would also reveal a refreshed updated_at or rebuilt message times,
    // which a check on the number of conversations would miss.
    const std::string before = pavo_base::to_json(state.tree());
    EXPECT_FALSE(esd::ensure_event_stream_demo_session(state));
    EXPECT_EQ(pavo_base::to_json(state.tree()), before); // same message times
}

namespace {

// A state holding the demo conversation as a fresh call leaves it, as a tree to seed from.
Dict demo_state_tree() {
    StateRef fresh = StateRef::make();
    esd::ensure_event_stream_demo_session(fresh);
    return fresh.tree();
}

} // namespace

TEST(EventStreamDemo, RepairsDamagedOrOutdatedDemos) {
    // changed is the expected return value; messages_replaced says whether the conversation ends
    // up with a new list object instead of the one it had.
    struct Case {
        const char* name;
        std::function<void(Dict&)> damage;
        bool changed;
        bool messages_replaced;
    };
    const std::vector<Case> cases = {
        {"older version",
         [](Dict& d) { d.at("messages").as_list().back().if_dict()->set("event_stream_demo_version", 1); }, true, true},
        {"wrong title", [](Dict& d) { d.set("title", "x"); }, true, false},
        {"missing local_demo", [](Dict& d) { d.erase("local_demo"); }, false, false},
        {"last is a user message",
         [](Dict& d) {
             // Leaves three messages with a user message last, where the running assistant message
             // belongs; the repair must bring the list back to two.
             d.at("messages").as_list().push_back(Dict{{"role", "user"}});
         },
         true, true},
        {"messages not a list", [](Dict& d) { d.set("messages", "x"); }, true, true},
        {"not running", [](Dict& d) { d.at("messages").as_list().back().if_dict()->set("_running", false); }, true,
         true},
        {"no events", [](Dict& d) { d.at("messages").as_list().back().if_dict()->set("codex_events", List{}); }, true,
         true},
    };
    for (const auto& c : cases) {
        // The damaged demo is seeded as a tree and handed over.
        Dict seed = demo_state_tree();
        Dict& damaged = seed.at("sessions").as_list()[0].as_dict();
        // Taken out as a plain number because seed is moved into the state below, after which the
        // damaged reference must not be used.
        const double created = damaged.at("created_at").as_double();
        c.damage(damaged);
        StateRef state = StateRef::adopt(std::move(seed));
        const ConversationRef demo = state.rows(&AccountState::sessions).at(0);
        // Taken before the repair so that its identity can be compared with the list found
        // afterwards.
        const auto old_messages = demo.rows(&Conversation::messages);
        // Lets the clock move on, so a repair that stamped a new created_at would give a different
        // number and fail the check below.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(esd::ensure_event_stream_demo_session(state), c.changed) << c.name;
        // Repaired in place: the conversation's own handle sees it.
        EXPECT_EQ(demo.tree().get("title"), Value(esd::DEMO_SESSION_TITLE)) << c.name;
        // Holds for the "missing local_demo" case too, where the call returns false: that repair
        // is made but not reported.
        EXPECT_EQ(demo.get(&Conversation::local_demo), std::optional<bool>(true)) << c.name;
        EXPECT_EQ(demo.tree().at("created_at").as_double(), created) << c.name;
        const auto messages = demo.rows(&Conversation::messages);
        // A wrong title alone keeps the same list object, while a bad version, a stopped run or
        // missing events bring a new one.
        EXPECT_EQ(messages.identity() != old_messages.identity(), c.messages_replaced) << c.name;
        EXPECT_EQ(messages.size(), 2u) << c.name;
    }
}

// A state that is a list or null is turned down with false and no exception. A mapping under
// "sessions" is replaced by a list holding just the demo.
TEST(EventStreamDemo, OddStatesAndDuplicates) {
    EXPECT_FALSE(esd::ensure_event_stream_demo_session(StateRef::of(List{})));
    EXPECT_FALSE(esd::ensure_event_stream_demo_session(StateRef::of(Value())));
    StateRef map_sessions = StateRef::adopt(Dict{{"sessions", Dict{}}});
    EXPECT_TRUE(esd::ensure_event_stream_demo_session(map_sessions));
    EXPECT_EQ(map_sessions.rows(&AccountState::sessions).size(), 1u);

    StateRef state = StateRef::adopt(
        Dict{{"sessions", List{"junk", Dict{{"id", esd::DEMO_SESSION_ID}}, Dict{{"id", esd::DEMO_SESSION_ID}}}}});
    // The junk entry keeps its place at index 0, so the two conversations with the demo's id sit
    // at 1 and 2. The first is filled in and the second stays as it was.
    const auto sessions = state.rows(&AccountState::sessions);
    EXPECT_TRUE(esd::ensure_event_stream_demo_session(state));
    EXPECT_TRUE(sessions.at(1).has(&Conversation::messages));
    EXPECT_FALSE(sessions.at(2).has(&Conversation::messages));

    // A version that is no number is an error, not an old version: 1 leads to a repair in the
    // table above, "two" throws.
    Dict bad_version = demo_state_tree();
    bad_version.at("sessions")
        .as_list()[0]
        .as_dict()
        .at("messages")
        .as_list()[1]
        .if_dict()
        ->set("event_stream_demo_version", "two");
    EXPECT_THROW(esd::ensure_event_stream_demo_session(StateRef::adopt(std::move(bad_version))),
                 pavo_base::ArgumentError);
}

namespace {

// Gives each test its own program folder with the three samples, so a test can delete or age them
// without touching the source tree. The artifact folder is left uncreated, which the
// missing-sample test relies on.
class MediaDemo : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    md::MediaDemoFolders folders{dir / "program" / "assets" / "media_demo",
                                 dir / "data" / "Pavo" / "artifacts" / "demo"};
    void SetUp() override {
        // The samples the build ships beside the program.
        const fs::path shipped = fs::path(PAVO_RUNTIME_SOURCE_DIR) / "assets" / "media_demo";
        // copy_file does not create parent folders, so this has to come before the loop.
        fs::create_directories(folders.package_asset_root);
        for (const char* name : {"pavo_media_demo.png", "pavo_media_demo.mp4", "pavo_media_demo_poster.png"})
            fs::copy_file(shipped / name, folders.package_asset_root / name);
    }
};

} // namespace

TEST_F(MediaDemo, FirstCallCopiesSamplesInsertsAndActivates) {
    StateRef state = StateRef::adopt(Dict{{"active_session_id", "x"}, {"sessions", List{Dict{{"id", "x"}}}}});
    EXPECT_TRUE(md::ensure_media_demo_session(state, folders));
    // The demo is inserted ahead of "x", hence index 0 here, whereas the event stream demo goes to
    // the end.
    const auto sessions = state.rows(&AccountState::sessions);
    ASSERT_EQ(sessions.size(), 2u);
    const Dict demo = sessions.at(0).tree();
    EXPECT_EQ(demo.get("id"), Value(md::DEMO_SESSION_ID));
    EXPECT_EQ(state.tree().get("active_session_id"), Value(md::DEMO_SESSION_ID));
    EXPECT_TRUE(state.flag(&AccountState::media_display_demo_v1_created));
    const List messages = demo.at("messages").as_list();
    ASSERT_EQ(messages.size(), 4u);
    const Dict video = messages[2].get("media").as_list()[0].as_dict();
    EXPECT_EQ(video.keys(), (std::vector<std::string>{"id", "type", "name", "local_path", "poster_path", "status",
                                                      "duration_seconds", "source"}));
    // The message points at the copy in the artifact folder, not at the sample in the program
    // folder.
    EXPECT_EQ(video.at("local_path").as_string(), (folders.demo_artifact_root / "pavo_media_demo.mp4").string());
    EXPECT_TRUE(fs::exists(video.at("poster_path").as_string()));
    // The play card opens the video with the desktop's own default player.
    const std::string says = messages[2].get("content").as_string();
    EXPECT_NE(says.find("使用系统默认播放器打开"), std::string::npos) << says;
    EXPECT_EQ(says.find("Windows"), std::string::npos) << says;

    // Second call: nothing to do, no file touched.
    fs::remove(folders.package_asset_root / "pavo_media_demo.mp4");
    // With a sample gone, an attempt to prepare the files would throw MediaDemoError, so a plain
    // false shows the call stops before looking at them.
    EXPECT_FALSE(md::ensure_media_demo_session(state, folders));
}

TEST_F(MediaDemo, ReinsertsWhenDeletedAndRepairsWithoutFlag) {
    StateRef state = StateRef::make();
    md::ensure_media_demo_session(state, folders);
    // Drops the demo from the list but leaves the created flag set: the flag alone must not keep
    // the demo from being inserted and activated again.
    state.set_rows(&AccountState::sessions, List{Dict{{"id", "x"}}});
    state.set(&AccountState::active_session_id, "x");
    EXPECT_TRUE(md::ensure_media_demo_session(state, folders));
    EXPECT_EQ(state.rows(&AccountState::sessions).at(0).tree().get("id"), Value(md::DEMO_SESSION_ID));
    EXPECT_EQ(state.tree().get("active_session_id"), Value(md::DEMO_SESSION_ID));

    // This handle is kept across the next call, so the checks below also show that the
    // conversation is repaired in place.
    ConversationRef demo = state.rows(&AccountState::sessions).at(0);
    demo.set(&Conversation::title, "renamed");
    demo.set(&Conversation::created_at, 5.0);
    demo.rows(&Conversation::messages).append(MessageRef(Dict{{"role", "user"}, {"content", "mine"}}));
    // Without the flag an existing demo is reset: the title returns and the fifth message, "mine",
    // is dropped to leave four. The creation time of 5.0 survives.
    state.erase(&AccountState::media_display_demo_v1_created);
    EXPECT_TRUE(md::ensure_media_demo_session(state, folders));
    EXPECT_EQ(demo.tree().get("title"), Value(md::DEMO_SESSION_TITLE));
    EXPECT_EQ(demo.tree().get("created_at"), Value(5.0));
    EXPECT_EQ(demo.rows(&Conversation::messages).size(), 4u);
}

TEST_F(MediaDemo, CopiesAreRenewedBySizeAndTimeOnly) {
    md::ensure_demo_assets(folders);
    const fs::path copy = folders.demo_artifact_root / "pavo_media_demo.png";
    const fs::path source = folders.package_asset_root / "pavo_media_demo.png";
    // As many bytes as the sample but different content, so the copy can be told from the sample
    // by content while its size gives nothing away.
    std::string same_size(fs::file_size(source), 'x');
    testing_support::write_file(copy, same_size);
    // Ten seconds newer than the sample: with equal size this copy counts as current, and its
    // wrong content stays.
    const auto later = fs::last_write_time(source) + std::chrono::seconds(10);
    fs::last_write_time(copy, later);
    md::ensure_demo_assets(folders);
    EXPECT_EQ(testing_support::read_file(copy), same_size); // same size, not older: kept

    // The size still matches, so being ten seconds older is the sole reason for the renewal here.
    fs::last_write_time(copy, fs::last_write_time(source) - std::chrono::seconds(10));
    md::ensure_demo_assets(folders);
    EXPECT_EQ(testing_support::read_file(copy), testing_support::read_file(source));

    // Now the time is newer than the sample's and the size alone differs, which is enough for a
    // renewal.
    testing_support::write_file(copy, "different size");
    fs::last_write_time(copy, later);
    md::ensure_demo_assets(folders);
    EXPECT_EQ(testing_support::read_file(copy), testing_support::read_file(source));
}

TEST_F(MediaDemo, MissingSampleOrBadStateChangesNothing) {
    // The two images are still present, yet the artifact folder must not appear: the samples are
    // checked before the first copy is made, and the state is changed only after that.
    fs::remove(folders.package_asset_root / "pavo_media_demo.mp4");
    StateRef state = StateRef::adopt(Dict{{"active_session_id", "x"}, {"sessions", List{Dict{{"id", "x"}}}}});
    try {
        md::ensure_media_demo_session(state, folders);
        // Reached only when nothing was thrown. The try block stands in for EXPECT_THROW because
        // the error text is checked as well.
        FAIL();
    } catch (const md::MediaDemoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "测试素材缺失：" + (folders.package_asset_root / "pavo_media_demo.mp4").string());
    }
    EXPECT_EQ(state.tree().get("active_session_id"), Value("x"));
    EXPECT_EQ(state.rows(&AccountState::sessions).size(), 1u);
    EXPECT_FALSE(fs::exists(folders.demo_artifact_root));
    try {
        // A state that is no mapping is an error here, where the event stream demo returns false.
        md::ensure_media_demo_session(StateRef::of(List{}), folders);
        FAIL();
    } catch (const md::MediaDemoError& e) {
        EXPECT_STREQ(e.what(), "Pavo 会话状态不可用。");
    }
}

TEST(MediaDemoDefaults, SamplesShipInTheProgramFolderAndCopiesGoToLocalAppData) {
    // Must be constructed before defaults() is called, so that the local data folder is resolved
    // inside the temporary home.
    testing_support::TempHome home;
    const auto folders = md::MediaDemoFolders::defaults();
    EXPECT_EQ(folders.package_asset_root, pavo_version::app_root() / "assets" / "media_demo");
    EXPECT_EQ(folders.demo_artifact_root, home.local_app_data() / "Pavo" / "artifacts" / "demo");
    // A window reads the samples of its own program folder.
    const auto window = md::MediaDemoFolders::in_program(home.home() / "program");
    EXPECT_EQ(window.package_asset_root, home.home() / "program" / "assets" / "media_demo");
    // Choosing a program folder moves only the samples; the copies go to the same place either
    // way.
    EXPECT_EQ(window.demo_artifact_root, folders.demo_artifact_root);
    // An empty path means no program folder was given and falls back to the default one.
    EXPECT_EQ(md::MediaDemoFolders::in_program({}).package_asset_root, folders.package_asset_root);
}
