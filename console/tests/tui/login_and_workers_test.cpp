// The ChatGPT device sign-in as the Accounts page keeps it (the sticky code
// toast, the polls the run loop sends, expiry and calling it off, the list
// once it ends) and the named workers that run the UI's slow jobs one at a
// time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/frame/views.h"
#include "console/tests/tui/screen_text.h"
#include "testing/temp_env.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::KeyCode;
using brindle::cli::tui::testing::screen_text;
using Kind = navigation::Overlay::Kind;
namespace auth = services::codex_oauth::auth;

namespace {

using brindle::cli::tui::terminal::Buffer;

class DeviceLogin : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        // Nothing listens there: a poll that is sent fails at once.
        env_.set("BRINDLE_OPENAI_AUTH_URL", "http://127.0.0.1:9/auth");
        (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    }
    // The answer of a started sign-in, as the worker gives it.
    void started(std::uint64_t expires_in, std::uint64_t interval) {
        work::accounts::Response r{{work::accounts::RequestKind::StartLogin, work::accounts::kCodexOAuth, {}},
                                   services::codex_oauth::AccountOverview{}};
        r.started = auth::ManagedAuthDeviceCode{work::accounts::kCodexOAuth,   "dev-1",    "CODE-1",
                                                "https://auth.example/device", expires_in, interval};
        work::accounts::apply(app_, r);
    }
    work::accounts::Response polled(std::string device, std::optional<auth::ManagedAuthAccount> account) {
        work::accounts::Response r{
            {work::accounts::RequestKind::PollLogin, work::accounts::kCodexOAuth, std::move(device)},
            services::codex_oauth::AccountOverview{}};
        r.signed_in = std::move(account);
        return r;
    }
    std::string screen() {
        Buffer b(120, 36);
        frame::draw(b, app_, data_);
        return screen_text(b);
    }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    work::Jobs jobs_;
    navigation::App app_{core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs_};
    data::UiData data_;
};

} // namespace

TEST(TickDurations, SecondsBecomeWholeTicksOfTwoHundredMilliseconds) {
    EXPECT_EQ(navigation::ticks_for_seconds(0), 1);
    EXPECT_EQ(navigation::ticks_for_seconds(1), 5);
    EXPECT_EQ(navigation::ticks_for_seconds(900), 4500);
    EXPECT_EQ(navigation::ticks_for_seconds(~0ull), std::numeric_limits<long>::max());
}

