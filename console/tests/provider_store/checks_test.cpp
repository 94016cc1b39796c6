// What a change of providers checks before its first write, and what it
// leaves when it is killed after its database commit: a lock or settings file
// that cannot be used refuses the switch with nothing changed; a killed first
// add is finished by the next command; a second takeover of one tool is
// refused while the first runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "console/tests/machine_files/machine.h"
#include "pty_driver.h"
#include "stores.h"
#include "testing/ci_skip.h"

namespace {

namespace fs = std::filesystem;
using namespace cli_test::keys;
using switch_test::AppType;

bool have_strace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

std::string claude_key(const switch_test::Stores& box) {
    auto doc = brindle::json::parse(testing_support::read_file(box.home() / ".claude" / "settings.json"));
    const brindle::json::Value* env = doc && doc->is_object() ? doc->find("env") : nullptr;
    const brindle::json::Value* key = env ? env->find("ANTHROPIC_AUTH_TOKEN") : nullptr;
    return key && key->is_string() ? key->as_string() : "";
}

bool pending_record(const switch_test::Stores& box) {
    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    auto r = brindle::database::dao::settings::get_setting(**db, "pending_live_switch_claude");
    return r && *r;
}

} // namespace

// Each file the switch writes, made unusable: the switch is refused naming the
// file, and the database, Claude's file and the device setting stay on "a".
TEST(ProviderChecks, AFileTheSwitchCannotWriteRefusesItWithNothingSwitched) {
    const struct {
        const char* name;
        const char* file; // in the configuration folder
        std::function<void(const fs::path&)> spoil;
        const char* said;
    } cases[] = {
        {"switch lock a folder", "provider-switch.lock",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directories(p);
         },
         "provider-switch.lock"},
        {"settings lock a folder", "settings.json.lock",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directories(p);
         },
         "settings.json.lock"},
        {"settings a pipe", "settings.json",
         [](const fs::path& p) {
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         "settings.json"},
        {"settings a folder", "settings.json",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directories(p);
         },
         "settings.json"},
        {"settings a looped link", "settings.json",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(p.filename(), p);
         },
         "settings.json"},
        {"settings a link into a missing folder", "settings.json",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(p.parent_path() / "gone" / "settings.json", p);
         },
         "settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch_test::Stores box;
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        c.spoil(box.config() / c.file);
        auto r = box.run({"use", "b"});
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("✓"), std::string::npos) << r.out;
        EXPECT_EQ(box.db_current(AppType::Claude), "a");
        EXPECT_EQ(claude_key(box), "sk-claude-a");
        EXPECT_FALSE(pending_record(box));
    }
}

// A lock file the user cannot read (mode 000, brindle run as a user who is
// not root): the switch is refused naming the lock, and nothing is switched.
TEST(ProviderChecks, AnUnreadableLockRefusesTheSwitchNamingIt) {
    for (const char* lock : {"provider-switch.lock", "settings.json.lock"}) {
        SCOPED_TRACE(lock);
        switch_test::Stores box;
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        machine_test::AsNobody nobody(box);
        if (!nobody.why_not.empty()) SKIP_UNLESS_CI() << nobody.why_not;
        ASSERT_EQ(box.run({"use", "a"}).status.code, 0) << "the locks are made by a first switch";
        nobody.give_away();
        const fs::path file = box.config() / lock;
        ASSERT_TRUE(fs::is_regular_file(file));
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
        auto r = nobody.run({"use", "b"});
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("✓"), std::string::npos) << r.out;
        EXPECT_EQ(box.db_current(AppType::Claude), "a");
        EXPECT_EQ(claude_key(box), "sk-claude-a");
        EXPECT_FALSE(pending_record(box));
    }
}

