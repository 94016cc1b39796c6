// The local proxy panel, the device sign-in, WebDAV and the self-update
// against loopback servers, and the start-up and failover questions, in the
// real brindle in tmux.
#include "../common/foreground_proxy.h"
#include "console/tests/tui/pages_session.h"
#include "console/tests/tui/screen_text.h"

#include <future>

using namespace pages_tmux;
namespace fs = std::filesystem;
using tmux_test::quote;

TEST(PagesInTmux, LocalProxyPanelAndTKey) {
    PagesSession s;
    s.start(120, 40);
    s.open_page(kSettings, "Visible Apps Mode");
    // The Local Proxy row (row 7): `?` explains the proxy instead of help.
    s.keys("Right");
    s.press("Down", 7);
    s.keys("?");
    s.wait_for("Managed proxy routing for the current app.");
    s.wait_for("Current provider: PackyCode");
    // No background start is offered: the panel names the foreground road,
    // and its hint row offers no T.
    s.wait_for("Background proxy sessions are not supported.");
    const std::string panel = s.settled();
    EXPECT_TRUE(hides(panel, {"Press T to start", "T=toggle"}));
    expect_golden("pages_proxy_panel_120x40", panel);
    // T does nothing here: the panel stays as it was, no error is shown.
    s.keys("T");
    EXPECT_EQ(s.settled(), panel);
}

// The panel at the small size and in Chinese.
TEST(PagesInTmux, LocalProxyPanelAtEverySize) {
    struct Case {
        bool chinese;
        int width, height;
        const char* shown;
        const char* golden;
    } cases[] = {
        {false, 80, 24, "Current provider: PackyCode", "pages_proxy_panel_80x24"},
        {false, 120, 36, "Current provider: PackyCode", "pages_proxy_panel_120x36"},
        {true, 100, 30, "当前供应商: PackyCode", "pages_proxy_panel_zh_100x30"},
    };
    for (const auto& c : cases) {
        PagesSession s(c.chinese);
        s.start(c.width, c.height);
        s.open_menu_entry(kSettings);
        s.keys("Right");
        s.press("Down", 7);
        s.keys("?");
        s.wait_for(c.shown);
        expect_golden(c.golden, s.settled());
    }
}

TEST(PagesInTmux, ManagedAccountsDeviceSignInAgainstLoopbackOAuth) {
    PagesSession s;
    sign_in_fakes::Services fake; // the loopback authorization server (its own home is not used)
    fake.in_order([&] {
        fake.user_code(R"({"device_auth_id":"dev-1","user_code":"CODE-1","interval":"0"})");
        fake.device_poll(403); // still pending once
        fake.approve();
    });
    fake.token_endpoint(200, sign_in_fakes::Services::token_reply("acct-1", "alice@example.com", 3600));
    s.extra_env = "BRINDLE_OPENAI_AUTH_URL=" + quote(fake.server.url("/auth")) +
                  " BRINDLE_CHATGPT_URL=" + quote(fake.server.url("/chatgpt")) + " ";
    s.start(120, 40);
    s.open_page(kSettings, "Visible Apps Mode");
    s.keys("Right Enter");
    s.wait_for("Not authenticated");
    s.keys("a");
    s.wait_for("CODE-1");
    EXPECT_NE(s.capture().find(fake.server.url("/auth/codex/device")), std::string::npos) << s.capture();
    s.wait_for("ChatGPT login finished: alice@example.com");
    // The accounts page lists the new account (once the notice has gone);
    // Esc then leaves it for the settings list.
    s.wait_for("ChatGPT · 1 account · ");
    s.keys("Escape");
    s.wait_for("Visible Apps Mode");
    EXPECT_GE(fake.count("/auth/api/accounts/deviceauth/token"), 2u);
    const auto store = testing_support::read_file(s.config() / "codex_oauth_auth.json");
    EXPECT_NE(store.find("acct-1"), std::string::npos);
    EXPECT_EQ(s.capture().find("refresh-1"), std::string::npos) << "no token is shown";
}

