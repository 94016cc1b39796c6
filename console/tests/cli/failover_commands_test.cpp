// The failover commands of the built program against a real database in a
// temporary home.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "json/reader.h"
#include "pty_driver.h"
#include "run_brindle.h"

namespace {

using cli_test::Sandbox;
namespace dao = brindle::database::dao;

struct FailoverFixture : testing::Test {
    Sandbox box;
    std::shared_ptr<brindle::database::Database> db;

    void SetUp() override {
        ASSERT_EQ(box.run({"failover", "list"}).status.code, 0);
        auto opened = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(opened.has_value());
        db = *opened;
        int sort = 0;
        for (const char* id : {"alpha", "beta", "gamma", "delta"}) {
            brindle::core::Provider p;
            p.id = id;
            p.name = std::string("Name ") + id;
            p.settings_config = *brindle::json::parse(R"({"env":{}})");
            p.sort_index = static_cast<std::size_t>(sort += 10);
            ASSERT_TRUE(dao::providers::save_provider(*db, "claude", p).has_value());
        }
    }
    std::vector<std::string> queue() {
        std::vector<std::string> out;
        auto items = dao::failover::get_failover_queue(*db, "claude");
        for (const auto& item : *items) out.push_back(item.provider_id);
        return out;
    }
    void set_auto_failover(bool on) {
        auto g = db->lock();
        ASSERT_TRUE(g->conn().execute(
            "UPDATE proxy_config SET enabled = ?1, auto_failover_enabled = ?1 WHERE app_type = 'claude'", on));
    }
};

TEST(FailoverApps, OnlyProxiedAppsHaveAQueue) {
    Sandbox box;
    const std::pair<const char*, const char*> refused[] = {
        {"hermes", "hermes"}, {"open-code", "opencode"}, {"open-claw", "openclaw"}};
    for (const auto& [typed, id] : refused) {
        auto r = box.run({"--app", typed, "failover", "list"});
        EXPECT_EQ(r.status.code, 1) << typed;
        EXPECT_EQ(r.err, std::string("Error: Invalid input: failover is not supported for ") + id + "\n");
    }
    // The handler refuses after the start-up, which made the database as for every command.
    EXPECT_TRUE(std::filesystem::exists(box.config() / "brindle.db"));
    auto empty = box.run({"failover", "list"});
    EXPECT_EQ(empty.status.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "Failover queue is empty.\n");
}

TEST_F(FailoverFixture, QueueGrowsShrinksAndReordersBySortIndex) {
    for (const char* id : {"gamma", "alpha", "beta"}) {
        auto r = box.run({"failover", "add", id});
        ASSERT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.out, "Provider added to the failover queue.\n");
    }
    EXPECT_EQ(box.run({"failover", "add", "alpha"}).out, "Provider is already in the failover queue.\n");
    EXPECT_EQ(queue(), (std::vector<std::string>{"alpha", "beta", "gamma"}));

    auto list = box.run({"failover", "list"});
    EXPECT_NE(list.out.find("│ 1 ┆ alpha       ┆ Name alpha ┆ 10   │"), std::string::npos) << list.out;
    auto available = box.run({"failover", "available"});
    EXPECT_NE(available.out.find("delta"), std::string::npos);
    EXPECT_EQ(available.out.find("alpha"), std::string::npos);

    struct Move {
        const char* id;
        const char* direction;
        const char* out;
        std::vector<std::string> order;
    } moves[] = {
        {"alpha", "up", "Provider is already at the edge of the failover queue.\n", {"alpha", "beta", "gamma"}},
        {"gamma", "down", "Provider is already at the edge of the failover queue.\n", {"alpha", "beta", "gamma"}},
        {"delta", "up", "Add this provider to the failover queue before moving it.\n", {"alpha", "beta", "gamma"}},
        {"gamma", "up", "Failover queue order updated.\n", {"alpha", "gamma", "beta"}},
        {"alpha", "down", "Failover queue order updated.\n", {"gamma", "alpha", "beta"}},
    };
    for (const auto& mv : moves) {
        auto r = box.run({"failover", "move", mv.id, mv.direction});
        ASSERT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.out, mv.out) << mv.id << " " << mv.direction;
        EXPECT_EQ(queue(), mv.order) << mv.id << " " << mv.direction;
    }
    // The queue carries the positions 0..n-1; the provider outside keeps its own.
    auto q = *dao::failover::get_failover_queue(*db, "claude");
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i].sort_index, i);
    EXPECT_EQ((*dao::providers::get_provider_by_id(*db, "delta", "claude"))->sort_index, 40u);

    auto missing = box.run({"failover", "remove", "nope"});
    EXPECT_EQ(missing.err, "Error: Invalid input: Provider not found: nope\n");
    EXPECT_EQ(box.run({"failover", "remove", "delta"}).out, "Provider is not in the failover queue.\n");
    EXPECT_EQ(box.run({"failover", "remove", "alpha"}).out, "Provider removed from the failover queue.\n");
    EXPECT_EQ(queue(), (std::vector<std::string>{"gamma", "beta"}));
}

