// The real `pavo` program, started twice under Xvfb with one home against a
// scripted loopback account service: a remembered login survives the
// restart, an unremembered one does not, and a registration code's resend
// countdown survives closing its dialog and the restart, and the highlighted
// conversation's long title shows whole on its "…" after the restart.
//
// The test finds the program's widgets through Tk's `send` (the display's own
// channel between Tk programs: it asks where a text is shown) and presses and
// types with xdotool, as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "testing/ci_skip.h"
#include "tests/support/hostile_replies.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/program_widgets.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::ScriptedResponse;

namespace {

constexpr const char* PHONE = "13800000000";
constexpr auto START_LIMIT = std::chrono::seconds(120);

// Helpers the test defines inside the program's interpreter, beside
// test_support::kProgramWidgetHelpers: widgets are looked up by the text they
// show, within one toplevel.
constexpr const char* HELPERS = R"tcl(
proc ::account_test_shown {top} {
    set out {}
    foreach w [::program_walk $top] {
        if {[winfo exists $w] && [winfo toplevel $w] eq $top && [winfo viewable $w]} { lappend out $w }
    }
    return $out
}
proc ::account_test_text {top pattern} {
    foreach w [::account_test_shown $top] {
        if {![catch {$w cget -text} t] && [string match $pattern $t]} { return $w }
    }
    return ""
}
proc ::account_test_entries {top} {
    set out {}
    foreach w [::account_test_shown $top] { if {[winfo class $w] eq "Entry"} { lappend out $w } }
    return $out
}
proc ::account_test_fill {top colour} {
    foreach w [::account_test_shown $top] {
        if {[winfo class $w] ne "Canvas"} continue
        foreach i [$w find all] {
            if {![catch {$w itemcget $i -fill} f] && [string equal -nocase $f $colour]} { return $w }
        }
    }
    return ""
}
proc ::account_test_centre {w} {
    list [expr {[winfo rootx $w] + [winfo width $w] / 2}] [expr {[winfo rooty $w] + [winfo height $w] / 2}]
}
)tcl";

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = testing_support::run_process({.argv = args}, {}, std::chrono::seconds(30));
    ASSERT_EQ(r.status.code, 0) << r.err;
}

// One run of the program on the test's display.
class RunningPavo {
public:
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    explicit RunningPavo(const std::string& display, Env env = {})
        : child_({.argv = {std::string(PAVO_BIN_DIR) + "/pavo"}, .env = with_display(display, std::move(env))}) {}

