// The ChatGPT accounts through the managed-accounts worker on a real account
// store file: loading, refusal, default and removal in the order sent, and the
// provider form's account picker over the App's snapshot (not loaded, no
// accounts, the list and the binding it makes).
#include <gtest/gtest.h>

#include "cli/base/i18n.h"
#include "cli/tui/work/managed_accounts.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/views.h"
#include "console/tests/tui/screen_text.h"
#include "json/reader.h"
#include "json/codec.h"
#include "testing/temp_env.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;
using brindle::cli::tui::testing::screen_text;
using provider_form::ProviderForm;
using Kind = navigation::Overlay::Kind;

namespace {

using brindle::cli::tui::terminal::Buffer;
using brindle::cli::tui::terminal::KeyCode;

class ManagedAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
        // Two signed-in accounts; bob is the default.
        testing_support::write_file(store(), R"({"version":1,"default_account_id":"acc-2","accounts":{
              "acc-1":{"account_id":"acc-1","email":"alice@example.com","refresh_token":"rt-1","authenticated_at":100},
              "acc-2":{"account_id":"acc-2","email":"bob@example.com","refresh_token":"rt-2","authenticated_at":50}}})");
        const auto p = json::parse(R"({"id":"gpt","name":"GPT","settingsConfig":{"env":{}},
                                       "meta":{"providerType":"codex_oauth"}})");
        app_.form = std::make_shared<ProviderForm>(provider_form::form_from_provider(
            core::AppType::Claude, *json::from_value<core::Provider>(*p), std::nullopt));
    }
    std::filesystem::path store() const { return home_.home() / ".brindle" / "codex_oauth_auth.json"; }
    ProviderForm& form() { return *dynamic_cast<ProviderForm*>(app_.form.get()); }
    // Lets the worker answer everything sent so far, as the run loop would.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            jobs_.wait();
            jobs_.drain(app_);
        }
    }
    std::string screen() {
        Buffer b(100, 30);
        frame::draw(b, app_, data_);
        return screen_text(b);
    }
    void open_picker() {
        form().selected = 3; // ChatGPT Account
        (void)app_.handle_key(data_, {KeyCode::Enter});
        ASSERT_EQ(app_.overlay().kind, Kind::AccountPicker);
    }
    const data::AccountsPageState& page() const { return test_part<data::AccountsPageState>(app_); }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    work::Jobs jobs_;
    navigation::App app_{core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs_};
    data::UiData data_;
};

TEST_F(ManagedAccounts, ThePickerShowsTheWorkersSnapshotAndBindsTheChosenAccount) {
    // Before the worker answered: not loaded, only the follow-default row.
    open_picker();
    EXPECT_NE(screen().find("Not loaded"), std::string::npos) << screen();
    (void)app_.handle_key(data_, {KeyCode::Down});
    EXPECT_EQ(app_.overlay().row(), 0u);

    work::accounts::request_status(app_);
    EXPECT_TRUE(page().busy);
    settle();
    EXPECT_FALSE(page().busy);
    const std::string shown = screen();
    for (const char* row : {"✓  Follow default", "   bob@example.com (default)", "   alice@example.com"})
        EXPECT_NE(shown.find(row), std::string::npos) << row << "\n" << shown;
    EXPECT_EQ(shown.find("rt-1"), std::string::npos) << "no token is shown";
    // Default first: the third row is alice.
    (void)app_.handle_key(data_, {KeyCode::Down});
    (void)app_.handle_key(data_, {KeyCode::Down});
    (void)app_.handle_key(data_, {KeyCode::Down});
    (void)app_.handle_key(data_, {KeyCode::Enter});
    EXPECT_EQ(app_.overlay().kind, Kind::None);
    EXPECT_EQ(form().bound_account, "acc-1");
    open_picker();
    EXPECT_EQ(app_.overlay().row(), 0u) << "the cursor starts on the first row";
    EXPECT_NE(screen().find("✓  alice@example.com"), std::string::npos) << screen();
    (void)app_.handle_key(data_, {KeyCode::Enter});
    EXPECT_FALSE(form().bound_account);

    // A refused refresh tells why and drops a snapshot of another source.
    work::accounts::request_status(app_, "github");
    settle();
    ASSERT_TRUE(app_.toast);
    EXPECT_EQ(app_.toast->message, "Failed to refresh managed accounts: Unsupported auth provider: github");
    EXPECT_EQ(app_.toast->level, navigation::ToastLevel::Warning);
    EXPECT_FALSE(page().overview);
    open_picker();
    app_.toast.reset(); // its box covers the middle of the picker
    EXPECT_NE(screen().find("Not loaded"), std::string::npos) << screen();
    // A refused refresh of the same source keeps what was read before.
    work::accounts::request_status(app_);
    settle();
    ASSERT_TRUE(page().overview);
    work::accounts::send(app_, {work::accounts::RequestKind::Status, "github", {}});
    test_part<data::AccountsPageState>(app_).source = "github"; // as if it had been read for that source
    settle();
    EXPECT_TRUE(page().overview);
}

