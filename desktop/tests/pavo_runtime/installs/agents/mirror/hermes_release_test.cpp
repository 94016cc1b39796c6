// The Hermes release published by the scripted mirror's installer script, and
// the update check of an installed Hermes against it.
#include <atomic>
#include <chrono>
#include <thread>

#include "mirror_fixture.h"
#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/hermes/hermes_release.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/agent_update_checker.h"
#include "tests/support/temp_names.h"

namespace dm = pavo_runtime::installs::agents;
using testing_support::ScriptedResponse;

namespace installs_test {
namespace {

// Forty hexadecimal digits, the length of a full commit id. The failure test serves the
// three-character 'abc' in its place and gets an error.
const std::string kCommit = "89abcdef0123456789abcdef0123456789abcdef";

class HermesRelease : public MirrorTest {
protected:
    // Serves a script that opens with a UTF-8 byte-order mark and pins both values in double
    // quotes; the failure test pins them in single quotes. A later route for the same path
    // replaces this answer, which is how a test changes what the mirror offers midway.
    void publish(const std::string& version, const std::string& commit) {
        route("/install.ps1",
              ScriptedResponse::text(200, "\xEF\xBB\xBF# community installer\n$MirrorVersion = \"" + version +
                                              "\"\n$UpstreamCommit = \"" + commit + "\"\nfunction Sync-EnvPath {}\n"));
    }
    // An installed Hermes whose manifest records `extra`.
    void install(const pavo_base::Dict& extra) {
        const fs::path dir = dm::agents_root() / "hermes" / "versions" / "one";
        write_file(dir / "venv" / "bin" / "hermes", "#!/bin/sh\necho hermes\n");
        pavo_base::Dict manifest{{"install_dir", dir.string()},
                                 {"executable", (dir / "venv" / "bin" / "hermes").string()},
                                 {"version", "0.9.0"}};
        // Merged last, so `extra` can add keys or override the three above. The manifest is
        // written anew on each call, so one case's keys do not carry over to the next.
        manifest.update(extra);
        dm::write_json_atomic(dm::current_manifest_path("hermes"), manifest);
    }
};

TEST_F(HermesRelease, ResolvesThePublishedScript) {
    publish("v2026.05", kCommit);
    EXPECT_EQ(dm::hermes::resolve_hermes_mirror_release(), std::make_pair(std::string("v2026.05"), kCommit));
    // Neither value: the release-name error comes first.
    route("/install.ps1", ScriptedResponse::text(200, "Write-Host 'nothing pinned'\n"));
    EXPECT_EQ(error_of([] { dm::hermes::resolve_hermes_mirror_release(); }), "Hermes 下载源没有提供版本信息。");
}

TEST_F(HermesRelease, UpdateCheckComparesTheRecordedMirrorReleaseAndCommit) {
    publish("v2026.05", kCommit);
    struct Case {
        const char* what;
        pavo_base::Dict recorded;
        bool available;
    };
    // The check looks for a difference, not for a higher number: a recorded v2026.06 against the
    // published v2026.05 still counts as an update. A commit that was never recorded counts as
    // different too.
    const std::vector<Case> cases{
        {"same release", {{"mirror_version", "v2026.05"}, {"mirror_commit", kCommit}}, false},
        {"older release", {{"mirror_version", "v2026.04"}, {"mirror_commit", kCommit}}, true},
        {"mirror went back", {{"mirror_version", "v2026.06"}, {"mirror_commit", kCommit}}, true},
        {"other commit", {{"mirror_version", "v2026.05"}, {"mirror_commit", std::string(40, 'a')}}, true},
        {"no commit recorded", {{"mirror_version", "v2026.05"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        install(c.recorded);
        const dm::AgentUpdateInfo info = dm::check_agent_update("hermes");
        // "0.9.0" is the manifest's own version and is only reported. The latest version shown is
        // the mirror's release, even where just the commit differs.
        EXPECT_EQ(info, (dm::AgentUpdateInfo{"hermes", "0.9.0", "v2026.05", c.available, false, ""}));
    }
}

TEST_F(HermesRelease, AMirrorFailureBecomesTheRecordsError) {
    install({{"mirror_version", "v2026.05"}, {"mirror_commit", kCommit}});
    // The release name is readable here and only the commit is too short, so the error is the one
    // about the commit.
    route("/install.ps1", ScriptedResponse::text(200, "$MirrorVersion = 'v2026.05'\n$UpstreamCommit = 'abc'\n"));
    // The latest version stays empty although the script named one: a half-read release is not
    // reported, and nothing is offered as available.
    EXPECT_EQ(dm::check_agent_update("hermes"),
              (dm::AgentUpdateInfo{"hermes", "0.9.0", "", false, false, "Hermes 下载源没有提供版本标识。"}));
}

// The window stops a running check as it closes: the request that hangs on
// a mirror is given up at once (not after its own 30 s), the records stay as
// they were, the check's callback does not run, and a later check starts
// afresh.
TEST_F(HermesRelease, AStoppedCheckGivesUpItsRequestAndALaterOneRunsAgain) {
    install({{"mirror_version", "v2026.04"}, {"mirror_commit", kCommit}});
    route("/install.ps1", ScriptedResponse::stall());
    dm::AgentUpdateChecker checker;
    std::atomic<int> callbacks = 0;
    ASSERT_TRUE(checker.check_async([&] { ++callbacks; }));
    // The stop must meet a request already in flight; without this wait it could come before the
    // check had asked anything.
    ASSERT_TRUE(server.wait_for_requests(1)) << "the check asks the mirror";
    const auto asked = std::chrono::steady_clock::now();
    checker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "waited for the request's limit";
    EXPECT_FALSE(checker.is_checking());
    // A record holding just the name, with every other field at its default, is what get() gives
    // when no check has finished.
    EXPECT_EQ(checker.get("hermes"), dm::AgentUpdateInfo{"hermes"}) << "no record of a check given up";
    EXPECT_EQ(callbacks.load(), 0);

    publish("v2026.05", kCommit);
    ASSERT_TRUE(checker.check_async([&] { ++callbacks; }));
    // Bounds the polling, so a callback that never comes fails the count below instead of hanging
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (callbacks.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_EQ(checker.get("hermes"), (dm::AgentUpdateInfo{"hermes", "0.9.0", "v2026.05", true, false, ""}));
}

} // namespace
} // namespace installs_test