    // Finds the program among the display's Tk programs (by its process id)
    // and waits for its window to show the account entry.
    bool connect() {
        const auto until = std::chrono::steady_clock::now() + START_LIMIT;
        while (std::chrono::steady_clock::now() < until && child_.running()) {
            if (auto names = tk::try_call({"winfo", "interps"}))
                for (const auto& name : names->str_list()) {
                    auto pid = tk::try_call({"send", name, "pid"});
                    if (pid && pid->str() == std::to_string(child_.pid())) name_ = name;
                }
            if (!name_.empty() && tk::try_call({"send", name_, test_support::kProgramWidgetHelpers}) &&
                tk::try_call({"send", name_, HELPERS}))
                break;
            tk::pump(100);
        }
        // The window is drawn off the screen until its layout settles, then moved on.
        return !name_.empty() && wait_for([&] {
            const std::string w = eval("::account_test_text . {●  *}");
            return !w.empty() && eval("expr {[winfo rootx " + w + "] >= 0 && [winfo rooty " + w + "] >= 0}") == "1";
        });
    }
    pid_t pid() const { return child_.pid(); }
    std::string stderr_text() const { return child_.stderr_text(); }
    std::string eval(const std::string& script) {
        auto v = tk::try_call({"send", name_, script});
        return v ? v->str() : std::string();
    }
    // The sidebar's account entry ("●  ...").
    // The account entry's text, once the window has built the entry.
    std::string entry_text() {
        std::string w;
        wait_for([&] { return !(w = eval("::account_test_text . {●  *}")).empty(); });
        return w.empty() ? "" : eval(w + " cget -text");
    }
    // The toplevel of the dialog whose title (or any text) is `title`.
    std::string dialog(const std::string& title) {
        std::string top;
        wait_for([&] { return !(top = eval("::program_top {" + title + "}")).empty(); });
        return top;
    }
    std::string widget(const std::string& top, const std::string& text) {
        std::string w;
        wait_for([&] { return !(w = eval("::account_test_text " + top + " {" + text + "}")).empty(); });
        return w;
    }
    void click(const std::string& w) {
        ASSERT_FALSE(w.empty());
        std::istringstream at(eval("::account_test_centre " + w));
        std::string x, y;
        at >> x >> y;
        xdotool({"mousemove", x, y, "click", "1"});
    }
    // Clicks `w` until it has the focus: a dialog just shown may still be
    // taking its place and the focus.
    void focus(const std::string& w) {
        bool focused = false;
        for (int attempt = 0; attempt < 10 && !focused; ++attempt) {
            click(w);
            focused = wait_for([&] { return eval("focus") == w; }, std::chrono::seconds(3));
        }
        ASSERT_TRUE(focused) << "focus: " << eval("focus");
    }
    void type_into(const std::string& entry, const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(focus(entry));
        xdotool({"type", "--delay", "15", text});
        ASSERT_TRUE(wait_for([&] { return eval(entry + " get") == text; }))
            << eval(entry + " get") << " focus: " << eval("focus");
    }
    std::vector<std::string> entries(const std::string& top) {
        return tk::call({"lrange", eval("::account_test_entries " + top), 0, "end"}).str_list();
    }
    // Closes a dialog, or the program, by its red dot.
    // A dialog's dot is looked for once it is drawn and on the screen (a dialog
    // is found as soon as its window exists), and clicked again while the
    // dialog stays: a click that came while it was still taking its place
    // reaches nothing.
    void close(const std::string& top) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::string dot;
            wait_for([&] {
                dot = eval("::account_test_fill " + top + " #FF5F57");
                return !dot.empty() && eval("expr {[winfo ismapped " + dot + "] && [winfo rootx " + dot +
                                            "] >= 0 && [winfo rooty " + dot + "] >= 0}") == "1";
            });
            ASSERT_NO_FATAL_FAILURE(click(dot));
            if (top == "." || wait_for([&] { return eval("winfo exists " + top) != "1"; }, std::chrono::seconds(5)))
                return;
        }
    }
    std::optional<testing_support::ExitStatus> quit() {
        close(".");
        return child_.wait(std::chrono::seconds(60));
    }

    // The first text box shown in `top` (the composer in the main window).
    std::string text_box(const std::string& top) {
        std::string found;
        wait_for([&] {
            for (const std::string& w : tk::call({"lrange", eval("::account_test_shown " + top), 0, "end"}).str_list())
                if (eval("winfo class " + w) == "Text") {
                    found = w;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Types into a text box once it has the focus, then presses Return.
    void type_and_send(const std::string& box, const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(focus(box));
        xdotool({"type", "--delay", "15", text});
        ASSERT_TRUE(wait_for([&] { return eval(box + " get 1.0 end-1c") == text; })) << eval(box + " get 1.0 end-1c");
        xdotool({"key", "Return"});
    }

    template <class F>
    static bool wait_for(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            tk::pump(50);
        }
        return true;
    }

private:
    static Env with_display(const std::string& display, Env env) {
        env.emplace_back("DISPLAY", display);
        return env;
    }

    testing_support::ChildProcess child_;
    std::string name_;
};

class AccountProgram : public testing_support::GuiTest {
protected:
    testing_support::HttpServer server;
    std::unique_ptr<tk::Interp> interp;

    void SetUp() override {
        server.on("POST", "/auth/login",
                  ScriptedResponse::json(200, R"({"access_token": "tok-1", "user": {"phone": "13800000000"}})"));
        server.on("GET", "/me",
                  ScriptedResponse::json(200, R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "3"}})"));
        server.on("GET", "/me/wallets", ScriptedResponse::json(200, R"({"total_balance_cny": "12.5"})"));
        server.on("POST", "/auth/send-email-code", ScriptedResponse::json(200, R"({"ok": true})"));
        interp = std::make_unique<tk::Interp>();
        tk::call({"wm", "withdraw", "."});
    }
    void TearDown() override { interp.reset(); }

    // A home of its own whose account service is the scripted one.
    std::unique_ptr<testing_support::TempHome> new_home() {
        auto home = std::make_unique<testing_support::TempHome>();
        billing_client::reload_data_paths();
        billing_client::save_billing_settings({.billing_api_url = server.base_url(),
                                               .payment_api_url = server.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        return home;
    }
};

TEST_F(AccountProgram, ARememberedLoginSurvivesARestartAndAnUnrememberedOneDoesNot) {
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        auto home = new_home();
        {
            RunningPavo pavo(display());
            ASSERT_TRUE(pavo.connect());
            EXPECT_EQ(pavo.entry_text(), "●  登录/注册");
            pavo.click(pavo.widget(".", "●  登录/注册"));
            const std::string login = pavo.dialog("登录 / 注册");
            ASSERT_FALSE(login.empty());
            // The dialog is found as soon as its window is there; its fields follow.
            RunningPavo::wait_for([&] { return pavo.entries(login).size() == 2; });
            const auto fields = pavo.entries(login);
            ASSERT_EQ(fields.size(), 2u);
            pavo.type_into(fields[0], PHONE);
            pavo.type_into(fields[1], "Pa55word");
            if (remember) pavo.click(pavo.widget(login, "保持登录"));
            auto logins = [&] {
                std::size_t n = 0;
                for (const auto& r : server.requests()) n += r.target == "/auth/login";
                return n;
            };
            const std::size_t before = logins();
            pavo.click(pavo.widget(login, "登录"));
            // A click the loaded display dropped sent nothing: it is given again,
            // never once the request went out.
            for (int attempt = 0; attempt < 3 && logins() == before; ++attempt)
                if (!RunningPavo::wait_for([&] { return logins() > before; }, std::chrono::seconds(10)))
                    pavo.click(pavo.widget(login, "登录"));
            EXPECT_GT(logins(), before) << "the sign-in request went out";
            const std::string account = pavo.dialog("账户与余额");
            ASSERT_FALSE(account.empty()) << "the account dialog opens";
            EXPECT_TRUE(RunningPavo::wait_for([&] { return pavo.entry_text().starts_with("●  13800000000"); }))
                << pavo.entry_text();
            pavo.close(account);
            ASSERT_TRUE(RunningPavo::wait_for([&] { return pavo.eval("winfo exists " + account) == "0"; }));
            auto status = pavo.quit();
            ASSERT_TRUE(status) << "the red dot ends the program";
            EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n"
                                       << pavo.stderr_text();
        }
        RunningPavo again(display());
        ASSERT_TRUE(again.connect());
        if (remember)
            EXPECT_TRUE(RunningPavo::wait_for([&] { return again.entry_text() == "●  13800000000    ¥12.50"; }))
                << again.entry_text();
        else EXPECT_EQ(again.entry_text(), "●  登录/注册");
        auto status = again.quit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n" << again.stderr_text();
    }
}

namespace {

// A field of /proc/<pid>/status in KiB (-1 when the process is gone).
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

} // namespace

TEST_F(AccountProgram, HostileAccountRepliesCostBoundedMemoryWhileTheWindowAnswers) {
    // A reply that goes on for ever inside the JSON text of its one member.
    const std::string body_start = "{\"data\": \"";
    struct Case {
        const char* name;
        std::optional<ScriptedResponse> me; // none: the service's real answer (the idle figure)
        std::chrono::seconds settle;        // the refusal, or the request's whole deadline, is over by then
        const char* shown;                  // the account dialog's status line then
    } cases[] = {
        {"a well-formed reply", std::nullopt, std::chrono::seconds(8), ""},
        {"a body of 1 GiB", test_support::gigabyte_reply(body_start), std::chrono::seconds(8),
         "刷新失败：服务暂时不可用，请稍后重试。"},
        {"an endless chunked body", test_support::endless_reply(ScriptedResponse::Framing::chunked, body_start),
         std::chrono::seconds(8), "刷新失败：服务暂时不可用，请稍后重试。"},
        {"a reply at 1 byte/s", test_support::dripping_reply(std::chrono::milliseconds(1000)), std::chrono::seconds(35),
         "刷新失败：网络请求超时，请稍后重试。"},
    };
    // A service of its own whose /me answers what the case says (the fixture's
    // routes queue their answers).
    std::mutex reply_mutex;
    ScriptedResponse reply;
    testing_support::HttpServer service; // stops before the reply it reads goes
    service.on("GET", "/me", [&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(reply_mutex);
        return reply;
    });
    service.on("GET", "/me/wallets", ScriptedResponse::json(200, R"({"total_balance_cny": "12.5"})"));
    long idle_peak = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto home = std::make_unique<testing_support::TempHome>();
        billing_client::reload_data_paths();
        billing_client::save_billing_settings({.billing_api_url = service.base_url(),
                                               .payment_api_url = service.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        billing_client::save_auth(Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", PHONE}}}});
        {
            std::lock_guard lock(reply_mutex);
            reply = c.me ? *c.me
                         : ScriptedResponse::json(
                               200, R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "3"}})");
        }
        const std::size_t asked_before = [&] {
            std::size_t n = 0;
            for (const auto& r : service.requests()) n += r.path() == "/me";
            return n;
        }();
        RunningPavo pavo(display());
        ASSERT_TRUE(pavo.connect());
        ASSERT_TRUE(RunningPavo::wait_for([&] {
            std::size_t n = 0;
            for (const auto& r : service.requests()) n += r.path() == "/me";
            return n > asked_before;
        })) << "the program asks for the account";
        // The window answers a click while the reply is refused or still dripping.
        const std::string entry = pavo.widget(".", "●  *");
        pavo.click(entry);
        const std::string account = pavo.dialog("账户与余额");
        EXPECT_FALSE(account.empty()) << "the account dialog opens";
        const auto until = std::chrono::steady_clock::now() + c.settle;
        while (std::chrono::steady_clock::now() < until) tk::pump(100);
        const long peak = status_kib(pavo.pid(), "VmHWM");
        ASSERT_GT(peak, 0);
        EXPECT_EQ(pavo.eval("expr {1 + 1}"), "2") << "the window still answers";
        if (*c.shown && !account.empty()) {
            EXPECT_FALSE(pavo.widget(account, c.shown).empty()) << c.shown;
        }
        if (!c.me) idle_peak = peak;
        else EXPECT_LT(peak - idle_peak, 256 * 1024) << "peak " << peak << " KiB over an idle peak of " << idle_peak;
        if (!account.empty()) {
            pavo.close(account);
            RunningPavo::wait_for([&] { return pavo.eval("winfo exists " + account) == "0"; });
        }
        auto status = pavo.quit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n" << pavo.stderr_text();
    }
}

TEST_F(AccountProgram, ARegistrationCodesCountdownSurvivesClosingTheDialogAndARestart) {
    auto home = new_home();
    auto open_registration = [](RunningPavo& pavo) {
        pavo.click(pavo.widget(".", "●  登录/注册"));
        const std::string login = pavo.dialog("登录 / 注册");
        pavo.click(pavo.widget(login, "注册"));
        const std::string registration = pavo.dialog("发送邮箱验证码");
        return registration;
    };
    {
        RunningPavo pavo(display());
        ASSERT_TRUE(pavo.connect());
        const std::string d = open_registration(pavo);
        ASSERT_FALSE(d.empty());
        RunningPavo::wait_for([&] { return pavo.entries(d).size() == 5; });
        const auto fields = pavo.entries(d);
        ASSERT_EQ(fields.size(), 5u);
        pavo.type_into(fields[3], "li@example.com");
        pavo.click(pavo.widget(d, "发送邮箱验证码"));
        EXPECT_FALSE(pavo.widget(d, "重新发送（*s）").empty());
        pavo.close(d);
        ASSERT_TRUE(RunningPavo::wait_for([&] { return pavo.eval("winfo exists " + d) == "0"; }));
        auto status = pavo.quit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n" << pavo.stderr_text();
    }
    RunningPavo again(display());
    ASSERT_TRUE(again.connect());
    const std::string d = open_registration(again);
    ASSERT_FALSE(d.empty());
    RunningPavo::wait_for([&] { return again.entries(d).size() == 5; });
    const auto fields = again.entries(d);
    ASSERT_EQ(fields.size(), 5u);
    again.type_into(fields[3], "li@example.com");
    const std::string counting = again.widget(d, "重新发送（*s）");
    ASSERT_FALSE(counting.empty()) << "the countdown goes on after the restart";
    const std::string text = again.eval(counting + " cget -text");
    const int left = std::stoi(text.substr(std::string("重新发送（").size()));
    EXPECT_GT(left, 0);
    std::size_t sent = 0;
    for (const auto& r : server.requests()) sent += r.target == "/auth/send-email-code";
    EXPECT_EQ(sent, 1u);
    again.close(d);
    auto status = again.quit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n" << again.stderr_text();
}

} // namespace

namespace {

// `make run` after `make test`, as a new user has it: no codex on PATH, a fresh
// home, signed in to the (loopback) account service. The first message is
// answered through the program's own Codex copy in build/bin/runtime/agents/codex,
// bridged by brindle to a loopback Chat Completions server.
TEST_F(AccountProgram, ASignedInFreshHomeChatsThroughTheProgramsOwnCodex) {
    const fs::path own_codex = fs::path(PAVO_BIN_DIR) / "runtime/agents/codex/codex";
    if (!fs::exists(own_codex))
        SKIP_UNLESS_CI() << "scripts/install-deps installs the pinned Codex CLI the build lays there";
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions", peer_model::chat_answer("PONG-FROM-OWN-CODEX"));
    server.on("GET", "/me/api-key",
              ScriptedResponse::json(200, R"({"api_key": "sk-own-codex-1", "base_url": "https://gw.example.com/v1"})"));
    auto home = new_home();
    // Signed in and remembered, with a model of the brindle bridge chosen.
    billing_client::save_auth(Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", PHONE}}}, {"remember", true}});
    const auto data = pavo_data::PavoDataPaths::defaults();
    const pavo_app::window_state::StatePaths paths{data.data, data.settings, PAVO_BIN_DIR, data.projects / "Pavo"};
    const auto state_file = pavo_app::window_state::account_state_file(
        paths, pavo_app::window_state::account_key(Value(billing_client::load_auth())));
    ASSERT_TRUE(state_file);
    Dict state = pavo_app::window_state::default_state(paths).tree();
    state.set("active_model", "kimi-k3");
    testing_support::write_file(*state_file, pavo_base::to_json(Value(state)));

    RunningPavo pavo(display(), {{"PATH", "/usr/bin:/bin"},
                                 {"PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1"},
                                 {"PAVO_SUB2API_SWITCH_URL", ""},
                                 {"PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1")}});
    ASSERT_TRUE(pavo.connect());
    EXPECT_TRUE(RunningPavo::wait_for([&] { return pavo.entry_text().starts_with("●  13800000000"); }))
        << pavo.entry_text();
    const std::string box = pavo.text_box(".");
    ASSERT_FALSE(box.empty());
    ASSERT_NO_FATAL_FAILURE(pavo.type_and_send(box, "Say pong"));
    // The answer is the conversation's last message, kept in the account's state.
    EXPECT_TRUE(RunningPavo::wait_for(
        [&] {
            try {
                return testing_support::read_file(*state_file).find("PONG-FROM-OWN-CODEX") != std::string::npos;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::seconds(180)))
        << "model requests: " << upstream.requests().size();
    bool asked = false;
    for (const auto& r : upstream.requests()) asked = asked || r.body.find("Say pong") != std::string::npos;
    EXPECT_TRUE(asked) << "the model was asked through the bridge";
    auto status = pavo.quit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n" << pavo.stderr_text();
}

} // namespace

namespace {

// A long first message makes a long conversation title. After a restart the
// highlighted row shows it as the other rows do: whole characters ending on
// "…", nothing of the label cut by the row's edge. Bare and under openbox.
TEST_F(AccountProgram, AfterARestartTheHighlightedLongTitleEndsWholeOnItsEllipsis) {
    const std::string message = "这是一个非常长的会话标题用于测试截断显示效果是否正确 MDTEST";
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "openbox" : "bare");
        std::optional<testing_support::WindowManager> openbox;
        if (managed) openbox.emplace();
        auto home = new_home();
        billing_client::save_auth(
            Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", PHONE}}}, {"remember", true}});
        const auto data = pavo_data::PavoDataPaths::defaults();
        const pavo_app::window_state::StatePaths paths{data.data, data.settings, PAVO_BIN_DIR, data.projects / "Pavo"};
        const auto state_file = pavo_app::window_state::account_state_file(
            paths, pavo_app::window_state::account_key(Value(billing_client::load_auth())));
        ASSERT_TRUE(state_file);
        auto saved_title = [&] {
            try {
                return testing_support::read_file(*state_file).find("这是一个非常长的会话标题") != std::string::npos;
            } catch (const std::exception&) {
                return false;
            }
        };
        {
            RunningPavo pavo(display(), {{"PATH", "/usr/bin:/bin"}});
            ASSERT_TRUE(pavo.connect());
            pavo.click(pavo.widget(".", "新建任务"));
            const std::string box = pavo.text_box(".");
            ASSERT_FALSE(box.empty());
            // Put in as a paste would (typed Chinese through xdotool's
            // remapped keys loses characters on a loaded display), sent by Return.
            ASSERT_NO_FATAL_FAILURE(pavo.focus(box));
            pavo.eval(box + " insert end {" + message + "}");
            ASSERT_TRUE(RunningPavo::wait_for([&] { return pavo.eval(box + " get 1.0 end-1c") == message; }));
            xdotool({"key", "Return"});
            ASSERT_TRUE(RunningPavo::wait_for(saved_title)) << "the conversation is kept under its title";
            auto status = pavo.quit();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n"
                                       << pavo.stderr_text();
        }
        RunningPavo again(display());
        ASSERT_TRUE(again.connect());
        // The row as the window first shows it, and once its layout is over.
        for (const char* when : {"shown", "settled"}) {
            SCOPED_TRACE(when);
            if (std::string_view(when) == "settled") tk::pump(1000);
            const std::string label = again.widget(".", "这是一个*");
            ASSERT_FALSE(label.empty());
            const std::string shown = again.eval(label + " cget -text");
            EXPECT_TRUE(shown.ends_with("…")) << shown;
            EXPECT_TRUE(message.starts_with(shown.substr(0, shown.size() - std::string("…").size()))) << shown;
            EXPECT_LE(std::stoi(again.eval("winfo reqwidth " + label)), std::stoi(again.eval("winfo width " + label)))
                << shown << ": cut by the row's edge";
        }
        auto status = again.quit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n" << again.stderr_text();
    }
}

} // namespace

namespace {

// The update check looks up its service's name as the window starts; the
// name server never answers. The red dot still closes the program at once:
// the close waits for no look-up. (Before, it waited until the look-up
// ended: for ever with this name server.)
TEST_F(AccountProgram, TheRedDotClosesTheProgramWhileANameLookUpHangs) {
    auto home = new_home();
    billing_client::save_billing_settings({.billing_api_url = "https://account.closing-test.example",
                                           .payment_api_url = "https://pay.closing-test.example/api/v1",
                                           .model_api_url = "https://api.closing-test.example/v1"});
    const std::filesystem::path mark = home->home() / "look-up-began";
    RunningPavo pavo(display(), {{"LD_PRELOAD", HANGING_RESOLVER}, {"HANGING_RESOLVER_MARK", mark.string()}});
    ASSERT_TRUE(pavo.connect());
    ASSERT_TRUE(RunningPavo::wait_for([&] { return std::filesystem::exists(mark); }))
        << "the update check looks its service up";
    auto status = pavo.quit();
    ASSERT_TRUE(status) << "the program did not end; its standard error:\n" << pavo.stderr_text();
    EXPECT_EQ(status->code, 0) << "signal " << status->signal << "; its standard error:\n" << pavo.stderr_text();
}

} // namespace