TEST_F(FailoverFixture, TheLastQueuedProviderStaysWhileFailoverIsOn) {
    ASSERT_EQ(box.run({"failover", "add", "beta"}).status.code, 0);
    // Routing flags only outlive a command's start-up while a proxy runs.
    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN, "proxy", "serve", "--listen-address", "127.0.0.1", "--listen-port", port};
    o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    testing_support::ChildProcess proxy(std::move(o));
    ASSERT_TRUE(proxy.wait_for_stdout("Listening on http://127.0.0.1:" + port, std::chrono::seconds(20)))
        << proxy.stdout_text() << proxy.stderr_text();
    set_auto_failover(true);
    for (const auto& args : {std::vector<std::string>{"failover", "remove", "beta"},
                             std::vector<std::string>{"failover", "clear", "--yes"}}) {
        auto r = box.run(args);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_EQ(
            r.err,
            "Error: Invalid input: At least one provider must remain in the failover queue while proxy failover is "
            "active.\n");
    }
    EXPECT_EQ(queue(), std::vector<std::string>{"beta"});
    auto shown = box.run({"failover", "show"});
    EXPECT_EQ(shown.out.substr(0, shown.out.find("\n\n") + 2),
              "Failover\nApp: claude\nAutomatic failover: enabled\nProxy running: yes\nTakeover active: yes\n\n");

    auto disabled = box.run({"failover", "disable"});
    ASSERT_EQ(disabled.status.code, 0) << disabled.err;
    EXPECT_EQ(
        disabled.out,
        "Automatic failover disabled for claude.\nRunning proxy sessions will use this on subsequent requests.\n");
    auto no_yes = box.run({"failover", "clear"});
    EXPECT_EQ(no_yes.err, "Error: Invalid input: clearing the failover queue requires --yes\n");
    EXPECT_EQ(box.run({"failover", "clear", "--yes"}).out,
              "Failover queue cleared.\nRunning proxy sessions will use this on subsequent requests.\n");
    EXPECT_EQ(box.run({"failover", "clear"}).out, "Failover queue is already empty.\n");
    EXPECT_TRUE(queue().empty());
    proxy.kill(SIGINT);
    EXPECT_TRUE(proxy.wait(std::chrono::seconds(20)).has_value());
}

// `failover enable` in a terminal with the routing question answered `answer`:
// it then says `said` and ends with `status`.
void enable_answering(Sandbox& box, const char* answer, const char* said, int status) {
    cli_test::PtyProcess pty(
        {BRINDLE_BIN, "failover", "enable"},
        {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}},
        box.dir.path());
    ASSERT_TRUE(pty.expect("Enable proxy routing for this app now?"));
    pty.line(answer);
    EXPECT_TRUE(pty.expect(said));
    EXPECT_EQ(pty.wait(), status);
}

// Answers "y" to the routing question of `failover enable`, which then fails
// because background routing is not available here.
void enable_with_routing(Sandbox& box) {
    enable_answering(box, "y",
                     "managed proxy sessions are not available: this build runs no background proxy sessions "
                     "(automatic failover needs one)",
                     1);
}

