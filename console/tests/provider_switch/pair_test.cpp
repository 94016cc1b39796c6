// `brindle provider switch` killed (SIGKILL injected by strace) at each write,
// rename and unlink in turn, for every tool: right after the kill, before any
// later brindle could repair anything, the tool's files as the tool itself
// would read them pair every key only with its own provider's address (or
// hold no key), and every file still reads. The same over a random series of
// kills when BRINDLE_SWITCH_KILLS names a count (the benchmark runs 1,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "gemini_config/gemini_config.h"
#include "hermes_config/hermes_config.h"
#include "json5/document.h"
#include "toml_edit/document.h"
#include "services/provider/live_holder.h"
#include "stores.h"
#include "testing/ci_skip.h"

namespace {

using switch_test::AppType;
namespace fs = std::filesystem;

// Only the exit status counts: the shell returns non-zero when the program is not found, and its
// output is thrown away.
bool have_strace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

const AppType kApps[] = {AppType::Claude,   AppType::Codex,  AppType::Gemini,
                         AppType::OpenCode, AppType::Hermes, AppType::OpenClaw};
// The trace filter matches exact call names, so rename and renameat2, or unlink and unlinkat, need
// entries of their own. A call that a tool's switch does not make costs one run: the switch
// completes at count 1 and adds no kill.
const char* const kSyscalls[] = {"rename", "renameat2", "unlink", "unlinkat", "write", "fsync"};

// The tool's name on brindle's command line.
std::string cli_name(AppType app) {
    // Two tools are spelled with a hyphen on the command line but not in the database, so app_id
    // serves for the rows and this name for --app.
    return app == AppType::OpenCode   ? "open-code"
           : app == AppType::OpenClaw ? "open-claw"
                                      : std::string(brindle::core::app_id(app));
}

// True for the tools whose switch adds an entry beside the others. Their files are reset between
// runs, and the check that one current provider is named everywhere is left out for them.
bool additive(AppType app) {
    return app == AppType::OpenCode || app == AppType::Hermes || app == AppType::OpenClaw;
}

// The sandboxes' keys end in "-<id>" and their addresses start "https://<id>.".
std::string key_owner(const std::string& key) {
    // The last dash counts because keys may hold several: "sk-claude-a" gives "a". A key without a
    // dash is returned whole and so stands as its own owner.
    auto dash = key.rfind('-');
    return dash == std::string::npos ? key : key.substr(dash + 1);
}
std::string address_owner(const std::string& url) {
    auto start = url.find("://");
    if (start == std::string::npos) return "?" + url;
    start += 3;
    return url.substr(start, url.find('.', start) - start);
}

std::string opencode_settings(const std::string& id) {
    return R"({"npm":"@ai-sdk/openai-compatible","name":"Provider )" + id + R"(","options":{"baseURL":"https://)" + id +
           R"(.opencode.example/v1","apiKey":"ok-)" + id + R"("},"models":{"m-)" + id + R"(":{"name":"m"}}})";
}
std::string hermes_settings(const std::string& id) {
    return R"({"name":")" + id + R"(","base_url":"https://)" + id + R"(.hermes.example/v1","api_key":"hk-)" + id +
           R"(","models":[{"id":"m-)" + id + R"("}]})";
}
std::string openclaw_settings(const std::string& id) {
    return R"({"baseUrl":"https://)" + id + R"(.openclaw.example/v1","apiKey":"ck-)" + id +
           R"(","api":"openai-completions","models":[{"id":"m-)" + id + R"(","name":"m"}]})";
}

// What one look at a tool's files found. The two counts stay apart because they are different
// failures: a mixed pair sends a key to the wrong server, a torn file cannot be read. The detail
// text gathers one line for each finding, for the failure message.
struct Findings {
    int mixed = 0;
    int torn = 0;
    std::string detail;
    void add_mixed(const std::string& what) {
        ++mixed;
        detail += "mixed: " + what + "\n";
    }
    void add_torn(const std::string& what) {
        ++torn;
        detail += "unreadable: " + what + "\n";
    }
};

