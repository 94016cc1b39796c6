// Several brindle processes changing providers at once on one HOME: each
// command's "✓" is stored, nothing another command stored is lost, and the
// tools' files agree with the database afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "cli/startup/startup_services.h"
#include "database/dao/catalog.h"
#include "database/dao/failover.h"
#include "database/dao/provider_store.h"
#include "pty_driver.h"
#include "stores.h"
#include "services/provider/edit.h"
#include "testing/ci_skip.h"

namespace {

namespace fs = std::filesystem;
using namespace cli_test::keys;
using switch_test::AppType;

struct Box : switch_test::Stores {
    Box() {
        for (auto d : {".hermes", ".openclaw", ".config/opencode"}) fs::create_directories(home() / d);
        testing_support::write_file(home() / ".hermes" / "config.yaml", "model:\n  default: m0\n");
        testing_support::write_file(home() / ".claude.json", "{}");
    }

    std::unique_ptr<cli_test::PtyProcess> start(std::vector<std::string> args) const {
        std::vector<std::string> argv = {BRINDLE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return switch_test::start_in_terminal(*this, std::move(argv));
    }

    std::set<std::string> ids(const char* app) const {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        std::set<std::string> out;
        if (!db) return out;
        auto all = brindle::database::dao::providers::get_all_providers(**db, app);
        if (all)
            for (const auto& [id, p] : *all) out.insert(id);
        return out;
    }

    void add_server(const std::string& id) const {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        ASSERT_TRUE(db);
        brindle::core::McpServer s;
        s.id = id;
        s.name = id;
        s.server = *brindle::json::parse(R"({"command":"npx","args":["-y","tool"]})");
        ASSERT_TRUE(brindle::database::dao::mcp::save_mcp_server(**db, s));
    }

    std::optional<bool> server_on_claude(const std::string& id) const {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        if (!db) return std::nullopt;
        auto all = brindle::database::dao::mcp::get_all_mcp_servers(**db);
        const brindle::core::McpServer* s = all ? all->find(id) : nullptr;
        if (!s) return std::nullopt;
        return brindle::core::is_enabled(s->apps, AppType::Claude);
    }

    std::string file(const fs::path& rel) const { return testing_support::read_file(home() / rel); }

    // A Claude provider nothing else in a round touches, for the deletes.
    void add_spare(const std::string& id) const {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        ASSERT_TRUE(db);
        brindle::core::Provider p;
        p.id = id;
        p.name = id;
        p.settings_config = *brindle::json::parse(switch_test::claude_settings(id));
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "claude", p));
    }

    std::string name_of(const char* app, const std::string& id) const {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        auto p = brindle::database::dao::providers::get_provider_by_id(**db, id, app);
        return p && *p ? (*p)->name : "";
    }
};

// Answers a form on its way to its last question and leaves it there.
struct Step {
    std::string prompt, keys;
};

std::vector<Step> hermes_add(const std::string& id) {
    return {{"Select provider type:", kEnter},
            {"Provider Name:", id + kEnter},
            {"Website URL (opt.):", kEnter},
            {"Provider Key", std::string(kCtrlU) + id + kEnter},
            {"API Mode", kEnter},
            {"API Endpoint", "https://" + id + ".hermes.example/v1" + kEnter},
            {"API Key:", "sk-" + id + "-0123456789" + kEnter},
            {"Models", std::string(R"([{"id":"m1"}])") + kEnter},
            {"Rate limit delay (seconds)", kEnter},
            {"Configure optional fields", kEnter}};
}

std::vector<Step> openclaw_add(const std::string& id) {
    return {{"Select provider type:", kEnter},
            {"Provider Name:", id + kEnter},
            {"Website URL (opt.):", kEnter},
            {"ID", std::string(kCtrlU) + id + kEnter},
            {"API Protocol:", kEnter},
            {"API Key:", "sk-" + id + "-0123456789" + kEnter},
            {"Base URL:", "https://" + id + ".claw.example/v1" + kEnter},
            {"Send the default User-Agent?", kEnter},
            {"Models JSON:", std::string(R"([{"id":"m4","name":"M4","contextWindow":"128k"}])") + kEnter},
            {"Configure optional fields", kEnter}};
}