TEST(PagesInTmux, WebDavCheckAndUploadAgainstLoopbackDav) {
    if (!cli_test::ApacheDav::available()) SKIP_UNLESS_CI() << "apache2 with mod_dav is not installed";
    cli_test::ApacheDav dav("alice", "s3cret");
    fs::create_directories(dav.root() / "dav");
    if (::geteuid() == 0)
        if (passwd* pw = ::getpwnam("www-data")) (void)::chown((dav.root() / "dav").c_str(), pw->pw_uid, pw->pw_gid);
    PagesSession s;
    auto set = s.run({"config", "webdav", "set", "--enable", "--base-url", dav.base_url(), "--username", "alice",
                      "--password", "-", "--profile", "team/laptop"},
                     "s3cret\n");
    ASSERT_EQ(set.status.code, 0) << set.err;
    s.start(120, 40);
    s.open_page(kConfig, "Show Config Path");
    // Configuration rows: ... Common Config Snippet (7), Local Proxy (8), WebDAV Sync (9).
    s.keys("Right");
    s.open_row(9);
    s.wait_for("WebDAV Check Connection");
    // The settings editor never shows the stored password.
    s.keys("e");
    s.wait_for("Edit WebDAV Sync Settings");
    EXPECT_EQ(s.capture().find("s3cret"), std::string::npos) << s.capture();
    s.keys("Escape");
    s.wait_gone("Edit WebDAV Sync Settings");
    s.keys("Down Enter");
    s.wait_for("WebDAV connection check passed.");
    s.keys("Down Enter");
    const fs::path manifest =
        dav.root() / "dav" / "brindle-sync" / "v2" / "db-v6" / "team" / "laptop" / "manifest.json";
    ASSERT_TRUE(s.wait_file(manifest));
    s.wait_gone("Processing WebDAV request");
    const auto screen = s.settled();
    EXPECT_EQ(screen.find("s3cret"), std::string::npos);

    // The download brings the providers back and writes the tools' live
    // files from them: a Claude settings file that is gone comes back.
    const fs::path live = s.home() / ".claude" / "settings.json";
    fs::remove(live);
    s.keys("Down Enter");
    s.wait_for("WebDAV download completed");
    std::stringstream text;
    text << std::ifstream(live).rdbuf();
    EXPECT_NE(text.str().find("https://api.packycode.com"), std::string::npos) << text.str();
}

namespace {

// The update check asks the release host at `repository` (with the key its
// releases are signed with, when given).
bool point_updates_at(PagesSession& s, const std::string& repository, const std::string& public_key = {}) {
    const fs::path settings_file = s.config() / "settings.json";
    auto doc = brindle::json::parse(testing_support::read_file(settings_file));
    if (!doc || !doc->is_object()) return false;
    doc->as_object().insert_or_assign("updateRepositoryUrl", repository);
    if (!public_key.empty()) doc->as_object().insert_or_assign("updatePublicKey", public_key);
    testing_support::write_file(settings_file, brindle::json::to_pretty_string(*doc));
    return true;
}

// Settings' "Check for Updates".
void check_for_updates(const PagesSession& s) {
    s.open_page(kSettings, "Visible Apps Mode");
    s.keys("Right");
    s.open_row(8);
}

} // namespace