TEST_F(FailoverFixture, EnableNeedsAQueueAndAsksBeforeRouting) {
    auto empty = box.run({"failover", "enable"});
    EXPECT_EQ(empty.status.code, 1);
    EXPECT_EQ(empty.err,
              "Error: Invalid input: Failover queue is empty. Add at least one provider before enabling automatic "
              "failover.\n");
    EXPECT_EQ(empty.out, "");
    ASSERT_TRUE(dao::providers::set_current_provider(*db, "claude", "delta").has_value());
    ASSERT_EQ(box.run({"failover", "add", "alpha"}).status.code, 0);

    auto no_terminal = box.run({"failover", "enable"});
    EXPECT_EQ(no_terminal.err,
              "Error: Prompt failed: this command asks \"Automatic failover requires proxy routing for claude. Enable "
              "proxy routing for this app now?\" and needs a terminal to answer it; nothing was "
              "changed\n");

    enable_answering(box, "n", "Cancelled.", 0);
    // Background routing is not available, so the attempt is refused (with
    // no hint at a foreground takeover, which carries no failover) and the
    // current provider is what it was.
    enable_with_routing(box);
    EXPECT_EQ(*dao::providers::get_current_provider(*db, "claude"), "delta");
    EXPECT_FALSE(dao::proxy::get_proxy_flags(*db, "claude").second);
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A text member of the "env" object, empty when missing (a missing member must
// fail the test, not crash it while a proxy child runs).
std::string env_text(const brindle::json::Value& v, const char* key) {
    const brindle::json::Value* env = v.find("env");
    const brindle::json::Value* m = env ? env->find(key) : nullptr;
    return m && m->is_string() ? m->as_string() : std::string();
}

constexpr const char* kOwnSettings =
    R"({"env":{"ANTHROPIC_AUTH_TOKEN":"own-token","ANTHROPIC_BASE_URL":"https://own.example"},"theme":"dark"})";

struct FailoverRouting : FailoverFixture {
    std::filesystem::path settings() const { return box.home() / ".claude" / "settings.json"; }
    void SetUp() override {
        FailoverFixture::SetUp();
        brindle::core::Provider alpha;
        alpha.id = "alpha";
        alpha.name = "Name alpha";
        alpha.settings_config = *brindle::json::parse(
            R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-alpha","ANTHROPIC_BASE_URL":"https://alpha.example","ANTHROPIC_MODEL":"alpha-model"}})");
        alpha.sort_index = 10;
        ASSERT_TRUE(dao::providers::save_provider(*db, "claude", alpha).has_value());
        ASSERT_TRUE(dao::providers::set_current_provider(*db, "claude", "delta").has_value());
        ASSERT_EQ(box.run({"failover", "add", "alpha"}).status.code, 0);
        write_text(settings(), kOwnSettings);
    }
};

TEST_F(FailoverRouting, AFailedRoutingLeavesAnAppThatWasNotTakenOverWithItsOwnFiles) {
    enable_with_routing(box);
    EXPECT_EQ(*brindle::json::parse(read_text(settings())), *brindle::json::parse(kOwnSettings));
    EXPECT_FALSE(*dao::proxy::get_live_backup(*db, "claude"));
    EXPECT_FALSE(*dao::proxy::get_failover_live_snapshot(*db, "claude", "alpha"));
    EXPECT_EQ(*dao::providers::get_current_provider(*db, "claude"), "delta");
    EXPECT_EQ(dao::proxy::get_proxy_flags(*db, "claude"), std::make_pair(false, false));
}

TEST_F(FailoverRouting, EnablingRebuildsTheSnapshotsAndMovesTheTakenOverFilesToTheFirstQueuedProvider) {
    // A proxy that runs as a managed session of its own and has taken Claude over.
    const std::string port = std::to_string(cli_test::free_port());
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN,        "proxy",     "serve",         "--takeover", "claude",
              "--listen-address", "127.0.0.1", "--listen-port", port};
    o.env = {{"HOME", box.home().string()},
             {"BRINDLE_CONFIG_DIR", box.config().string()},
             {"NO_COLOR", "1"},
             {"BRINDLE_PROXY_RUNTIME_KIND", "managed_external"},
             {"BRINDLE_PROXY_SESSION_TOKEN", "session-token"}};
    testing_support::ChildProcess proxy(std::move(o));
    ASSERT_TRUE(proxy.wait_for_stdout("Listening on http://127.0.0.1:" + port, std::chrono::seconds(20)))
        << proxy.stdout_text() << proxy.stderr_text();

    auto r = box.run({"failover", "enable"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("Automatic failover enabled for claude."), std::string::npos) << r.out;

    auto row = dao::proxy::get_failover_live_snapshot(*db, "claude", "alpha");
    ASSERT_TRUE(row && *row);
    auto snapshot = *brindle::json::parse((*row)->config_json);
    EXPECT_EQ(env_text(snapshot, "ANTHROPIC_BASE_URL"), "https://alpha.example");
    EXPECT_EQ(env_text(snapshot, "ANTHROPIC_MODEL"), "alpha-model");
    EXPECT_EQ(snapshot.find("theme") ? snapshot.find("theme")->as_string() : "", "dark");

    // The files carry alpha's model (as the takeover names it), still pointed
    // at the local proxy and without alpha's key; alpha is current and the switch is on.
    const std::string live = read_text(settings());
    auto files = *brindle::json::parse(live);
    EXPECT_EQ(env_text(files, "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"), "alpha-model") << live;
    EXPECT_NE(env_text(files, "ANTHROPIC_BASE_URL").find("127.0.0.1:" + port), std::string::npos) << live;
    EXPECT_EQ(live.find("sk-alpha"), std::string::npos) << live;
    EXPECT_EQ(*dao::providers::get_current_provider(*db, "claude"), "alpha");
    EXPECT_EQ(dao::proxy::get_proxy_flags(*db, "claude"), std::make_pair(true, true));

    // Stopping the proxy gives Claude the provider it was moved to, with the
    // user's own other settings.
    proxy.kill(SIGINT);
    EXPECT_TRUE(proxy.wait(std::chrono::seconds(20)).has_value());
    auto released = *brindle::json::parse(read_text(settings()));
    EXPECT_EQ(env_text(released, "ANTHROPIC_BASE_URL"), "https://alpha.example");
    EXPECT_EQ(env_text(released, "ANTHROPIC_AUTH_TOKEN"), "sk-alpha");
    EXPECT_EQ(released.find("theme") ? released.find("theme")->as_string() : "", "dark");
}

} // namespace