std::vector<Step> opencode_add(const std::string& id) {
    return {{"Select provider type:", kEnter},
            {"Provider Name:", id + kEnter},
            {"Website URL (opt.):", kEnter},
            {"Provider / npm", kEnter},
            {"API Key:", "sk-" + id + "-0123456789" + kEnter},
            {"Base URL:", "https://" + id + ".oc.example/v1" + kEnter},
            {"Main Model ID", std::string("m1") + kEnter},
            {"Main Model Name", kEnter},
            {"Context Limit", kEnter},
            {"Output Limit", kEnter},
            {"Configure optional fields", kEnter}};
}

std::vector<Step> claude_add(const std::string& id) {
    return {{"Select provider type:", kEnter},     {"Provider Name:", id + kEnter},
            {"Website URL (opt.):", kEnter},       {"Auth Field:", kEnter},
            {"API Key:", "sk-" + id + kEnter},     {"Base URL:", "https://" + id + ".example" + kEnter},
            {"Configure model names?", kEnter},    {"Hide AI Attribution", kEnter},
            {"Configure optional fields", kEnter}, {"API Format", kEnter}};
}

std::vector<Step> claude_edit(const std::string& url, const std::string& name = {}) {
    return {{"Provider Name:", name.empty() ? std::string(kEnter) : std::string(kCtrlU) + name + kEnter},
            {"Website URL (opt.):", kEnter},
            {"Modify provider configuration", std::string("y") + kEnter},
            {"Auth Field:", kEnter},
            {"API Key:", kEnter},
            {"Base URL:", std::string(kCtrlU) + url + kEnter},
            {"Configure model names?", kEnter},
            {"Hide AI Attribution", kEnter},
            {"Modify optional fields", kEnter},
            {"API Format", kEnter}};
}

bool answer_all(cli_test::PtyProcess& p, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
        if (!p.expect("? " + s.prompt)) return false;
        p.send(s.keys);
    }
    return true;
}

} // namespace