TEST(PagesInTmux, UpdateCheckAndDownloadAgainstASignedLoopbackRelease) {
    // A loopback release host with v5.9.0 signed by a key made for this test.
    self_update_test::Signer key;
    testing_support::HttpServer host;
    const std::string asset = "brindle-cli-linux-x64.zip";
    const std::string new_binary = "#!/bin/sh\necho new 5.9.0\n";
    const std::string archive = self_update_test::make_zip({{"brindle", new_binary}, {"README.md", "notes"}});
    std::map<std::string, testing_support::ScriptedResponse> routes;
    const std::string release = "{\"tag_name\":\"v5.9.0\",\"assets\":[{\"name\":\"" + asset +
                                "\",\"browser_download_url\":\"" + host.url("/dl/" + asset) + "\"}]}";
    routes["/api/v3/repos/owner/brindle-cli/releases/latest"] = testing_support::ScriptedResponse::json(200, release);
    routes["/api/v3/repos/owner/brindle-cli/releases/tags/v5.9.0"] =
        testing_support::ScriptedResponse::json(200, release);
    routes["/dl/" + asset] = testing_support::ScriptedResponse::text(200, archive, "application/zip");
    routes["/dl/" + asset + ".minisig"] = testing_support::ScriptedResponse::text(200, key.sign(archive));
    routes["/owner/brindle-cli/releases/download/v5.9.0/checksums.txt"] =
        testing_support::ScriptedResponse::text(200, self_update_test::sha256_hex(archive) + "  " + asset + "\n");
    host.enqueue([&routes](const testing_support::RecordedRequest& req) {
        auto it = routes.find(req.path());
        return it == routes.end() ? testing_support::ScriptedResponse::text(404, "not found") : it->second;
    });

    PagesSession s;
    // The copy that runs is the one the update replaces.
    const fs::path copy = s.work() / "install" / "brindle";
    fs::create_directories(copy.parent_path());
    fs::copy_file(BRINDLE_BIN, copy);
    s.binary = copy.string();
    ASSERT_TRUE(point_updates_at(s, host.url("/owner/brindle-cli"), key.public_key_text()));

    s.start(120, 40);
    check_for_updates(s);
    s.wait_for("Latest: v5.9.0");
    s.keys("Enter");
    s.wait_for("Updated to 5.9.0");
    EXPECT_EQ(testing_support::read_file(copy), new_binary);
    bool signature_fetched = false;
    for (const auto& r : host.requests()) signature_fetched |= r.path() == "/dl/" + asset + ".minisig";
    EXPECT_TRUE(signature_fetched);
}

// Quitting while a job still runs: the screen is given back at once, the
// program waits for the job (here the update check, held by the release
// host) and then ends cleanly, with nothing of the job left behind.
TEST(PagesInTmux, QuitWhileAnUpdateCheckIsHeldGivesTheScreenBackAndEndsOnceTheCheckEnds) {
    testing_support::HttpServer host;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    host.enqueue([answered](const testing_support::RecordedRequest&) {
        answered.wait();
        return testing_support::ScriptedResponse::json(200, R"({"tag_name":"v5.9.0","assets":[]})");
    });
    // The host is let go whatever the test's outcome, so its thread ends with it.
    struct Answer {
        std::promise<void>& p;
        bool given = false;
        void give() {
            if (!given) p.set_value();
            given = true;
        }
        ~Answer() { give(); }
    } release{answer};

    PagesSession s;
    ASSERT_TRUE(point_updates_at(s, host.url("/owner/brindle-cli")));

    s.start(120, 40);
    check_for_updates(s);
    ASSERT_TRUE(host.wait_for_requests(1, std::chrono::seconds(60))) << s.capture();
    s.keys("C-c");
    // The screen is the shell's again while the check is still held.
    ASSERT_TRUE(s.wait_gone("Visible Apps Mode")) << s.capture();
    EXPECT_EQ(s.capture().find("EXITED"), std::string::npos) << "the program ended under a running job";
    release.give();
    EXPECT_TRUE(s.wait_for("EXITED rc=0")) << s.capture();
    EXPECT_EQ(s.capture().find("Latest: v5.9.0"), std::string::npos) << "the check's answer was shown after the end";
}

