// The real brindle in tmux: screens against golden captures, resizing,
// colours, and the terminal given back on every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "../common/free_port.h"
#include "../common/tmux_driver.h"
#include "golden.h"
#include "home_driver.h"
#include "screen_text.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

using brindle::cli::tui::testing::hides;
using tmux_test::expect_golden;
using tmux_test::quote;
using tmux_test::sh;

const char* kInsert =
    "INSERT INTO \"providers\" (\"id\", \"app_type\", \"name\", \"settings_config\", \"website_url\", "
    "\"category\", \"created_at\", \"sort_index\", \"notes\", \"icon\", \"icon_color\", \"meta\", "
    "\"is_current\", \"in_failover_queue\", \"cost_multiplier\", \"limit_daily_usd\", "
    "\"limit_monthly_usd\", \"provider_type\") VALUES ";

struct ProviderSeed {
    std::string id, name, key, url;
    bool current = false;
};

// One brindle in one tmux server of its own, in a temporary HOME whose
// brindle.db was filled by `brindle config import`.
class TuiSession : public tmux_test::HomeDriver {
public:
    explicit TuiSession(const std::vector<ProviderSeed>& providers, bool chinese = false)
        : HomeDriver("brindle-tui-test") {
        // The tools the local check looks for: only a Claude that answers its
        // version, so every machine shows the same check.
        std::filesystem::create_directories(bin());
        {
            std::ofstream tool(bin() / "claude");
            tool << "#!/bin/sh\necho '2.0.14 (Claude Code)'\n";
        }
        std::filesystem::permissions(bin() / "claude", std::filesystem::perms::owner_all);
        setup({"settings", "visible-apps", "set", "claude", "codex", "gemini"});
        if (chinese) setup({"settings", "language", "zh"});
        std::ostringstream f;
        int sort = 1;
        for (const auto& p : providers) {
            const std::string settings =
                "{\"env\":{\"ANTHROPIC_AUTH_TOKEN\":\"" + p.key + "\",\"ANTHROPIC_BASE_URL\":\"" + p.url + "\"}}";
            f << kInsert << "('" << p.id << "', 'claude', '" << p.name << "', '" << settings << "', NULL, 'custom', 1, "
              << sort++ << ", NULL, NULL, NULL, '{}', " << (p.current ? 1 : 0) << ", 0, '1.0', NULL, NULL, NULL);\n";
        }
        seed_database(f.str());
    }

    std::filesystem::path bin() const { return work() / "bin"; }

    // Starts brindle; after it ends the pane shows its exit status and `stty -a`.
    void start(int w, int h, const std::string& env = "TERM=xterm-256color NO_COLOR=1", bool wait_loaded = true) {
        const std::string inner =
            "env -u COLORTERM -u BRINDLE_COLOR_MODE -u TERM_PROGRAM -u SSH_TTY HOME=" + quote(home().string()) +
            " BRINDLE_CONFIG_DIR=" + quote(config().string()) + " PATH=" + quote(bin().string()) + " " + env + " " +
            BRINDLE_BIN + "; echo EXITED rc=$?; stty -a; sleep 600";
        open_pane(inner, w, h);
        wait_for("brindle");
        if (!wait_loaded) return;
        // Wait until data is on screen (the loading notice gone) and the
        // local check has answered.
        wait_gone("Loading brindle data");
        wait_gone("正在加载 brindle 数据");
        wait_data_shown();
        answer_question_shown();
        // The local-environment box shows from 24 rows (a run that aborts on
        // purpose ends before the check answers).
        if (h >= 24 && env.find("BRINDLE_TUI_TEST_ABORT") == std::string::npos) wait_for("2.0.14");
    }
    std::string pid() const {
        auto p = sh(tmux() + " list-panes -t t -F '#{pane_pid}'");
        // The pane runs sh; brindle is its child.
        auto child = sh("pgrep -P " + p.substr(0, p.find('\n')) + " brindle");
        return child.substr(0, child.find('\n'));
    }
    bool alternate_on() const { return sh(tmux() + " display -p -t t '#{alternate_on}'").starts_with("1"); }
};