TEST_F(ManagedAccounts, DefaultAndRemovalRunInOrderAndClearTheFormsBinding) {
    form().bound_account = "acc-1";
    work::accounts::request_status(app_);
    work::accounts::send(app_, {work::accounts::RequestKind::SetDefault, work::accounts::kCodexOAuth, "acc-1"});
    work::accounts::send(app_, {work::accounts::RequestKind::Remove, work::accounts::kCodexOAuth, "acc-2"});
    work::accounts::request_status(app_);
    settle();
    ASSERT_TRUE(page().overview);
    ASSERT_EQ(page().overview->accounts.size(), 1u);
    EXPECT_EQ(page().overview->accounts[0].id, "acc-1");
    EXPECT_EQ(page().overview->default_account_id, "acc-1");
    EXPECT_EQ(form().bound_account, "acc-1") << "another account's removal keeps the binding";
    EXPECT_EQ(testing_support::read_file(store()).find("acc-2"), std::string::npos);

    work::accounts::send(app_, {work::accounts::RequestKind::Remove, work::accounts::kCodexOAuth, "acc-1"});
    settle();
    EXPECT_EQ(app_.toast->message, "Account removed.");
    EXPECT_FALSE(form().bound_account);
    ASSERT_TRUE(page().overview);
    EXPECT_TRUE(page().overview->accounts.empty());
    // No accounts and no follow-default row: the picker says so; any key closes it.
    app_.dismiss_overlay();
    test_overlay(app_).kind = Kind::AccountPicker;
    test_overlay(app_).args = {work::accounts::kCodexOAuth};
    app_.toast.reset();
    EXPECT_NE(screen().find("Not authenticated"), std::string::npos) << screen();
    (void)app_.handle_key(data_, {KeyCode::Down});
    EXPECT_EQ(app_.overlay().kind, Kind::None);

    struct Case {
        work::accounts::RequestKind kind;
        std::string toast;
        navigation::ToastLevel level;
    } refusals[] = {
        {work::accounts::RequestKind::SetDefault, "Failed to set default account: ", navigation::ToastLevel::Error},
        {work::accounts::RequestKind::Remove, "Failed to remove account: ", navigation::ToastLevel::Error},
    };
    for (const auto& c : refusals) {
        work::accounts::send(app_, {c.kind, "github", "acc-9"});
        settle();
        EXPECT_EQ(app_.toast->message, c.toast + "Unsupported auth provider: github");
        EXPECT_EQ(app_.toast->level, c.level);
        EXPECT_FALSE(page().busy);
    }
}

} // namespace

namespace {

using brindle::cli::tui::terminal::Buffer;

// A default id that names no account any more: the summary names the
// account flagged default, the list marks that account, and the details
// panel, which counts only the id, reads "None".
TEST(ManagedAccountsPage, SummaryAndListFollowTheFlagWhereTheIdNamesNoAccount) {
    (void)cli::base::i18n::set_language(cli::base::i18n::Language::English);
    navigation::App a(core::AppType::Codex, brindle::cli::tui::testing::test_table());
    a.navigate({navigation::RouteKind::SettingsAccounts});
    a.content_focus = true;
    services::codex_oauth::AccountOverview o;
    o.default_account_id = "acc-gone";
    o.signed_in = true;
    o.accounts = {{"acc-1", "alice@example.com", std::nullopt, 100, false},
                  {"acc-2", "bob@example.com", std::nullopt, 50, true}};
    test_part<data::AccountsPageState>(a).overview = o;
    Buffer b(120, 36);
    frame::draw(b, a, data::UiData{});
    const std::string shown = screen_text(b);
    std::string summary;
    for (std::size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1)
        if (summary.empty() && shown.substr(at, end - at).find("ChatGPT ·") != std::string::npos)
            summary = shown.substr(at, end - at);
    EXPECT_NE(summary.find("bob@example.com"), std::string::npos) << shown;
    EXPECT_NE(shown.find("✓  bob@example.com"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("✓  alice@example.com"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Default Account : None"), std::string::npos) << shown;
}

} // namespace

// The ChatGPT sign-in service words its failures in Chinese only: the
// English interface shows them in English, the Chinese one as they are.
TEST(ManagedAccountTexts, SignInFailuresReadInTheInterfacesLanguage) {
    using brindle::cli::base::i18n::Language;
    namespace i18n = brindle::cli::base::i18n;
    const struct {
        const char *service, *english;
    } cases[] = {
        {"网络错误: connection refused", "Network error: connection refused"},
        {"等待用户授权中", "Waiting for the user to authorize"},
        {"Codex OAuth token unavailable: 账号不存在: acc-1", "Codex OAuth token unavailable: Account not found: acc-1"},
        {"OAuth Token 获取失败: HTTP 500", "Failed to get the OAuth token: HTTP 500"},
        {"plain English stays", "plain English stays"},
    };
    ASSERT_TRUE(i18n::set_language(Language::English));
    for (const auto& c : cases) EXPECT_EQ(work::accounts::oauth_text(c.service), c.english);
    ASSERT_TRUE(i18n::set_language(Language::Chinese));
    for (const auto& c : cases) EXPECT_EQ(work::accounts::oauth_text(c.service), c.service);
    ASSERT_TRUE(i18n::set_language(Language::English));
}