// A first Claude add killed at each rename in turn (its database commit is
// before the first one that writes Claude's file): the next command finishes
// it, so the database and Claude's file name the same provider.
TEST(ProviderChecks, AFirstAddKilledBeforeItsFileIsFinishedByTheNextCommand) {
    if (!have_strace()) SKIP_UNLESS_CI() << "strace is not installed";
    bool finished = false;
    int kills = 0, repaired = 0;
    for (int when = 1; when <= 12 && !finished; ++when) {
        SCOPED_TRACE("SIGKILL at rename #" + std::to_string(when));
        cli_test::Sandbox box;
        fs::create_directories(box.home() / ".claude");
        auto p = switch_test::start_in_terminal(
            box, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                  "inject=rename:signal=SIGKILL:when=" + std::to_string(when), BRINDLE_BIN, "provider", "add"});
        // The form writes nothing before its confirmation; a kill before it
        // is a start-up rename and this point is passed over.
        bool asked = true;
        for (const auto& [prompt, keys] : std::vector<std::pair<std::string, std::string>>{
                 {"Select provider type:", kEnter},
                 {"Provider Name:", std::string("Alpha") + kEnter},
                 {"Website URL (opt.):", kEnter},
                 {"Auth Field:", kEnter},
                 {"API Key:", std::string("sk-alpha-0001") + kEnter},
                 {"Base URL:", std::string("https://alpha.example") + kEnter},
                 {"Configure model names?", kEnter},
                 {"Hide AI Attribution", kEnter},
                 {"Configure optional fields", kEnter},
                 {"API Format", kEnter},
                 {"Confirm create this provider?", std::string("y") + kEnter}}) {
            if (!p->expect("? " + prompt, 8000)) {
                asked = false;
                break;
            }
            p->send(keys);
        }
        const int code = p->wait();
        finished = asked && code == 0;
        if (!finished) ++kills;

        auto next = box.run({"provider", "list"});
        ASSERT_EQ(next.status.code, 0) << next.err;
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db);
        auto current = brindle::database::dao::providers::get_current_provider(**db, "claude");
        ASSERT_TRUE(current);
        const std::string live = fs::exists(box.home() / ".claude" / "settings.json")
                                     ? testing_support::read_file(box.home() / ".claude" / "settings.json")
                                     : "";
        if (*current) {
            repaired += code != 0 ? 1 : 0;
            EXPECT_EQ(**current, "alpha");
            EXPECT_NE(live.find("sk-alpha-0001"), std::string::npos) << "the database says alpha, the file: " << live;
        } else {
            EXPECT_EQ(live.find("sk-alpha-0001"), std::string::npos) << live;
        }
        auto record = brindle::database::dao::settings::get_setting(**db, "pending_live_switch_claude");
        ASSERT_TRUE(record);
        EXPECT_FALSE(*record) << "a record was left";
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(kills, 1);
    // At least one kill came after the database commit, which the next
    // command had to finish.
    EXPECT_GE(repaired, 1);
}

// A second `proxy serve --takeover claude` on the same HOME is refused while
// the first runs, naming its port, and Claude's file stays the first one's;
// `proxy show` names the port that holds Claude.
TEST(ProviderChecks, ASecondTakeoverOfOneToolIsRefusedNamingThePortOfTheFirst) {
    switch_test::Stores box;
    auto serve = [&](const std::string& port) {
        testing_support::ChildOptions o = box.options(
            {"proxy", "serve", "--listen-address", "127.0.0.1", "--listen-port", port, "--takeover", "claude"});
        return std::make_unique<testing_support::ChildProcess>(std::move(o));
    };
    const std::string first_port = std::to_string(cli_test::free_port());
    auto first = serve(first_port);
    ASSERT_TRUE(first->wait_for_stdout("Manual takeover enabled for: claude", std::chrono::seconds(20)))
        << first->stdout_text() << first->stderr_text();
    const std::string taken = testing_support::read_file(box.home() / ".claude" / "settings.json");

    auto second = serve(std::to_string(cli_test::free_port()));
    auto ended = second->wait(std::chrono::seconds(20));
    ASSERT_TRUE(ended) << "the second takeover kept running";
    EXPECT_NE(ended->code, 0);
    EXPECT_NE(second->stderr_text().find("port " + first_port), std::string::npos) << second->stderr_text();
    EXPECT_EQ(testing_support::read_file(box.home() / ".claude" / "settings.json"), taken);

    auto show = box.run({"proxy", "show"});
    EXPECT_NE(show.out.find("Claude taken over by the proxy running on port " + first_port), std::string::npos)
        << show.out;

    first->kill(SIGTERM);
    auto stopped = first->wait(std::chrono::seconds(20));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(claude_key(box), "sk-claude-a") << "the first run put Claude's file back as it stops";
}