std::vector<ProviderSeed> seeds() {
    return {{"packy", "PackyCode", "sk-packy-1234567890abcdef", "https://api.packycode.com", true},
            {"short", "Short Key", "sk-1234", "https://short.example"},
            {"relay", "Relay Two", "sk-relay-abcdefghijklmnop", "https://relay.example/v1"}};
}

using test_common::free_port;

// One HTTP/1.1 POST to 127.0.0.1:port; the whole answer as received.
std::string post(int port, const std::string& path, const std::string& body) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return {};
    }
    const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            "x-api-key: sk-client\r\nanthropic-version: 2023-06-01\r\nConnection: close\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!write(fd, req.data(), req.size());
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

void expect_restored(const TuiSession& s, const std::string& rc) {
    ASSERT_TRUE(s.wait_for("EXITED rc=" + rc));
    s.wait_for("icanon");
    const auto screen = s.capture();
    EXPECT_FALSE(s.alternate_on());
    EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" echo "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-echo "), std::string::npos) << screen;
}

} // namespace

class Screens : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Screens, PagesOverlaysAndFilterMatchTheGoldens) {
    const auto [w, h] = GetParam();
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    TuiSession s(seeds());
    // The first frame, drawn while the data still load.
    const auto hold = s.home() / "hold-load";
    std::ofstream(hold) << "";
    s.start(w, h, "TERM=xterm-256color NO_COLOR=1 BRINDLE_TUI_TEST_HOLD_LOAD=" + quote(hold.string()), false);
    s.wait_for("Loading brindle data");
    // The loading box's spinner turns every tick: its frame is masked, and
    // the screen is taken once two masked captures agree.
    auto spinner_masked = [&s] {
        std::string screen = s.capture();
        for (const char* frame : {"| Working", "/ Working", "- Working", "\\ Working"})
            for (auto at = screen.find(frame); at != std::string::npos; at = screen.find(frame)) screen[at] = '*';
        return screen;
    };
    std::string loading = spinner_masked();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const std::string now = spinner_masked();
        if (now == loading) break;
        loading = now;
    }
    expect_golden("loading_" + size, loading);
    std::filesystem::remove(hold);
    s.wait_for("PackyCode");
    s.wait_gone("Loading brindle data");
    if (h >= 24) s.wait_for("2.0.14");
    expect_golden("home_" + size, s.settled());
    s.keys("Down Enter");
    s.wait_for("API URL");
    expect_golden("providers_" + size, s.settled());
    s.keys("Down Down Enter");
    s.wait_for("Provider Detail");
    const std::string detail = s.settled();
    EXPECT_NE(detail.find("***"), std::string::npos); // a short key is never shown whole
    EXPECT_EQ(detail.find("sk-1234"), std::string::npos);
    expect_golden("detail_" + size, detail);
    s.keys("Escape");
    s.settled();
    s.keys("/ r e l");
    s.wait_for("Filter");
    expect_golden("filter_" + size, s.settled());
    s.keys("Enter ?");
    s.wait_for("toggle help");
    expect_golden("help_" + size, s.settled());
    for (int i = 0; i < 3; ++i) {
        s.keys("Escape");
        s.settled();
    }
    s.wait_for("Exit brindle?");
    expect_golden("exit_confirm_" + size, s.settled());
    s.keys("Enter");
    expect_restored(s, "0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screens, ::testing::Values(std::pair{80, 24}, std::pair{120, 40}),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param.first) + "x" +
                                    std::to_string(param_info.param.second);
                         });

TEST(Screens, ChineseTextAndEmojiNamesLineUp) {
    TuiSession s({{"cn", "中文供应商", "sk-cn-0123456789", "https://cn.example", true},
                  {"emoji", "Rocket 🚀 Relay", "sk-e", "https://emoji.example"}},
                 true);
    s.start(100, 30);
    expect_golden("home_zh_100x30", s.settled());
    s.keys("Down Enter");
    // The URL column keeps its English header in Chinese too.
    s.wait_for("API URL");
    expect_golden("providers_zh_100x30", s.settled());
    s.keys("q q q");
    s.wait_for("确定退出 brindle？");
    s.keys("y");
    expect_restored(s, "0");
}