// Every sandbox tool, the switch-mode ones from switch_test::Stores and the
// three that hold several providers side by side (their files start with "a").
struct Box : switch_test::Stores {
    // Adds every id for the three side-by-side tools to the database that the base class has set
    // up, then writes their files. The settings go through the same functions that build the
    // starting files, so a row and its file entry agree.
    Box() {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        EXPECT_TRUE(db);
        for (AppType app : {AppType::OpenCode, AppType::Hermes, AppType::OpenClaw}) {
            for (const auto& id : switch_test::kIds) {
                brindle::core::Provider p;
                p.id = id;
                p.name = "Provider " + id;
                const std::string s = app == AppType::OpenCode ? opencode_settings(id)
                                      : app == AppType::Hermes ? hermes_settings(id)
                                                               : openclaw_settings(id);
                // The parse result is dereferenced unchecked because the text comes from the fixed
                // builders above.
                p.settings_config = *brindle::json::parse(s);
                EXPECT_TRUE(brindle::database::dao::providers::save_provider(**db, brindle::core::app_id(app), p));
            }
        }
        reset_additive_files();
    }

    // Puts the three files back to holding "a" alone, so that a switch to "b" or "c" has an entry
    // to add and therefore something to write. Without this a later run could find its target
    // already there. The method is const because it changes files on disk and no member.
    void reset_additive_files() const {
        testing_support::write_file(
            home() / ".config" / "opencode" / "opencode.json",
            "{\"$schema\":\"https://opencode.ai/config.json\",\"provider\":{\"a\":" + opencode_settings("a") + "}}");
        // The model section and the provider list both name "a" with the same address, so the file
        // starts without a mixed pair under either reading.
        testing_support::write_file(home() / ".hermes" / "config.yaml",
                                    "model:\n  default: m-a\n  provider: a\n  base_url: https://a.hermes.example/v1\n"
                                    "custom_providers:\n- name: a\n  base_url: https://a.hermes.example/v1\n"
                                    "  api_key: hk-a\n  models:\n  - id: m-a\n");
        // Comments, bare names, single quotes and trailing commas are JSON5, which is why check
        // reads this file with the json5 parser.
        testing_support::write_file(home() / ".openclaw" / "openclaw.json",
                                    "{\n  // the user's own\n  models: { mode: 'merge', providers: { a: " +
                                        openclaw_settings("a") + " } },\n}\n");
    }