// A command held at its confirmation while another command commits: when it
// goes on, it writes its own change over what is stored then, and what the
// other command stored stays.
TEST(ProviderStore, ACommandHeldAtItsConfirmKeepsWhatAnotherCommandStoredMeanwhile) {
    const struct {
        const char* name;
        std::vector<std::string> held_args;
        std::vector<Step> steps;
        const char* confirm;
        const char* done;
        std::vector<std::string> other;
        // What the held command stored, and what the other one did.
        std::function<void(const Box&)> check;
    } cases[] = {
        {"hermes add beside a duplicate",
         {"--app", "hermes", "provider", "add"},
         hermes_add("herm"),
         "Confirm create this provider?",
         "✓ Successfully added provider 'herm'",
         {"--app", "hermes", "provider", "duplicate", "seed"},
         [](const Box& box) {
             EXPECT_EQ(box.ids("hermes"), (std::set<std::string>{"seed", "seed-copy", "herm"}));
             EXPECT_NE(box.file(".hermes/config.yaml").find("herm.hermes.example"), std::string::npos);
         }},
        {"opencode add beside a duplicate",
         {"--app", "open-code", "provider", "add"},
         opencode_add("ocz"),
         "Confirm create this provider?",
         "✓ Successfully added provider 'ocz'",
         {"provider", "duplicate", "a"},
         [](const Box& box) {
             EXPECT_TRUE(box.ids("claude").contains("a-copy"));
             EXPECT_TRUE(box.ids("opencode").contains("ocz"));
             EXPECT_NE(box.file(".config/opencode/opencode.json").find("ocz.oc.example"), std::string::npos);
         }},
        {"claude add beside a duplicate",
         {"provider", "add"},
         claude_add("zeta"),
         "Confirm create this provider?",
         "✓ Successfully added provider 'zeta'",
         {"provider", "duplicate", "a"},
         [](const Box& box) {
             EXPECT_EQ(box.ids("claude"), (std::set<std::string>{"a", "b", "c", "claude-official", "a-copy", "zeta"}));
         }},
        {"claude add beside a switch",
         {"provider", "add"},
         claude_add("zeta"),
         "Confirm create this provider?",
         "✓ Successfully added provider 'zeta'",
         {"use", "c"},
         [](const Box& box) {
             EXPECT_EQ(box.db_current(AppType::Claude), "c");
             box.expect_consistent(AppType::Claude, "after the add");
             EXPECT_TRUE(box.ids("claude").contains("zeta"));
         }},
        {"claude edit beside a duplicate",
         {"provider", "edit", "b"},
         claude_edit("https://b2.claude.example"),
         "Confirm update this provider?",
         "✓ Successfully updated provider 'b'",
         {"provider", "duplicate", "a"},
         [](const Box& box) {
             EXPECT_EQ(box.ids("claude"), (std::set<std::string>{"a", "b", "c", "claude-official", "a-copy"}));
             auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
             auto b = brindle::database::dao::providers::get_provider_by_id(**db, "b", "claude");
             ASSERT_TRUE(b && *b);
             EXPECT_NE(brindle::json::to_string((*b)->settings_config).find("b2.claude.example"), std::string::npos);
         }},
        {"claude edit beside another program's row",
         {"provider", "edit", "b"},
         claude_edit("https://b2.claude.example"),
         "Confirm update this provider?",
         "✓ Successfully updated provider 'b'",
         {},
         [](const Box& box) {
             EXPECT_EQ(box.ids("claude"), (std::set<std::string>{"a", "b", "c", "claude-official", "bridged"}));
         }},
        {"claude edit beside an MCP switch",
         {"provider", "edit", "b"},
         claude_edit("https://b2.claude.example"),
         "Confirm update this provider?",
         "✓ Successfully updated provider 'b'",
         {"--app", "claude", "mcp", "enable", "s"},
         [](const Box& box) {
             EXPECT_EQ(box.server_on_claude("s"), true);
             EXPECT_NE(box.file(".claude.json").find("\"s\""), std::string::npos);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        box.add_server("s");
        if (c.held_args[1] == "hermes") {
            auto seeded = box.start({"--app", "hermes", "provider", "add"});
            ASSERT_TRUE(answer_all(*seeded, hermes_add("seed"))) << seeded->screen();
            ASSERT_TRUE(seeded->expect("? Confirm create this provider?")) << seeded->screen();
            seeded->send(std::string("y") + kEnter);
            ASSERT_EQ(seeded->wait(), 0) << seeded->screen();
        }
        auto held = box.start(c.held_args);
        ASSERT_TRUE(answer_all(*held, c.steps)) << held->screen();
        ASSERT_TRUE(held->expect(std::string("? ") + c.confirm)) << held->screen();

        if (c.other.empty()) {
            // Another program's rows, written in its own write transaction as
            // the desktop's bridge writes them.
            auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
            ASSERT_TRUE(db);
            auto st = (*db)->transaction([&]() -> brindle::error::Status {
                auto g = (*db)->lock();
                if (!g) return std::unexpected(g.error());
                if (!g->conn().exec("INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES "
                                    "('bridged', 'claude', 'Bridged', '{\"env\":{}}', '{}')"))
                    return std::unexpected(brindle::error::message_error("insert failed"));
                return {};
            });
            ASSERT_TRUE(st) << st.error().to_string();
        } else {
            auto other = box.run(c.other);
            ASSERT_EQ(other.status.code, 0) << other.out << other.err;
            EXPECT_NE(other.out.find("✓"), std::string::npos) << other.out;
        }

        held->send(std::string("y") + kEnter);
        ASSERT_TRUE(held->expect(c.done)) << held->screen();
        EXPECT_EQ(held->wait(), 0) << held->screen();
        c.check(box);
    }
}

// Random commands of several kinds started at once, released together at the
// moment they commit: the store ends as some order of them would leave it.
// BRINDLE_STORE_ROUNDS sets how many rounds (20 for a long run).
TEST(ProviderStore, CommandsStartedAtOnceEndAsOneOrderOfThem) {
    const char* wanted = std::getenv("BRINDLE_STORE_ROUNDS");
    const int rounds = wanted ? std::max(1, std::atoi(wanted)) : 2;
    std::mt19937 rng(20270104);
    int total_moves = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Box box;
        box.add_server("s");
        box.add_spare("d");
        for (const char* id : {"a", "b"}) ASSERT_EQ(box.run({"failover", "add", id}).status.code, 0);
        // A Hermes provider to copy, added as a user would.
        {
            auto seeded = box.start({"--app", "hermes", "provider", "add"});
            ASSERT_TRUE(answer_all(*seeded, hermes_add("hseed"))) << seeded->screen();
            ASSERT_TRUE(seeded->expect("? Confirm create this provider?")) << seeded->screen();
            seeded->send(std::string("y") + kEnter);
            ASSERT_EQ(seeded->wait(), 0) << seeded->screen();
        }

        // The forms are answered up to their confirmation first; every other
        // command starts at the moment they are let go.
        std::vector<std::string> hermes_ids;
        std::vector<std::unique_ptr<cli_test::PtyProcess>> forms;
        const int adds = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < adds; ++i) {
            hermes_ids.push_back("h" + std::to_string(round) + "x" + std::to_string(i));
            forms.push_back(box.start({"--app", "hermes", "provider", "add"}));
            ASSERT_TRUE(answer_all(*forms.back(), hermes_add(hermes_ids.back()))) << forms.back()->screen();
            ASSERT_TRUE(forms.back()->expect("? Confirm create this provider?")) << forms.back()->screen();
        }
        std::vector<std::string> claw_ids;
        for (int i = 0; i < 2; ++i) {
            claw_ids.push_back("c" + std::to_string(round) + "w" + std::to_string(i));
            forms.push_back(box.start({"--app", "open-claw", "provider", "add"}));
            ASSERT_TRUE(answer_all(*forms.back(), openclaw_add(claw_ids.back()))) << forms.back()->screen();
            ASSERT_TRUE(forms.back()->expect("? Confirm create this provider?")) << forms.back()->screen();
        }
        std::vector<std::string> opencode_ids;
        for (int i = 0; i < 1 + static_cast<int>(rng() % 2); ++i) {
            opencode_ids.push_back("o" + std::to_string(round) + "c" + std::to_string(i));
            forms.push_back(box.start({"--app", "open-code", "provider", "add"}));
            ASSERT_TRUE(answer_all(*forms.back(), opencode_add(opencode_ids.back()))) << forms.back()->screen();
            ASSERT_TRUE(forms.back()->expect("? Confirm create this provider?")) << forms.back()->screen();
        }
        // The terminal UI's saves, made through its save service as its
        // editor makes them: a record read before the round (a rename of
        // "c"), and a new provider, each saved with a state opened at that moment.
        brindle::core::Provider tui_edit, tui_add;
        {
            auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
            ASSERT_TRUE(db);
            auto c = brindle::database::dao::providers::get_provider_by_id(**db, "c", "claude");
            ASSERT_TRUE(c && *c);
            tui_edit = **c;
        }
        tui_edit.name = "Cee " + std::to_string(round);
        tui_add.id = "t" + std::to_string(round);
        tui_add.name = tui_add.id;
        tui_add.settings_config = *brindle::json::parse(switch_test::claude_settings(tui_add.id));
        // An edit of "b"'s name, held at its confirmation the same way.
        const std::string renamed = "Bee " + std::to_string(round);
        auto edit = box.start({"provider", "edit", "b"});
        ASSERT_TRUE(answer_all(*edit, claude_edit("https://b.claude.example", renamed))) << edit->screen();
        ASSERT_TRUE(edit->expect("? Confirm update this provider?")) << edit->screen();
        std::vector<std::vector<std::string>> commands;
        std::vector<std::string> used;
        std::set<bool> mcp_values;
        const int others = 6 + static_cast<int>(rng() % 6);
        for (int i = 0; i < others; ++i) {
            switch (rng() % 5) {
                case 0:
                    commands.push_back(
                        rng() % 2 ? std::vector<std::string>{"provider", "duplicate", "a"}
                                  : std::vector<std::string>{"--app", "hermes", "provider", "duplicate", "hseed"});
                    break;
                case 1: {
                    used.push_back(switch_test::kIds[rng() % 3]);
                    commands.push_back({"use", used.back()});
                    break;
                }
                case 2: {
                    const bool on = rng() % 2 == 0;
                    mcp_values.insert(on);
                    commands.push_back({"--app", "claude", "mcp", on ? "enable" : "disable", "s"});
                    break;
                }
                case 3: {
                    const std::vector<std::string> rest[] = {{"settings", "language", rng() % 2 ? "en" : "zh"},
                                                             {"--app", "hermes", "provider", "import-live"},
                                                             {"mcp", "import"}};
                    commands.push_back(rest[rng() % 3]);
                    break;
                }
                default:
                    // The order of the failover queue ("a" and "b" in it).
                    commands.push_back({"failover", "move", rng() % 2 ? "a" : "b", rng() % 2 ? "up" : "down"});
                    break;
            }
        }
        commands.push_back({"provider", "delete", "d"});
        std::vector<std::unique_ptr<testing_support::ChildProcess>> children;
        for (auto& f : forms) f->send(std::string("y") + kEnter);
        edit->send(std::string("y") + kEnter);
        std::string tui_failed;
        std::thread tui([&] {
            const auto keep_local = brindle::services::provider::LiveConflictPolicy::keep_local();
            auto state = brindle::cli::startup::open_state();
            if (!state) {
                tui_failed = state.error().to_string();
                return;
            }
            if (auto r = brindle::services::provider::update_provider(**state, AppType::Claude, tui_edit, keep_local);
                !r)
                tui_failed = "edit: " + r.error().to_string();
            if (auto r = brindle::services::provider::add_provider(**state, AppType::Claude, tui_add, keep_local); !r)
                tui_failed += "add: " + r.error().to_string();
        });
        for (const auto& args : commands) {
            children.push_back(std::make_unique<testing_support::ChildProcess>(box.options(args)));
            // The delete's question is answered without a terminal.
            if (args[1] == "delete") {
                children.back()->write_stdin("y\n");
                children.back()->close_stdin();
            }
        }

        int duplicated = 0, hermes_copies = 0, moved = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            auto st = children[i]->wait(std::chrono::seconds(60));
            ASSERT_TRUE(st) << "a command did not end: " << commands[i][0];
            const std::string out = children[i]->stdout_text();
            EXPECT_EQ(st->code, 0) << commands[i].back() << "\n" << out << children[i]->stderr_text();
            if (commands[i][1] == "move" && out.find("Failover queue order updated.") != std::string::npos) ++moved;
            if (out.find("✓") != std::string::npos) {
                if (commands[i][1] == "duplicate") ++duplicated;
                if (commands[i].back() == "hseed") ++hermes_copies;
            }
        }
        tui.join();
        EXPECT_EQ(tui_failed, "");
        std::vector<std::string> added = hermes_ids;
        added.insert(added.end(), claw_ids.begin(), claw_ids.end());
        added.insert(added.end(), opencode_ids.begin(), opencode_ids.end());
        for (std::size_t i = 0; i < forms.size(); ++i) {
            EXPECT_TRUE(forms[i]->expect("✓ Successfully added provider '" + added[i] + "'")) << forms[i]->screen();
            EXPECT_EQ(forms[i]->wait(), 0);
        }

        EXPECT_TRUE(edit->expect("✓ Successfully updated provider 'b'")) << edit->screen();
        EXPECT_EQ(edit->wait(), 0);

        // Every "✓" is stored, and nothing else was lost.
        const auto claude = box.ids("claude");
        EXPECT_FALSE(claude.contains("d")) << "the delete said done";
        EXPECT_EQ(box.name_of("claude", "b"), renamed);
        EXPECT_EQ(box.name_of("claude", "c"), tui_edit.name);
        EXPECT_TRUE(claude.contains(tui_add.id));
        for (const auto& id : switch_test::kIds) EXPECT_TRUE(claude.contains(id)) << id;
        EXPECT_TRUE(claude.contains("claude-official"));
        EXPECT_EQ(claude.size(), 5u + duplicated);
        const auto opencode = box.ids("opencode");
        const std::string opencode_file = box.file(".config/opencode/opencode.json");
        for (const auto& id : opencode_ids) {
            EXPECT_TRUE(opencode.contains(id)) << id;
            EXPECT_NE(opencode_file.find(id + ".oc.example"), std::string::npos) << id << "\n" << opencode_file;
        }
        // The moves leave the queue as some order of its two providers.
        {
            auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
            auto queue = brindle::database::dao::failover::get_failover_queue(**db, "claude");
            ASSERT_TRUE(queue);
            std::set<std::string> members;
            std::set<std::uint64_t> places;
            std::size_t placed = 0;
            for (const auto& item : *queue) {
                members.insert(item.provider_id);
                if (item.sort_index) {
                    ++placed;
                    places.insert(*item.sort_index);
                }
            }
            EXPECT_EQ(members, (std::set<std::string>{"a", "b"}));
            EXPECT_EQ(places.size(), placed) << "two providers share a place in the order";
            if (moved > 0) {
                EXPECT_EQ(placed, 2u);
            }
            total_moves += moved;
        }
        const auto hermes = box.ids("hermes");
        EXPECT_EQ(hermes.size(), 1u + hermes_ids.size() + hermes_copies);
        const std::string yaml = box.file(".hermes/config.yaml");
        for (const auto& id : hermes_ids) {
            EXPECT_TRUE(hermes.contains(id)) << id;
            EXPECT_NE(yaml.find(id + ".hermes.example"), std::string::npos) << id << "\n" << yaml;
        }
        const auto claws = box.ids("openclaw");
        const std::string claw_file = box.file(".openclaw/openclaw.json");
        for (const auto& id : claw_ids) {
            EXPECT_TRUE(claws.contains(id)) << id;
            EXPECT_NE(claw_file.find(id + ".claw.example"), std::string::npos) << id << "\n" << claw_file;
        }
        // The last switch to commit is current, and every store says so.
        const std::string current = box.db_current(AppType::Claude);
        if (used.empty()) {
            EXPECT_EQ(current, "a");
        } else {
            EXPECT_NE(std::find(used.begin(), used.end(), current), used.end()) << current;
        }
        box.expect_consistent(AppType::Claude, "after the round");
        // The MCP server holds the value one of the commands gave it, in the
        // database and in Claude's file alike.
        auto on = box.server_on_claude("s");
        ASSERT_TRUE(on);
        if (!mcp_values.empty()) {
            EXPECT_TRUE(mcp_values.contains(*on));
        }
        EXPECT_EQ(box.file(".claude.json").find("\"s\"") != std::string::npos, *on) << box.file(".claude.json");
        if (::testing::Test::HasFailure()) return;
    }
    ::testing::Test::RecordProperty("failover_moves_done", total_moves);
}