TEST(Screens, ResizingRedrawsForEachSizeAndTinySizesClip) {
    TuiSession s(seeds());
    s.start(80, 24);
    const std::string first = s.settled();
    for (auto [w, h] : {std::pair{40, 12}, std::pair{200, 60}, std::pair{10, 4}, std::pair{80, 24}}) {
        s.resize(w, h);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        if (w == 80) {
            EXPECT_EQ(s.settled(), first);
            continue;
        }
        expect_golden("resize_" + size, s.settled());
    }
    s.keys("C-c");
    expect_restored(s, "0");
}

TEST(Colours, AccentFollowsTheColourMode) {
    struct Case {
        std::string env;
        std::string want;
        std::string absent;
    } cases[] = {
        {"TERM=xterm-256color COLORTERM=truecolor", "38;2;139;233;253", ""},
        {"TERM=xterm-256color BRINDLE_COLOR_MODE=256", "38;5;117", "38;2;"},
        {"TERM=xterm-256color NO_COLOR=1", "", "38;"},
    };
    for (const auto& c : cases) {
        TuiSession s(seeds());
        s.start(80, 24, c.env);
        const std::string screen = s.settled(), colours = s.capture(true);
        (void)screen;
        if (!c.want.empty()) {
            EXPECT_NE(colours.find(c.want), std::string::npos) << c.env << "\n" << colours;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(colours.find(c.absent), std::string::npos) << c.env << "\n" << colours;
        }
        // Home's hint line is italic in every mode (no colour keeps it too).
        const auto hint = colours.find("Use the left menu");
        const auto italic = colours.rfind("\x1b[3m", hint);
        ASSERT_NE(hint, std::string::npos) << colours;
        ASSERT_NE(italic, std::string::npos) << c.env << "\n" << colours;
        EXPECT_EQ(colours.substr(italic, hint - italic).find("\x1b[0m"), std::string::npos) << c.env;
        s.keys("C-c");
        expect_restored(s, "0");
    }
}