    // The pairs each tool would use now, read as the tool reads its files.
    Findings check(AppType app) const {
        // Starts from empty findings on each call and only reads, so it can be run right after a
        // kill without changing what the next command will find.
        Findings f;
        auto pair = [&](const std::string& where, const std::optional<std::string>& key,
                        const std::optional<std::string>& address) {
            if (!key) return;
            if (!address) f.add_mixed(where + ": key " + *key + " with no address (the tool's default server)");
            else if (key_owner(*key) != address_owner(*address))
                f.add_mixed(where + ": key " + *key + " with address " + *address);
        };
        // Keeps an absent file apart from an unreadable one. Claude and Codex accept absence,
        // while the tools whose files the sandbox always writes report it as torn.
        auto text = [&](const fs::path& p) -> std::optional<std::string> {
            std::error_code ec;
            if (!fs::exists(p, ec)) return std::nullopt;
            return testing_support::read_file(p);
        };
        // Accepts a null pointer or a value that is no object and answers with nothing, so callers
        // can pass on the result of a find without checking it first.
        auto member = [](const brindle::json::Value* v, const char* k) -> std::optional<std::string> {
            const brindle::json::Value* m = v && v->is_object() ? v->find(k) : nullptr;
            return m && m->is_string() ? std::optional<std::string>(m->as_string()) : std::nullopt;
        };
        switch (app) {
            case AppType::Claude: {
                auto t = text(home() / ".claude" / "settings.json");
                if (!t) break;
                auto doc = brindle::json::parse(*t);
                if (!doc) {
                    f.add_torn("settings.json");
                    break;
                }
                const brindle::json::Value* vars = doc->find("env");
                auto key = member(vars, "ANTHROPIC_AUTH_TOKEN");
                // The auth token is taken first and the API key only when there is none, so one
                // key is compared with the address.
                if (!key) key = member(vars, "ANTHROPIC_API_KEY");
                pair("settings.json", key, member(vars, "ANTHROPIC_BASE_URL"));
                break;
            }
            case AppType::Codex: {
                auto auth = text(home() / ".codex" / "auth.json");
                // The key and the address live in two files here, so a kill between the two writes
                // is the case to catch. Both files are parsed before they are compared: if either
                // is torn, no pair can be judged and the case ends.
                if (auth && !brindle::json::parse(*auth)) f.add_torn("auth.json");
                auto toml = text(home() / ".codex" / "config.toml");
                if (toml && !brindle::toml_edit::validate(*toml)) f.add_torn("config.toml");
                if (f.torn) break;
                // Brindle's own reader is used because the address has to be worked out from
                // config.toml. It is given the tool and no path, so it must find the sandbox's
                // files by itself.
                auto id = brindle::services::provider::identity_of_live_files(AppType::Codex);
                if (!id) {
                    f.add_torn(id.error().to_string());
                    break;
                }
                auto get = [&](const char* k) -> std::optional<std::string> {
                    auto it = id->find(k);
                    return it == id->end() ? std::nullopt : std::optional<std::string>(it->second);
                };
                pair("auth.json + config.toml", get("key"), get("base_url"));
                break;
            }
            case AppType::Gemini: {
                auto vars = brindle::gemini_config::read_gemini_env();
                if (!vars) {
                    f.add_torn(".env: " + vars.error().to_string());
                    break;
                }
                auto get = [&](const char* k) -> std::optional<std::string> {
                    auto it = vars->find(k);
                    return it == vars->end() ? std::nullopt : std::optional<std::string>(it->second);
                };
                pair(".env", get("GEMINI_API_KEY"), get("GOOGLE_GEMINI_BASE_URL"));
                // This file takes no part in the pair and only has to parse.
                if (auto s = text(home() / ".gemini" / "settings.json"); s && !brindle::json::parse(*s))
                    f.add_torn("settings.json");
                break;
            }
            case AppType::OpenCode: {
                auto t = text(home() / ".config" / "opencode" / "opencode.json");
                auto doc = brindle::json::parse(t.value_or(""));
                if (!t || !doc) {
                    f.add_torn("opencode.json");
                    break;
                }
                // Every entry is checked, not just the one being added, since a damaged neighbour
                // would be as wrong. A file without a provider object yields no pairs and no
                // finding.
                if (const brindle::json::Value* ps = doc->find("provider"); ps && ps->is_object())
                    for (const auto& [id, p] : ps->as_object()) {
                        const brindle::json::Value* o = p.is_object() ? p.find("options") : nullptr;
                        pair("opencode.json provider " + id, member(o, "apiKey"), member(o, "baseURL"));
                    }
                break;
            }
            case AppType::Hermes: {
                auto providers = brindle::hermes_config::read_custom_providers();
                auto model = brindle::hermes_config::read_model_section();
                if (!providers || !model) {
                    f.add_torn("config.yaml");
                    break;
                }
                for (const auto& [id, p] : *providers)
                    pair("config.yaml provider " + id, member(&p, "api_key"), member(&p, "base_url"));
                // What Hermes runs with: the model section's provider, whose key
                // goes to the section's own address when it names one.
                if (*model && (*model)->provider)
                    if (const brindle::json::Value* p = providers->find(*(*model)->provider)) {
                        // Sound entries are not enough: if the section names "b" but still carries
                        // the address of "a", hk-b would go to a.hermes.example although both list
                        // entries are right. The entry's own address is used only when the section
                        // has none.
                        auto address = (*model)->base_url ? (*model)->base_url : member(p, "base_url");
                        pair("config.yaml model section", member(p, "api_key"), address);
                    }
                break;
            }
            case AppType::OpenClaw: {
                auto t = text(home() / ".openclaw" / "openclaw.json");
                auto doc = brindle::json5::parse(t.value_or(""));
                if (!t || !doc) {
                    f.add_torn("openclaw.json");
                    break;
                }
                const brindle::json::Value* models = doc->find("models");
                // Each level is tested before the next is looked up, so a file without models or
                // providers gives no pairs.
                const brindle::json::Value* ps = models && models->is_object() ? models->find("providers") : nullptr;
                if (ps && ps->is_object())
                    for (const auto& [id, p] : ps->as_object())
                        pair("openclaw.json provider " + id, member(&p, "apiKey"), member(&p, "baseUrl"));
                break;
            }
        }
        return f;
    }