// A sign-in waiting for the browser: Esc asks whether to call it off, and
// quitting while one waits ends the program at once instead of after the
// wait (the code lives 900 s and is polled every 600 s here).
TEST(PagesInTmux, PendingChatGptSignInIsCalledOffByEscAndByQuit) {
    PagesSession s;
    sign_in_fakes::Services fake;
    fake.user_code(R"({"device_auth_id":"dev-1","user_code":"CODE-1","interval":"600"})");
    fake.device_poll(403);
    s.extra_env = "BRINDLE_OPENAI_AUTH_URL=" + quote(fake.server.url("/auth")) +
                  " BRINDLE_CHATGPT_URL=" + quote(fake.server.url("/chatgpt")) + " ";
    s.start(120, 36);
    s.open_page(kSettings, "Visible Apps Mode");
    s.keys("Right Enter");
    s.wait_for("Not authenticated");
    s.keys("a");
    s.wait_for("ChatGPT login in progress");
    EXPECT_NE(s.capture().find("Press Esc to cancel"), std::string::npos) << s.capture();
    s.keys("Escape");
    s.wait_for("Cancel Login?");
    s.keys("Escape"); // keep waiting
    s.wait_gone("Cancel Login?");
    s.keys("Escape");
    s.wait_for("Cancel Login?");
    s.keys("Enter");
    s.wait_for("ChatGPT login cancelled.");
    EXPECT_EQ(s.capture().find("CODE-1"), std::string::npos) << "the code goes with the sign-in";
    // Once called off, Esc goes back as usual.
    s.keys("Escape");
    const auto after = s.settled();
    EXPECT_EQ(after.find("Cancel Login?"), std::string::npos) << after;

    // A new sign-in, then quit while it waits: the program is gone well
    // before the next poll would be due.
    s.open_page(kSettings, "Visible Apps Mode");
    s.keys("Right Enter");
    s.wait_for("Not authenticated");
    s.keys("a");
    s.wait_for("CODE-1");
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

// P on Home is named and acts only where it works (giving back a managed
// route): with no proxy, and beside a foreground `proxy serve --takeover`
// (the header says "Proxy: On"), the footer names no P and P fails nothing.
TEST(PagesInTmux, POnHomeIsOfferedOnlyWhereItWorks) {
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        PagesSession s;
        s.start(w, h);
        s.wait_for("Home");
        auto footer = [&](const std::string& screen) { return screen.substr(screen.rfind('\n', screen.size() - 2)); };
        auto header = [&](const std::string& screen) {
            return screen.substr(0, screen.find('\n', screen.find('\n') + 1));
        };
        std::string screen = s.settled();
        EXPECT_NE(footer(screen).find("[ ] switch app"), std::string::npos) << screen;
        EXPECT_EQ(footer(screen).find("P proxy"), std::string::npos) << screen;
        s.keys("p");
        screen = s.settled();
        for (const char* failed : {"✗", "Background proxy", "No handler takes the action"})
            EXPECT_EQ(screen.find(failed), std::string::npos) << failed << "\n" << screen;

        auto proxy = test_common::start_foreground_proxy(BRINDLE_BIN, s.home(), "claude");
        ASSERT_TRUE(proxy);
        EXPECT_TRUE(s.eventually([&] { return header(s.capture()).find("Proxy: On") != std::string::npos; }))
            << s.capture();
        screen = s.settled();
        EXPECT_EQ(footer(screen).find("P proxy"), std::string::npos) << screen;
        s.keys("p");
        screen = s.settled();
        EXPECT_NE(header(screen).find("Proxy: On"), std::string::npos) << screen;
        for (const char* failed : {"✗", "Background proxy", "--takeover"})
            EXPECT_EQ(screen.find(failed), std::string::npos) << failed << "\n" << screen;
        proxy->kill(SIGINT);
        EXPECT_TRUE(proxy->wait(std::chrono::seconds(20)));
    }
}