// A real foreground proxy that takes over Claude, with a scripted upstream
// that also answers the provider's usage query.
TEST(Home, RoutedProxyShowsTheDashboardWaveAndTheUsageQuota) {
    // The balance answer can be held back, so the notice of a refresh under
    // way stays up until the test has seen it (a loopback answer would
    // replace it at once with the notice of the refresh done).
    std::mutex hold_lock;
    std::condition_variable hold_changed;
    bool holding = false;
    auto hold_balance = [&](bool on) {
        std::lock_guard lock(hold_lock);
        holding = on;
        hold_changed.notify_all();
    };
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/messages",
                testing_support::ScriptedResponse::json(
                    200, R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-test",)"
                         R"("content":[{"type":"text","text":"hello from upstream"}],"stop_reason":"end_turn",)"
                         R"("usage":{"input_tokens":1200,"output_tokens":3400}})"));
    upstream.on("GET", "/user/balance", [&](const testing_support::RecordedRequest&) {
        std::unique_lock lock(hold_lock);
        hold_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !holding; });
        return testing_support::ScriptedResponse::json(200, R"({"balance":42.5})");
    });
    TuiSession s({{"up", "Loopback Relay", "sk-up-1234567890", upstream.base_url(), true}});
    std::filesystem::create_directories(s.home() / ".claude");
    std::ofstream(s.home() / ".claude/settings.json")
        << "{\"env\":{\"ANTHROPIC_AUTH_TOKEN\":\"sk-up-1234567890\",\"ANTHROPIC_BASE_URL\":\"" << upstream.base_url()
        << "\"}}\n";
    auto set = s.run({"provider", "usage-query", "set", "up", "--enabled", "--template", "general", "--base-url",
                      upstream.base_url(), "--api-key", "sk-quota"});
    ASSERT_EQ(set.status.code, 0) << set.out << set.err;

    const int port = free_port();
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN,        "proxy",     "serve",         "--takeover",        "claude",
              "--listen-address", "127.0.0.1", "--listen-port", std::to_string(port)};
    o.env = {{"HOME", s.home().string()}, {"BRINDLE_CONFIG_DIR", s.config().string()}, {"NO_COLOR", "1"}};
    testing_support::ChildProcess proxy(std::move(o));
    ASSERT_TRUE(proxy.wait_for_stdout("Manual takeover enabled for: claude", std::chrono::seconds(30)))
        << proxy.stdout_text() << proxy.stderr_text();

    s.start(120, 40);
    ASSERT_TRUE(s.wait_for("Proxy Dashboard"));
    EXPECT_TRUE(s.wait_for("Listen: 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(s.wait_for("Quota         : 42.50 USD"));
    // Requests through the proxy raise the counters and the wave.
    for (int i = 0; i < 3; ++i) {
        const auto answer =
            post(port, "/v1/messages",
                 R"({"model":"claude-test","max_tokens":16,"messages":[{"role":"user","content":"hi"}]})");
        EXPECT_NE(answer.find("hello from upstream"), std::string::npos) << answer;
    }
    EXPECT_GE(upstream.requests().size(), 3u);
    EXPECT_TRUE(s.wait_for("⣿"));
    std::string screen = s.capture();
    for (int i = 0; i < 200 && screen.find("▲ ~0 ") != std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        screen = s.capture();
    }
    EXPECT_EQ(screen.find("▲ ~0 "), std::string::npos) << screen;
    EXPECT_NE(screen.find("Uptime: "), std::string::npos) << screen;
    // The banner gave way to the dashboard.
    EXPECT_EQ(screen.find("|____/  |_|  \\_\\ |___|"), std::string::npos) << screen;

    // The provider list shows the same quota beside the current provider.
    s.keys("Down Enter");
    EXPECT_TRUE(s.wait_for("Loopback Relay  (42.50 USD"));
    // r asks again at once.
    auto balance_queries = [&] {
        std::size_t n = 0;
        for (const auto& r : upstream.requests()) n += r.path() == "/user/balance";
        return n;
    };
    const std::size_t before = balance_queries();
    hold_balance(true);
    s.keys("Down r");
    EXPECT_TRUE(s.wait_for("Refreshing quota: Loopback Relay"));
    hold_balance(false);
    for (int i = 0; i < 400 && balance_queries() <= before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(balance_queries(), before);
    // The detail page shows it too.
    s.keys("Enter");
    EXPECT_TRUE(s.wait_for("Quota: 42.50 USD"));

    s.keys("C-c");
    expect_restored(s, "0");
    proxy.kill(SIGINT);
    auto status = proxy.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << proxy.stderr_text();
}

// A worker whose thread cannot start leaves its warning; the program goes on
// without it, and its feature says so when used.
TEST(AppSwitch, SwitchingBackShowsTheKeptSnapshotAndThenWhatChangedMeanwhile) {
    TuiSession s(seeds());
    s.start(120, 36);
    s.keys("Down Enter");
    s.wait_for("Relay Two");
    s.keys("]");
    s.wait_gone("Relay Two");
    // Another program renames a Claude provider while Codex is shown.
    ASSERT_TRUE(s.run_sql("update providers set name='Relay Renamed' where id='relay' and app_type='claude';"));
    s.keys("[");
    s.wait_for("Short Key");
    s.wait_for("Relay Renamed");
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

TEST(Workers, AWorkerThatCannotStartIsReportedAndLeftOut) {
    {
        // Without the app-data worker the data load before the first frame:
        // the hold on the worker's first load plays no part.
        TuiSession s(seeds());
        const auto hold = s.home() / "hold-load";
        std::ofstream(hold) << "";
        s.start(120, 40,
                "TERM=xterm-256color NO_COLOR=1 BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-app-data "
                "BRINDLE_TUI_TEST_HOLD_LOAD=" +
                    quote(hold.string()),
                false);
        s.wait_for("App data worker unavailable:");
        EXPECT_EQ(s.capture().find("Loading brindle data"), std::string::npos);
        s.wait_for("PackyCode");
        // Another app stands on a placeholder, with none of the first app's
        // providers, until the data are reloaded; going back shows the kept
        // snapshot.
        s.keys("Down Enter");
        s.wait_for("API URL");
        s.keys("]");
        s.wait_for("App data worker is not running; reload data to refresh this app.");
        {
            const std::string placeholder = s.capture();
            EXPECT_TRUE(hides(placeholder, {"OpenAI Official", "PackyCode"}));
        }
        s.keys("[");
        s.wait_for("PackyCode");
        s.keys("C-c");
        expect_restored(s, "0");
    }
    {
        // Two failures: the later toast replaces the earlier one.
        TuiSession s(seeds());
        s.start(120, 40, "TERM=xterm-256color NO_COLOR=1 BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-local-env,brindle-quota",
                false);
        s.wait_for("Quota worker unavailable: failed to spawn quota worker thread");
        EXPECT_EQ(s.capture().find("Local environment check unavailable"), std::string::npos);
        s.wait_for("PackyCode");
        s.keys("C-c");
        expect_restored(s, "0");
    }
    {
        // A worker of the slow jobs: said at start, and its feature says so when used.
        TuiSession s(seeds());
        s.start(120, 40, "TERM=xterm-256color NO_COLOR=1 BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-speedtest", false);
        s.wait_for("Speedtest unavailable: failed to spawn speedtest worker thread");
        s.wait_for("PackyCode");
        s.keys("Down Enter");
        s.wait_for("API URL");
        s.keys("Down t"); // PackyCode, which has an address to test
        s.wait_for("stream check");
        s.keys("Enter");
        s.wait_for("Speedtest is disabled for this session.");
        s.keys("C-c");
        expect_restored(s, "0");
    }
}

TEST(Restore, TerminalComesBackAfterSignals) {
    struct Case {
        const char* signal;
        const char* rc;
    } cases[] = {{"TERM", "143"}, {"HUP", "129"}, {"ABRT", "134"}, {"SEGV", "139"}};
    for (const auto& c : cases) {
        TuiSession s(seeds());
        s.start(80, 24);
        const std::string pid = s.pid();
        ASSERT_FALSE(pid.empty());
        tmux_test::setup_sh(std::string("kill -") + c.signal + " " + pid);
        expect_restored(s, c.rc);
    }
}

TEST(Restore, TerminalComesBackFromTerminate) {
    TuiSession s(seeds());
    s.start(80, 24, "TERM=xterm-256color NO_COLOR=1 BRINDLE_TUI_TEST_ABORT=1");
    expect_restored(s, "134");
}

TEST(Entry, RefusesPipesRedirectionAndTheLegacyUi) {
    testing_support::TempDir dir;
    auto run = [&](const std::string& cmd) {
        return sh("cd " + quote(dir.path().string()) + " && export HOME=\"$PWD\" BRINDLE_CONFIG_DIR=\"$PWD/cfg\"; { " +
                  cmd + "; } 2>&1");
    };
    const std::string bin = BRINDLE_BIN;
    EXPECT_NE(run(bin + " < /dev/null").find("Interactive mode requires a TTY (do not run with pipes/redirection)."),
              std::string::npos);
    EXPECT_NE(run(bin + " interactive | cat").find("Interactive mode requires a TTY"), std::string::npos);
    EXPECT_NE(run("BRINDLE_LEGACY_TUI=1 " + bin)
                  .find("The legacy TUI has been removed. Please use the default interactive TUI instead."),
              std::string::npos);
    // In Chinese the refusal says the same in the program's own words.
    run(bin + " settings language zh >/dev/null");
    EXPECT_NE(run(bin + " < /dev/null").find("交互模式需要在 TTY 终端中运行（请不要通过管道/重定向调用）。"),
              std::string::npos);
}