    // The next provider to switch to: for the tools that hold one provider the
    // one after the current, for the others one their file does not hold yet.
    std::string next_target(AppType app, std::mt19937* rng) const {
        // With no generator the answer is fixed at "b", which the systematic test relies on after
        // resetting the files. With one, an odd draw gives "c" and an even draw "b".
        if (additive(app)) return rng && (*rng)() % 2 ? "c" : "b";
        // The current provider is read from the database each time because a killed switch may
        // have ended before or after moving it. Leaving it out of the choice means the switch
        // always has a change to make.
        const std::string current = db_current(app);
        std::vector<std::string> others;
        for (const auto& id : switch_test::kIds)
            if (id != current) others.push_back(id);
        return rng ? others[(*rng)() % others.size()] : others.front();
    }

    testing_support::ProcessResult killed_switch(AppType app, const std::string& target, const char* syscall,
                                                 int when) const {
        // Here -f follows child processes too, and -o keeps the trace out of the captured error
        // text. The injection fires on the call numbered by when, so a switch that makes fewer
        // such calls is not disturbed and ends with its own status.
        return run_argv({"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + syscall, "-e",
                         std::string("inject=") + syscall + ":signal=SIGKILL:when=" + std::to_string(when), BRINDLE_BIN,
                         "--app", cli_name(app), "provider", "switch", target});
    }
};

} // namespace

// Every write, rename and unlink of a switch in turn, for each tool, until the
// switch runs through without reaching the chosen call.
TEST(SwitchKilled, AfterAKillAtEachWriteAndRenameEveryKeyStaysWithItsOwnAddress) {
    if (!have_strace()) SKIP_UNLESS_CI() << "strace is not installed";
    // One sandbox serves all tools and kill points, so each run starts from what the last kill and
    // the listing after it left behind.
    Box box;
    int kills = 0, checked = 0;
    for (AppType app : kApps) {
        const std::string app_name = cli_name(app);
        int app_kills = 0;
        for (const char* syscall : kSyscalls) {
            bool finished = false;
            // The count climbs until a run gets through: if a switch made 7 writes, counts 1 to 7
            // would kill it and count 8 would let it finish. The limit of 120 stops an endless
            // climb, and the check after the loop fails if it is reached.
            for (int when = 1; when <= 120 && !finished; ++when) {
                if (additive(app)) box.reset_additive_files();
                const std::string target = box.next_target(app, nullptr);
                const std::string context =
                    app_name + " switch to " + target + ", SIGKILL at " + syscall + " #" + std::to_string(when);
                auto run = box.killed_switch(app, target, syscall, when);
                finished = run.status.code == 0;
                if (!finished) ++app_kills;
                // Before anything repairs it: as the tool finds its files now.
                Findings f = box.check(app);
                ++checked;
                EXPECT_EQ(f.mixed + f.torn, 0) << context << "\n" << f.detail << run.err;
                // This must come after the check, because any brindle command may repair the files
                // and hide what the kill left. The listing itself has to succeed on that state.
                auto next = box.run({"--app", app_name, "provider", "list"});
                ASSERT_EQ(next.status.code, 0) << context << "\n" << next.err;
                if (!additive(app)) box.expect_consistent(app, context);
                // Stops at the first failure, so later runs do not build on a bad state. It is
                // also why the summary lines can print zeros as fixed text.
                if (::testing::Test::HasFailure()) return;
            }
            EXPECT_TRUE(finished) << app_name << " " << syscall;
        }
        std::cout << app_name << ": " << app_kills << " kills, no key beside another provider's address\n";
        // Every tool's switch writes something (else the table proves nothing).
        EXPECT_GE(app_kills, 2) << app_name;
        kills += app_kills;
    }
    std::cout << "kills " << kills << ", files checked after " << checked << " runs, mixed pairs 0, torn files 0\n";
    box.expect_user_settings_kept();
}