// The proxy's own writes beside console commands: a token it syncs into the
// provider it read before an edit lands on the row as stored now (the edit's
// address stays), and a failover switch begun before a `use` stands back
// from it, so the database, the device setting and Claude's file agree.
TEST(ProviderStore, TheProxysWritesBesideConsoleCommandsLoseNeither) {
    Box box;
    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    ASSERT_TRUE(db);
    // What the proxy read as its request began.
    const std::string started_on = box.db_current(AppType::Claude);
    ASSERT_EQ(started_on, "a");

    auto edit = box.start({"provider", "edit", "b"});
    ASSERT_TRUE(answer_all(*edit, claude_edit("https://b2.claude.example"))) << edit->screen();
    ASSERT_TRUE(edit->expect("? Confirm update this provider?")) << edit->screen();
    edit->send(std::string("y") + kEnter);
    ASSERT_TRUE(edit->expect("✓ Successfully updated provider 'b'")) << edit->screen();
    ASSERT_EQ(edit->wait(), 0);
    auto use = box.run({"use", "c"});
    ASSERT_EQ(use.status.code, 0) << use.out << use.err;

    namespace store = brindle::database::dao::provider_store;
    auto synced = store::change_settings(**db, AppType::Claude, "b", [](brindle::json::Value& settings) {
        settings.as_object()["env"].as_object().insert_or_assign("ANTHROPIC_API_KEY",
                                                                 brindle::json::Value("sk-synced"));
        return true;
    });
    ASSERT_TRUE(synced && *synced);
    auto switched = store::set_current_if(**db, AppType::Claude, started_on, "b");
    ASSERT_TRUE(switched);
    EXPECT_FALSE(*switched) << "the failover switched over the user's `use`";

    auto b = brindle::database::dao::providers::get_provider_by_id(**db, "b", "claude");
    ASSERT_TRUE(b && *b);
    const std::string settings = brindle::json::to_string((*b)->settings_config);
    EXPECT_NE(settings.find("b2.claude.example"), std::string::npos) << settings;
    EXPECT_NE(settings.find("sk-synced"), std::string::npos) << settings;
    auto now = brindle::database::dao::providers::get_current_provider(**db, "claude");
    ASSERT_TRUE(now) << now.error().to_string();
    EXPECT_EQ(now->value_or(""), "c");
    EXPECT_EQ(box.device_current(AppType::Claude), "c");
    EXPECT_NE(box.file(".claude/settings.json").find("sk-claude-c"), std::string::npos)
        << box.file(".claude/settings.json");
}