// The failover queue manager with a queued provider and no managed proxy
// session: f is not offered, the box says what to do instead (in the UI's
// language) and f fails nothing; beside a foreground takeover too.
TEST(PagesInTmux, FailoverQueueOffersFOnlyWhereItWorks) {
    for (bool chinese : {false, true}) {
        PagesSession s(chinese);
        ASSERT_EQ(s.run({"failover", "add", "packy"}).status.code, 0);
        s.start(120, 36);
        std::unique_ptr<testing_support::ChildProcess> proxy;
        if (!chinese) {
            proxy = test_common::start_foreground_proxy(BRINDLE_BIN, s.home(), "claude");
            ASSERT_TRUE(proxy);
            s.wait_for("Proxy: On");
        }
        s.open_page(1, "PackyCode");
        s.keys("Right f");
        const std::string title = chinese ? "故障转移队列" : "Failover Queue";
        s.wait_for(title);
        std::string screen = s.settled();
        for (const char* part : {chinese ? "故障转移需要后台代理会话" : "Failover needs a background proxy session",
                                 chinese ? "请手动切换供应商。" : "switch providers by hand."})
            EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
        EXPECT_EQ(screen.find(chinese ? "f=启用/禁用" : "f=enable/disable"), std::string::npos) << screen;
        s.keys("f");
        screen = s.settled();
        for (const char* failed : {"✗", "managed proxy", "daemon", "No handler takes the action"})
            EXPECT_EQ(screen.find(failed), std::string::npos) << failed << "\n" << screen;
        EXPECT_EQ(tmux_test::sh("sqlite3 -cmd '.timeout 60000' " + quote((s.config() / "brindle.db").string()) +
                                " 'select auto_failover_enabled from proxy_config where app_type=\"claude\";' 2>&1"),
                  "0\n");
        if (proxy) {
            proxy->kill(SIGINT);
            EXPECT_TRUE(proxy->wait(std::chrono::seconds(20)));
        }
    }
}

// On a fresh device nothing of Gemini, OpenCode, Hermes or OpenClaw is
// installed here, which differs from what a fresh device shows: the start
// asks whether the apps should follow what is installed, once the data is on
// screen. Yes hides the three apps that are not installed and is remembered.
TEST(PagesInTmux, StartAsksWhetherVisibleAppsFollowWhatIsInstalled) {
    PagesSession s(false, true);
    s.set_answer_questions(false);
    s.start(120, 36);
    s.wait_for("Visible App Auto Detection");
    // The message wraps at spaces in its box (60 cells wide here).
    EXPECT_NE(s.capture().find("Brindle can show installed apps and hide apps that are not"), std::string::npos)
        << s.capture();
    EXPECT_NE(s.capture().find(" installed. "), std::string::npos) << s.capture();
    s.keys("y");
    s.wait_gone("Visible App Auto Detection");
    s.wait_gone("openclaw");
    const auto header = s.capture();
    EXPECT_EQ(header.find("opencode"), std::string::npos) << header;
    EXPECT_NE(header.find("codex"), std::string::npos) << header;
    const auto settings = testing_support::read_file(s.config() / "settings.json");
    EXPECT_NE(settings.find("\"autoPromptDecided\": true"), std::string::npos) << settings;
    // Asked once: the next start goes straight to Home.
    s.stop();
    s.start(120, 36);
    s.wait_for("Providers");
    EXPECT_EQ(s.settled().find("Visible App Auto Detection"), std::string::npos) << s.capture();
}

// The first provider form of Claude says what Common Config is for; once
// acknowledged it is not shown again.
TEST(PagesInTmux, FirstProviderFormShowsTheCommonConfigNoticeOnce) {
    PagesSession s;
    s.start(120, 40);
    s.open_page(1, "Providers");
    s.settled();
    s.set_answer_questions(false);
    s.keys("a");
    s.wait_for("About Common Config");
    EXPECT_NE(s.capture().find("Common Config is for plugin"), std::string::npos) << s.capture();
    s.keys("Enter");
    s.wait_gone("About Common Config");
    EXPECT_TRUE(s.eventually([&] {
        return testing_support::read_file(s.config() / "settings.json").find("\"commonConfigConfirmed\": true") !=
               std::string::npos;
    }));
    s.keys("Escape");
    s.settled();
    s.keys("a");
    s.wait_for("Add Provider");
    EXPECT_EQ(s.settled().find("About Common Config"), std::string::npos) << s.capture();
}