// A random series of kills: tool, target, system call and its count drawn at
// random (switches that run through before the chosen call are not counted),
// then a listing or another switch; the pairs are checked after each kill and
// after the next command. Figures go to standard output.
TEST(SwitchKilled, RandomSeriesOfKillsNeverPairsAKeyWithAnotherAddress) {
    const char* count_text = std::getenv("BRINDLE_SWITCH_KILLS");
    if (!count_text) GTEST_SKIP() << "BRINDLE_SWITCH_KILLS names the number of kills (make bench)";
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    const int wanted = std::atoi(count_text);
    Box box;
    // The seed is fixed and the draws use plain remainders, so the same draws come up in each run.
    // An added or removed draw shifts all those after it, including the ones made in next_target.
    std::mt19937 rng(20261228);
    struct Point {
        const char* syscall;
        int most;
    };
    // The second number is the highest count drawn, so unlink is hit at 1, 2 or 3. Counts beyond
    // what a switch makes let it finish.
    const Point points[] = {{"rename", 6}, {"unlink", 3}, {"write", 24}, {"fsync", 8}, {"pwrite64", 40}};
    int switches = 0, kills = 0, mixed = 0, torn = 0;
    // Completed switches add no kill, so the number of attempts is capped at six times the wanted
    // kills: 1,000 kills allow 6,000 switches. If the cap comes first, the last check fails.
    while (kills < wanted && switches < wanted * 6) {
        ++switches;
        const AppType app = kApps[rng() % std::size(kApps)];
        const std::string app_name = cli_name(app);
        // Resetting only about one time in four lets the other runs start from files that earlier
        // kills and switches have shaped.
        if (additive(app) && rng() % 4 == 0) box.reset_additive_files();
        const std::string target = box.next_target(app, &rng);
        const Point& point = points[rng() % std::size(points)];
        const int when = 1 + static_cast<int>(rng() % point.most);
        const std::string context = "switch " + std::to_string(switches) + ": " + app_name + " to " + target +
                                    ", SIGKILL at " + point.syscall + " #" + std::to_string(when);
        auto run = box.killed_switch(app, target, point.syscall, when);
        if (run.status.code != 0) ++kills;
        Findings f = box.check(app);
        if (rng() % 2 == 0) {
            auto next = box.run({"--app", app_name, "provider", "list"});
            EXPECT_EQ(next.status.code, 0) << context << "\n" << next.err;
        } else {
            auto next = box.run({"--app", app_name, "provider", "switch", box.next_target(app, &rng)});
            EXPECT_EQ(next.status.code, 0) << context << "\n" << next.out << next.err;
        }
        // The second look catches a pair that the next command itself mixed up while recovering. A
        // failure does not end the series, so the totals cover every switch.
        Findings after = box.check(app);
        mixed += f.mixed + after.mixed;
        torn += f.torn + after.torn;
        EXPECT_EQ(f.mixed + f.torn + after.mixed + after.torn, 0) << context << "\n" << f.detail << after.detail;
    }
    std::cout << "provider switches killed at random: " << kills << " kills in " << switches
              << " switches (six tools), mixed pairs " << mixed << ", torn files " << torn << "\n";
    EXPECT_EQ(kills, wanted);
}