TEST_F(DeviceLogin, TheCodeStaysOnScreenUntilTheSignInEndsAndExpiresOnItsDeadline) {
    started(2, 1); // lives 10 ticks, polled every 5
    ASSERT_TRUE(test_part<data::AccountsPageState>(app_).chatgpt_login);
    EXPECT_EQ(test_part<data::AccountsPageState>(app_).chatgpt_login->deadline_tick, 10);
    EXPECT_EQ(test_part<data::AccountsPageState>(app_).chatgpt_login->interval_ticks, 5);
    ASSERT_TRUE(app_.toast && app_.toast->sticky);
    const auto shown = screen();
    for (const char* part : {"ChatGPT login in progress", "Code: CODE-1",
                             "Verification URL: https://auth.example/device", "Press Esc to cancel"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    // A sticky toast never ages.
    for (int i = 0; i < 9; ++i) app_.on_tick();
    ASSERT_TRUE(app_.toast && app_.toast->sticky);
    // Esc asks first; the deadline closes that question too.
    (void)app_.handle_key(data_, {KeyCode::Esc});
    ASSERT_EQ(app_.overlay().kind, Kind::Confirm);
    EXPECT_EQ(app_.overlay().confirm, navigation::ConfirmAction::CancelChatGptLogin);
    app_.on_tick();
    EXPECT_FALSE(test_part<data::AccountsPageState>(app_).chatgpt_login);
    EXPECT_EQ(app_.overlay().kind, Kind::None);
    ASSERT_TRUE(app_.toast);
    EXPECT_EQ(app_.toast->message, "Login expired.");
    EXPECT_EQ(app_.toast->level, navigation::ToastLevel::Warning);
    EXPECT_FALSE(app_.toast->sticky);
}

TEST_F(DeviceLogin, PollsOfAnotherSignInAreDroppedAndTheSignedInAccountJoinsTheSnapshot) {
    started(900, 5);
    const auto stale =
        polled("dev-0", auth::ManagedAuthAccount{"acc-0", work::accounts::kCodexOAuth, "old@example.com"});
    work::accounts::apply(app_, stale);
    ASSERT_TRUE(test_part<data::AccountsPageState>(app_).chatgpt_login)
        << "an answer for another sign-in changes nothing";
    work::accounts::apply(app_, polled("dev-1", std::nullopt)); // still pending
    ASSERT_TRUE(test_part<data::AccountsPageState>(app_).chatgpt_login);
    EXPECT_TRUE(app_.toast && app_.toast->sticky);

    auth::ManagedAuthAccount alice{"acc-1", work::accounts::kCodexOAuth, "alice@example.com"};
    work::accounts::apply(app_, polled("dev-1", alice));
    EXPECT_FALSE(test_part<data::AccountsPageState>(app_).chatgpt_login);
    ASSERT_TRUE(app_.toast);
    EXPECT_EQ(app_.toast->message, "ChatGPT login finished: alice@example.com");
    const auto& snap = test_part<data::AccountsPageState>(app_).overview;
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->accounts.size(), 1u);
    EXPECT_EQ(snap->accounts[0].login, "alice@example.com");
    EXPECT_EQ(snap->default_account_id, "acc-1");
}

// The Accounts page marks its first row once a sign-in ends, whichever row
// was marked before; the details pane shows that account.
TEST_F(DeviceLogin, AFinishedSignInMarksTheFirstAccountOfTheList) {
    app_.navigate({navigation::RouteKind::SettingsAccounts});
    started(900, 5);
    auto& st = test_part<data::AccountsPageState>(app_);
    services::codex_oauth::AccountOverview known;
    for (const char* id : {"acc-first", "acc-second"}) {
        services::codex_oauth::CodexAccountSummary a;
        a.id = id;
        a.login = std::string(id) + "@example.com";
        known.accounts.push_back(a);
    }
    known.default_account_id = "acc-first";
    st.overview = known;
    st.source = work::accounts::kCodexOAuth;
    st.index = 1;
    ASSERT_TRUE(brindle::cli::tui::testing::box_shows(screen(), "Account Details", "acc-second")) << screen();

    work::accounts::apply(
        app_, polled("dev-1", auth::ManagedAuthAccount{"acc-new", work::accounts::kCodexOAuth, "new@example.com"}));
    ASSERT_EQ(st.overview->accounts.size(), 3u);
    const auto shown = screen();
    EXPECT_TRUE(brindle::cli::tui::testing::box_shows(shown, "Account Details", "acc-first")) << shown;
    EXPECT_FALSE(brindle::cli::tui::testing::box_shows(shown, "Account Details", "acc-second")) << shown;
}

TEST_F(DeviceLogin, CallingItOffDropsTheCodeAndAFailedStartSaysWhy) {
    started(900, 5);
    pages::config::cancel_sign_in(app_);
    EXPECT_FALSE(test_part<data::AccountsPageState>(app_).chatgpt_login);
    ASSERT_TRUE(app_.toast);
    EXPECT_EQ(app_.toast->message, "ChatGPT login cancelled.");
    EXPECT_EQ(screen().find("CODE-1"), std::string::npos);
    // Esc now does what it does on the page instead of asking.
    (void)app_.handle_key(data_, {KeyCode::Esc});
    EXPECT_NE(app_.overlay().confirm, navigation::ConfirmAction::CancelChatGptLogin);

    work::accounts::Response failed{{work::accounts::RequestKind::StartLogin, work::accounts::kCodexOAuth, {}},
                                    std::unexpected(std::string("device code refused"))};
    work::accounts::apply(app_, failed);
    ASSERT_TRUE(app_.toast);
    EXPECT_EQ(app_.toast->message, "ChatGPT login failed: device code refused");
    EXPECT_EQ(app_.toast->level, navigation::ToastLevel::Error);
}

TEST_F(DeviceLogin, TheRunLoopPollsOnceEveryIntervalAndNotWhileAPollIsOut) {
    started(900, 1);
    work::accounts::drive_login(app_);
    ASSERT_TRUE(test_part<data::AccountsPageState>(app_).chatgpt_login);
    EXPECT_TRUE(test_part<data::AccountsPageState>(app_).chatgpt_login->polling);
    EXPECT_EQ(test_part<data::AccountsPageState>(app_).chatgpt_login->next_poll_tick, 5);
    work::accounts::drive_login(app_); // one poll at a time
    jobs_.wait();
    jobs_.drain(app_); // no auth server: the poll fails and ends the sign-in
    EXPECT_FALSE(test_part<data::AccountsPageState>(app_).chatgpt_login);
    ASSERT_TRUE(app_.toast);
    EXPECT_EQ(app_.toast->message.rfind("ChatGPT login failed: ", 0), 0u) << app_.toast->message;
}

// Jobs queued on a newest-only worker while it is busy: only the last one
// waiting runs; every worker does its jobs one at a time.
// Of the jobs waiting behind a running one, a newest-only worker runs the
// last; the usage/pricing worker the last of each view (app and range); and
// no worker ever runs two at once.
TEST(NamedWorkers, ANewestOnlyWorkerRunsTheLastWaitingJobAndNeverTwoAtOnce) {
    struct Case {
        work::Worker worker;
        std::vector<std::string> waiting_keys; // of jobs 2, 3, ...
        std::vector<int> want;
    } cases[] = {
        {work::Worker::WebDav, {"", ""}, {1, 3}},
        {work::Worker::UsagePricing, {"claude|today", "claude|7d", "codex|today", "claude|today"}, {1, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        std::atomic<int> running{0}, most{0};
        std::atomic<bool> release{false};
        std::vector<int> ran;
        std::mutex ran_mu;
        work::Jobs jobs;
        auto job = [&](int n, bool hold) {
            return [&, n, hold]() -> work::JobResult {
                const int now = ++running;
                most = std::max(most.load(), now);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (hold && !release && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                {
                    std::lock_guard lk(ran_mu);
                    ran.push_back(n);
                }
                --running;
                return nullptr;
            };
        };
        ASSERT_EQ(jobs.send(c.worker, job(1, true), "held"), work::Sent::Queued);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (running == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int n = 2;
        for (const auto& key : c.waiting_keys) ASSERT_EQ(jobs.send(c.worker, job(n++, false), key), work::Sent::Queued);
        release = true;
        jobs.wait();
        EXPECT_EQ(ran, c.want) << static_cast<int>(c.worker);
        EXPECT_EQ(most.load(), 1);
    }
}

TEST(NamedWorkers, AWorkerWhoseThreadCannotStartSaysSoAndClosesItsBox) {
    testing_support::ScopedEnv env;
    env.set("BRINDLE_TUI_TEST_FAIL_SPAWN", "brindle-speedtest");
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    work::Jobs jobs;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    test_overlay(a).kind = Kind::SpeedtestRunning;
    bool ran = false;
    EXPECT_FALSE(jobs.start_on(a, work::Worker::Speedtest, [&]() -> work::JobResult {
        ran = true;
        return nullptr;
    }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(a.overlay().kind, Kind::None);
    ASSERT_TRUE(a.toast);
    EXPECT_EQ(a.toast->message, "Speedtest is disabled for this session.");
}

// A speed test or stream check that no worker takes closes the running box
// only when it is the one for the same URL or provider, and says why.
TEST(NamedWorkers, AJobNoWorkerTakesClosesOnlyTheBoxOfItsOwnSubject) {
    testing_support::ScopedEnv env;
    env.set("BRINDLE_TUI_TEST_FAIL_SPAWN", "brindle-speedtest,brindle-stream-check");
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    struct Case {
        navigation::ActionKind action;
        Kind running;
        std::string subject, open_for;
        bool closed;
        std::string toast;
    };
    const std::vector<Case> cases{
        {navigation::ActionKind::RunSpeedtest, Kind::SpeedtestRunning, "https://a.example", "https://a.example", true,
         "Speedtest is disabled for this session."},
        {navigation::ActionKind::RunSpeedtest, Kind::SpeedtestRunning, "https://a.example", "https://b.example", false,
         "Speedtest is disabled for this session."},
        {navigation::ActionKind::RunStreamCheck, Kind::StreamCheckRunning, "p1", "p1", true,
         "Stream check is disabled for this session."},
        {navigation::ActionKind::RunStreamCheck, Kind::StreamCheckRunning, "p1", "p2", false,
         "Stream check is disabled for this session."},
    };
    for (const auto& c : cases) {
        work::Jobs jobs;
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
        auto ent = std::make_shared<work::EntityData>();
        ent->app = core::AppType::Claude;
        core::Provider p;
        p.id = "p1";
        p.name = "P1";
        ent->providers = {p};
        a.entities = ent;
        data::UiData d;
        test_overlay(a).kind = c.running;
        test_overlay(a).args = {c.open_for};
        ActionContext ctx{a, d};
        navigation::Action action{c.action};
        action.args = {c.subject};
        ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, action));
        EXPECT_EQ(a.overlay().kind == Kind::None, c.closed) << c.subject << " with the box of " << c.open_for;
        ASSERT_TRUE(a.toast);
        EXPECT_EQ(a.toast->message, c.toast);
        EXPECT_EQ(a.toast->level, navigation::ToastLevel::Warning);
    }
}
