// The configuration, settings, usage, sessions and OpenClaw pages: number
// formats, redaction, entry lists, input checks, and their actions on a real
// brindle.db in a temporary configuration folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "testing/temp_env.h"
#include "cli/startup/startup_services.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;
namespace fs = std::filesystem;
using navigation::RouteKind;

namespace {

// The cases sit on the edges where rounding meets a change of format, since that is where a small
// change in the formatters would show first. Percent, latency and sparkline cases also fix what
// missing, out-of-range and all-zero input looks like.
TEST(UsageFormats, CostTokensPercentAndSparkline) {
    struct {
        double usd;
        const char* text;
    } costs[] = {{99.99, "$100.0"}, {9.9996, "$10.000"}, {0, "$0.000"}, {123.4, "$123"}, {1.2345, "$1.234"}};
    // The number of decimals follows the amount before rounding: 99.99 is under 100, so it keeps
    // one decimal and rounds up to "$100.0", while 123.4 has none. In the same way 9.9996 is under
    // 10, keeps three decimals and becomes "$10.000".
    for (const auto& c : costs) EXPECT_EQ(pages::usage::format_cost(c.usd), c.text) << c.usd;
    struct {
        std::uint64_t n;
        const char* text;
    } tokens[] = {{999, "999"}, {1000, "1.0k"}, {12345, "12.3k"}, {999999, "1000.0k"}, {1000000, "1.0M"}};
    // The unit is chosen from the raw count as well, so 999999 stays in thousands and prints as
    // "1000.0k"; only a full 1000000 moves on to "1.0M".
    for (const auto& c : tokens) EXPECT_EQ(pages::usage::format_tokens(c.n), c.text) << c.n;
    EXPECT_EQ(pages::usage::format_optional_percent(std::nullopt), "-");
    // Percentages are clamped to 0..100, and a missing value is a dash, which keeps it apart from
    // a real 0%.
    EXPECT_EQ(pages::usage::format_optional_percent(250.0), "100%");
    EXPECT_EQ(pages::usage::format_optional_percent(-3.0), "0%");
    EXPECT_EQ(pages::usage::format_latency(850), "850ms");
    EXPECT_EQ(pages::usage::format_latency(std::nullopt), "-");
    // All zeros draw the lowest block. Otherwise the bars scale to the largest value: in {0, 1, 7}
    // the 7 takes the top block and the 1 is one step above the bottom.
    EXPECT_EQ(pages::usage::sparkline_text({0, 0, 0}), "▁▁▁");
    EXPECT_EQ(pages::usage::sparkline_text({7, 7}), "██");
    EXPECT_EQ(pages::usage::sparkline_text({0, 1, 7}), "▁▂█");
}

// The input mixes keys that must be hidden with near misses such as "token_count" and "keys", so
// matching any key that merely contains "token" or "key" would fail here.
TEST(Redaction, SecretLookingKeysAreMaskedWholeAndOthersKept) {
    auto v = json::Value::object(
        {{"X-Api-Key", "k1"},
         {"ANTHROPIC_AUTH_TOKEN", "t1"},
         {"client_secret", json::Value::object({{"a", 1}, {"b", json::Value::array({true, nullptr})}})},
         {"aws_secret_access_key", "s"},
         {"token_count", 5},
         {"keys", "visible"},
         {"nested", json::Value::object({{"password", "p"}, {"url", "https://x"}})}});
    const auto r = frame::redact_json(v);
    EXPECT_EQ(*r.find("X-Api-Key"), json::Value("[redacted]"));
    EXPECT_EQ(*r.find("ANTHROPIC_AUTH_TOKEN"), json::Value("[redacted]"));
    // The secret key's value is an object, and the masking goes down into it: "a" is hidden
    // although its own name is harmless, and the object keeps its shape.
    EXPECT_EQ(*r.find("client_secret")->find("a"), json::Value("[redacted]"));
    // A null below a secret key stays null, so the reader can still see that nothing was set.
    EXPECT_TRUE(r.find("client_secret")->find("b")->at(1)->is_null());
    EXPECT_EQ(*r.find("aws_secret_access_key"), json::Value("[redacted]"));
    EXPECT_EQ(*r.find("token_count"), json::Value(5));
    EXPECT_EQ(*r.find("keys"), json::Value("visible"));
    // An ordinary parent such as "nested" is searched too: its password is masked while the url
    // beside it stays readable.
    EXPECT_EQ(*r.find("nested")->find("password"), json::Value("[redacted]"));
    EXPECT_EQ(*r.find("nested")->find("url"), json::Value("https://x"));
}

TEST(ConfigPage, OpenClawListsItsOwnEntriesAndTheFilterNarrowsThem) {
    using pages::config::ConfigItem;
    // The other apps list eleven entries; OpenClaw adds its four pages after
    // "Local Proxy".
    const std::vector<ConfigItem> common{
        ConfigItem::ShowConfigPath, ConfigItem::ShowFullConfig,      ConfigItem::ExportConfig,
        ConfigItem::ImportConfig,   ConfigItem::BackupConfig,        ConfigItem::RestoreConfig,
        ConfigItem::ValidateConfig, ConfigItem::CommonConfigSnippet, ConfigItem::LocalProxy,
        ConfigItem::WebDavSync,     ConfigItem::ResetConfig};
    std::vector<ConfigItem> openclaw = common;
    // "Local Proxy" has index 8 in the common list, so inserting at 9 puts the four pages between
    // it and WebDavSync, for fifteen entries in all. The comparison below is of whole vectors, so
    // the order counts as much as the contents.
    openclaw.insert(openclaw.begin() + 9, {ConfigItem::WorkspaceFiles, ConfigItem::EnvVariables,
                                           ConfigItem::ToolPermissions, ConfigItem::AgentsConfig});
    for (core::AppType a : {core::AppType::Claude, core::AppType::Codex, core::AppType::Hermes})
        EXPECT_EQ(pages::config::filtered_config_items(navigation::App(a, brindle::cli::tui::testing::test_table())),
                  common);
    EXPECT_EQ(pages::config::filtered_config_items(
                  navigation::App(core::AppType::OpenClaw, brindle::cli::tui::testing::test_table())),
              openclaw);
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // The spaces and capitals are deliberate: the filter is trimmed and matched without regard to
    // case.
    app.filter = " CONFIG ";
    // Every entry with "config" in its title.
    EXPECT_EQ(pages::config::filtered_config_items(app).size(), 9u);
    app.filter = "zzz";
    EXPECT_TRUE(pages::config::filtered_config_items(app).empty());
}

// Both tables run each text through the parser and through the dialog's check, so the two cannot
// drift apart: whatever the parser refuses must also give the user a message, and whatever it
// takes must give none.
TEST(ProxyInputs, AddressAndPortChecks) {
    struct {
        const char* text;
        const char* address; // null: refused
    } addresses[] = {{"127.0.0.1", "127.0.0.1"}, {"localhost", "localhost"}, {"0.0.0.0", "0.0.0.0"},
                     {" 10.0.0.5 ", "10.0.0.5"}, {"+1.2.3.4", "1.2.3.4"},    {"256.1.1.1", nullptr},
                     {"127.0.0.256", nullptr},   {"-1.2.3.4", nullptr},      {"example.com", nullptr},
                     {"1.2.3", nullptr},         {"1.2.3.4.5", nullptr},     {"", nullptr}};
    for (const auto& c : addresses) {
        const auto got = pages::config::parse_listen_address(c.text);
        EXPECT_EQ(got.has_value(), c.address != nullptr) << c.text;
        // A mismatch has already been reported by the line above; this condition only keeps a
        // failing row from reading an empty result or a null expected text.
        if (got && c.address) {
            EXPECT_EQ(*got, c.address);
        }
        // The check returns a message only for bad input, so an empty string here means the
        // address was accepted.
        EXPECT_EQ(pages::config::check_listen_address(c.text).value_or(""),
                  c.address ? "" : "Invalid address. Enter a valid IPv4 address, localhost, or 0.0.0.0");
    }
    struct {
        const char* text;
        int port; // 0: refused
    } ports[] = {{"1024", 1024}, {"65535", 65535},   {"+8080", 8080}, {" 2000 ", 2000}, {"80", 0},  {"1023", 0},
                 {"65536", 0},   {"99999999999", 0}, {"80a", 0},      {"-1024", 0},     {"abc", 0}, {"", 0}};
    for (const auto& c : ports) {
        const auto got = pages::config::parse_listen_port(c.text);
        // Zero can stand for a refusal because the lowest accepted port is 1024. "99999999999"
        // does not fit in 32 bits and must be refused, not wrapped into a valid number.
        EXPECT_EQ(got.value_or(0), c.port) << c.text;
        EXPECT_EQ(pages::config::check_listen_port(c.text).value_or(""),
                  c.port ? "" : "Invalid port. Enter a number between 1024 and 65535");
    }
    EXPECT_TRUE(pages::config::is_loopback_address("127.0.0.1"));
    EXPECT_TRUE(pages::config::is_loopback_address("localhost"));
    EXPECT_FALSE(pages::config::is_loopback_address("0.0.0.0"));
}

TEST(UsageRanges, BucketsPerRangeAndCustomRangeParsing) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // local_midnight(n) goes back n days from today, so a range that includes today starts at n =
    // days - 1: 6 for seven daily buckets, 29 for thirty. Today alone is cut into 24 hours.
    EXPECT_EQ(data::empty_buckets(data::UsageRangeKind::Today, data::local_midnight(0), now).size(), 24u);
    EXPECT_EQ(data::empty_buckets(data::UsageRangeKind::Last7Days, data::local_midnight(6), now).size(), 7u);
    EXPECT_EQ(data::empty_buckets(data::UsageRangeKind::Last30Days, data::local_midnight(29), now).size(), 30u);
    const auto day = data::local_midnight(3);
    // Up to 86400 seconds a custom range is drawn in hours with both ends included, hence 25
    // buckets and not 24. One second more switches it to days, and the range then touches two of
    // them.
    EXPECT_EQ(data::empty_buckets(data::UsageRangeKind::Custom, day, day + 86400).size(), 25u); // hours
    EXPECT_EQ(data::empty_buckets(data::UsageRangeKind::Custom, day, day + 86401).size(), 2u);  // days

    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // This is a round trip: the text is parsed, stored in the page's state, and turned back into a
    // label that must equal the text typed.
    auto range = pages::usage::parse_custom_range("2025-06-01..2025-06-05");
    ASSERT_TRUE(range.has_value());
    pages::usage::set_custom_range(app, range->first, range->second);
    EXPECT_EQ(test_part<data::UsagePageState>(app).range, data::UsageRangeKind::Custom);
    EXPECT_EQ(data::range_label(data::UsageRangeKind::Custom, test_part<data::UsagePageState>(app).custom_start,
                                test_part<data::UsagePageState>(app).custom_end),
              "2025-06-01..2025-06-05");
    // Every separator the dialog takes gives the same range.
    for (const char* same :
         {" 2025-06-01 - 2025-06-05 ", "2025-06-01 to 2025-06-05", "2025-06-01 TO 2025-06-05", "2025-06-01,2025-06-05",
          "2025-06-01，2025-06-05", "2025-06-01;2025-06-05", "2025-06-01；2025-06-05", "2025-06-01   2025-06-05"})
        EXPECT_EQ(pages::usage::parse_custom_range(same), range) << same;
    // The errors come in a fixed order: first the shape of two dates, then each date, then their
    // order, then the length. From 2015-01-01 to 2025-01-01 are 3653 days with three leap days, so
    // ending on the 8th covers 3661 days with both ends counted, and ending on the 7th covers
    // 3660, which is accepted.
    const std::pair<const char*, const char*> bad[] = {
        {"", "Use YYYY-MM-DD..YYYY-MM-DD"},
        {"2025-06-01", "Use YYYY-MM-DD..YYYY-MM-DD"},
        {"2025-06-01 2025-06-02 2025-06-03", "Use YYYY-MM-DD..YYYY-MM-DD"},
        {"2025-13-01..2025-06-05", "Use date format YYYY-MM-DD"},
        {"x..y", "Use date format YYYY-MM-DD"},
        {"2025-06-05..2025-06-01", "Start date must be before end date"},
        {"2015-01-01..2025-01-08", "Custom range cannot exceed 3660 days"},
    };
    for (const auto& [text, error] : bad) {
        auto r = pages::usage::parse_custom_range(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
    // One day under the cap is a range.
    EXPECT_TRUE(pages::usage::parse_custom_range("2015-01-01..2025-01-07").has_value());
}

// A temporary configuration folder with a real brindle.db.
class PageActions : public ::testing::Test {
protected:
    // The environment is set first, so that open_state() creates its database inside the temporary
    // folder. The opened state is local to this function and is released on return; each test then
    // opens the stored data itself.
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", config_dir().string());
        env_.set("BRINDLE_TEST_DISABLE_OPEN", "1");
        device_settings::reset_for_tests();
        auto state = brindle::cli::startup::open_state();
        ASSERT_TRUE(state) << state.error().to_string();
        core::Provider p;
        p.id = "p1";
        p.name = "One";
        // The token is the text that must never reach the screen and the base URL is the one that
        // may; the full-configuration test searches for both.
        p.settings_config =
            json::Value::object({{"env", json::Value::object({{"ANTHROPIC_AUTH_TOKEN", "sk-very-secret"},
                                                              {"ANTHROPIC_BASE_URL", "https://api.example"}})}});
        ASSERT_TRUE(database::dao::providers::save_provider(*(*state)->db, "claude", p));
    }
    // Runs while home_ and env_ are still alive, since the fixture's members are destroyed only
    // after TearDown.
    void TearDown() override { device_settings::reset_for_tests(); }
    fs::path config_dir() const { return home_.home() / ".brindle"; }
    std::string toast(const navigation::App& app) const { return app.toast ? app.toast->message : ""; }

    // Declared before env_ and therefore destroyed after it: the environment overrides end while
    // the temporary folder still exists.
    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
};

TEST_F(PageActions, FullConfigAndValidationOpenTextOverlaysWithoutSecrets) {
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    ASSERT_TRUE(pages::config::show_full_config(app));
    std::string all;
    // The overlay's lines are joined so that one search covers the whole text.
    for (const auto& l : app.overlay().lines) all += l + "\n";
    EXPECT_EQ(all.find("sk-very-secret"), std::string::npos);
    EXPECT_NE(all.find("[redacted]"), std::string::npos);
    EXPECT_NE(all.find("https://api.example"), std::string::npos);

    ASSERT_TRUE(pages::config::validate_config(app));
    // The size is asserted, not just expected, because the next lines index into the overlay. The
    // single claude provider counted there is "p1" from SetUp.
    ASSERT_EQ(app.overlay().lines.size(), 6u);
    EXPECT_EQ(app.overlay().lines[2], "claude providers:  1");
    EXPECT_EQ(app.overlay().lines[5], "MCP servers:       0");
    EXPECT_EQ(toast(app), "Validation passed.");
}

// The steps depend on their order: the export is taken while "p1" exists, the reset empties the
// store, and the import must bring exactly that provider back. Moving the export after the reset
// would leave nothing to restore.
TEST_F(PageActions, ExportImportBackupRestoreAndResetKeepTheStoreSound) {
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // Neither "nested" nor "dir" exists yet, so the export has to create the folders on the way to
    // its file.
    const fs::path out = home_.home() / "nested" / "dir" / "export.sql";
    ASSERT_TRUE(pages::config::export_config(app, out.string()));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(toast(app), "Exported to " + out.string());

    auto missing = pages::config::import_config(app, (home_.home() / "nope.sql").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(error::error_text(missing.error()).find("Import file not found: "), std::string::npos);

    ASSERT_TRUE(pages::config::backup_config(app, std::string("named")));
    EXPECT_NE(toast(app).find("Backup created: "), std::string::npos);
    auto backups = services::backup::list_backups(config_dir() / "brindle.db");
    ASSERT_TRUE(backups && !backups->empty());

    // Stray bytes beside the database replay no old rows.
    {
        // The inner scope closes the stream, so the bytes are on disk before the reset runs.
        std::ofstream wal(config_dir() / "brindle.db-wal", std::ios::binary | std::ios::trunc);
        wal << "stale log bytes";
    }
    ASSERT_TRUE(pages::config::reset_config(app));
    EXPECT_NE(toast(app).find("Config reset (backup: "), std::string::npos);
    {
        // The state is opened anew to read what is stored, and the scope releases it before the
        // import replaces the data.
        auto state = brindle::cli::startup::open_state();
        ASSERT_TRUE(state);
        auto all = database::dao::providers::get_all_providers(*(*state)->db, "claude");
        ASSERT_TRUE(all);
        EXPECT_TRUE(all->empty());
    }

    // The export predates the reset, so "p1" is back afterwards. The toast also names a backup,
    // because an import first saves the store it is about to overwrite.
    ASSERT_TRUE(pages::config::import_config(app, out.string()));
    EXPECT_NE(toast(app).find("Imported (backup: "), std::string::npos);
    auto state = brindle::cli::startup::open_state();
    ASSERT_TRUE(state);
    auto all = database::dao::providers::get_all_providers(*(*state)->db, "claude");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
}

namespace {

// The rows of `sql`'s single column, read straight from the file.
std::vector<std::string> column_of(const fs::path& db, const char* sql) {
    std::vector<std::string> out;
    sqlite3* c = nullptr;
    // Opened read-only, so a missing file is not created by the act of checking it. A failed open
    // adds a row of its own, which keeps it from passing for an empty result.
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // SQLite accepts a null statement here, so a failed prepare needs no branch. Finalizing
        // must come before the close, which refuses while statements are outstanding.
        sqlite3_finalize(st);
    } else out.emplace_back("cannot open");
    sqlite3_close(c);
    return out;
}

} // namespace

// The reset deletes the database file alone. A write-ahead log of the old
// database (a valid header, a committed provider in it), kept by a
// connection still open on it, is not replayed onto the fresh database: it
// opens sound and empty.
TEST_F(PageActions, ResetGivesASoundEmptyDatabaseBesideALogOfTheOldOne) {
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    const fs::path db = config_dir() / "brindle.db";
    fs::path wal_path = db;
    // += extends the file name itself, giving "brindle.db-wal"; the / operator would look for a
    // file inside a folder.
    wal_path += "-wal";
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    // Automatic checkpoints are turned off so the committed row stays in the log and is not moved
    // into the main file. The connection must also stay open, because closing the last one would
    // checkpoint the log and normally delete it.
    ASSERT_EQ(sqlite3_exec(c,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO providers (id, "
                           "app_type, name, settings_config) VALUES ('from-log', 'claude', 'From Log', '{}');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(c);
    const std::string wal = testing_support::read_file(wal_path);
    // A log's header takes 32 bytes, so a larger file proves that it holds frames as well, that
    // is, the insert above.
    ASSERT_GT(wal.size(), 32u);
    ASSERT_EQ(wal.substr(0, 4), std::string("\x37\x7f\x06\x82", 4)); // the log's magic number

    // The reset runs while the old connection is still open, which is the case under test. Its
    // result is kept and asserted only after the close, so a failed reset does not leak the
    // connection.
    const auto reset = pages::config::reset_config(app);
    sqlite3_close(c);
    ASSERT_TRUE(reset);
    EXPECT_EQ(column_of(db, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    // "p1" could only return from the old main file and "from-log" only from the old log, so the
    // empty result rules out both sources.
    EXPECT_EQ(column_of(db, "SELECT id FROM providers WHERE id IN ('p1', 'from-log')"), std::vector<std::string>{});
}

TEST_F(PageActions, ListenAddressBeyondLoopbackIsSavedWithAWarning) {
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // The call succeeds: an address open to the network is allowed and stored, and only the
    // toast's level and text differ from the loopback case below.
    ASSERT_TRUE(pages::config::set_proxy_listen_address(app, "0.0.0.0"));
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->level, navigation::ToastLevel::Warning);
    EXPECT_NE(app.toast->message.find("other machines"), std::string::npos);
    // The settings are loaded again instead of being read from the app, which proves that the
    // address was saved.
    auto p = pages::load_proxy_settings(core::AppType::Claude);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->listen_address, "0.0.0.0");

    ASSERT_TRUE(pages::config::set_proxy_listen_address(app, "127.0.0.1"));
    EXPECT_EQ(app.toast->level, navigation::ToastLevel::Success);
    ASSERT_TRUE(pages::config::set_proxy_listen_port(app, 16000));
    p = pages::load_proxy_settings(core::AppType::Claude);
    ASSERT_TRUE(p);
    // Setting the port must leave the address saved just before it as it was.
    EXPECT_EQ(p->listen_address, "127.0.0.1");
    EXPECT_EQ(p->listen_port, 16000);

    // Failover needs a queue first.
    auto on = pages::config::set_auto_failover(app, true);
    ASSERT_FALSE(on);
    EXPECT_NE(error::error_text(on.error()).find("Failover queue is empty"), std::string::npos);
}

// The first half calls the loader directly; the second goes through the page and its worker, and
// counts the loads asked for by the state's counter.
TEST_F(PageActions, UsageTotalsAndTrendComeFromTheRequestLog) {
    {
        auto db = database::Database::init();
        ASSERT_TRUE(db);
        // The lock and the database handle end with this block, before the loaders below open the
        // data for themselves.
        auto guard = (*db)->lock();
        ASSERT_TRUE(guard);
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        for (int i = 0; i < 3; ++i) {
            // One row a day at a minute before this time of day, the oldest failing with 500. Each
            // has 100 + 50 tokens, so a week holds 3 requests, 2 successes and 450 tokens: failed
            // requests count towards the tokens too.
            auto ok = guard->conn().execute(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                "output_tokens, total_cost_usd, latency_ms, status_code, created_at) VALUES (?1, 'p1', 'claude', "
                "'claude-x', 100, 50, '0.5', 800, ?2, ?3)",
                "r" + std::to_string(i), i == 2 ? 500 : 200, now - i * 86400 - 60);
            ASSERT_TRUE(ok) << ok.error().message;
        }
    }
    auto today = data::load_usage(core::AppType::Claude, data::UsageRangeKind::Today, 0, 0);
    ASSERT_TRUE(today) << error::error_text(today.error());
    // Only the bucket count is checked for today: in the first minute after midnight the newest
    // row, dated 60 seconds back, belongs to yesterday.
    EXPECT_EQ(today->trend.size(), 24u);
    auto week = data::load_usage(core::AppType::Claude, data::UsageRangeKind::Last7Days, 0, 0);
    ASSERT_TRUE(week);
    EXPECT_EQ(week->totals.requests, 3u);
    EXPECT_EQ(week->totals.successes, 2u);
    EXPECT_EQ(week->totals.tokens(), 450u);
    EXPECT_EQ(week->trend.size(), 7u);
    // The trend is summed over its buckets so that a row dropped or counted twice between days
    // shows up against the totals.
    std::uint64_t sum = 0, errors = 0;
    for (const auto& b : week->trend) {
        sum += b.requests;
        errors += b.errors;
    }
    EXPECT_EQ(sum, 3u);
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(week->recent.size(), 3u);
    EXPECT_EQ(week->providers.size(), 1u);

    // On the page the snapshot's usage is shown; what it lacks is asked of
    // the worker once, and one answer brings all three fixed ranges with the
    // app's newest rows and row count of all time.
    const int claude = static_cast<int>(core::AppType::Claude);
    // Declared before the app, which keeps a pointer to it, so it is destroyed after the app.
    work::Jobs jobs;
    navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table(), &jobs);
    app.navigate({RouteKind::Usage});
    data::UiData shown;
    shown.app = core::AppType::Claude;
    pages::prepare(app, shown);
    auto& st = test_part<data::UsagePageState>(app);
    EXPECT_TRUE(st.is_range_loading(claude, data::UsageRangeKind::Last30Days, 0, 0));
    // The counter rises with each load asked for, so comparing it later tells whether a call to
    // prepare() asked for anything.
    const auto asked = st.counter;
    pages::prepare(app, shown);
    EXPECT_EQ(st.counter, asked) << "a fixed load already asked for is not asked again";
    pages::wait_page_load(app, shown);
    ASSERT_TRUE(shown.usage.loaded);
    EXPECT_FALSE(st.is_range_loading(claude, data::UsageRangeKind::Today, 0, 0));
    EXPECT_EQ(shown.usage.fixed[0].trend.size(), 24u);
    EXPECT_EQ(shown.usage.fixed[1].totals.requests, 3u);
    EXPECT_EQ(shown.usage.fixed[1].trend.size(), 7u);
    EXPECT_EQ(shown.usage.fixed[2].totals.requests, 3u);
    EXPECT_EQ(shown.usage.fixed[2].trend.size(), 30u);
    for (const auto& range : shown.usage.fixed) {
        EXPECT_EQ(range.recent.size(), 3u);
        EXPECT_EQ(range.row_count, 3);
    }
    // Switching between the fixed ranges reads nothing.
    for (auto range : {data::UsageRangeKind::Last30Days, data::UsageRangeKind::Today}) {
        // The range is set directly in the page's state; since one answer filled all three fixed
        // ranges, prepare() finds the data there and the counter stands still.
        st.range = range;
        pages::prepare(app, shown);
        EXPECT_EQ(st.counter, asked);
        ASSERT_NE(pages::usage::usage_of(app, shown), nullptr);
    }
    // A change of the data asks again; the answer to the load asked for
    // before it is not taken, the newer one is.
    pages::mark_stale(app);
    // Two loads are asked for in a row, each after a change, which makes the first outdated before
    // its answer is used. Waiting must end with the newer answer shown and nothing left pending or
    // in flight.
    pages::prepare(app, shown);
    pages::mark_stale(app);
    pages::prepare(app, shown);
    EXPECT_EQ(st.counter, asked + 2);
    pages::wait_page_load(app, shown);
    EXPECT_TRUE(st.pending.empty());
    EXPECT_TRUE(st.in_flight.empty());
    EXPECT_EQ(shown.usage.fixed[1].totals.requests, 3u);
    // A whole load of the snapshot carries the usage and the prices too.
    auto whole = data::UiData::load(core::AppType::Claude);
    ASSERT_TRUE(whole) << error::error_text(whole.error());
    ASSERT_TRUE(whole->usage.loaded);
    EXPECT_EQ(whole->usage.fixed[1].totals.requests, 3u);
    // The 30-day use of the prices, or of the models no price matched, came along.
    std::uint64_t priced_tokens = whole->pricing.unpriced_tokens;
    for (const auto& row : whole->pricing.rows) priced_tokens += row.tokens;
    EXPECT_EQ(priced_tokens, 450u);
    // A cancelled load stops before it reads.
    data::PageLoadTicket cancelled;
    cancelled.cancel();
    EXPECT_FALSE(data::load_usage(core::AppType::Claude, data::UsageRangeKind::Today, 0, 0, &cancelled));
}

TEST_F(PageActions, PricingFoldsEachGroupIntoThePriceThatExplainsItsCost) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        auto db = database::Database::init();
        ASSERT_TRUE(db);
        auto guard = (*db)->lock();
        ASSERT_TRUE(guard);
        // Each model has the same price for input and output tokens. With a million input tokens
        // and no output in every log row, the expected cost is simply the price times the
        // multiplier.
        for (auto [id, price] : {std::pair{"fold-cheap", "1"}, std::pair{"fold-dear", "10"}})
            ASSERT_TRUE(guard->conn().execute(
                "INSERT INTO model_pricing (model_id, display_name, input_cost_per_million, output_cost_per_million) "
                "VALUES (?1, ?1, ?2, ?2)",
                std::string(id), std::string(price)));
        // One million input tokens each: 1 USD at the cheap price, 10 at the dear one.
        struct {
            const char* response;
            const char* request;
            const char* cost;
            const char* multiplier;
        } logs[] = {
            {"fold-cheap", "fold-dear", "10", "1"},  // billed at the request model's price
            {"fold-dear", "fold-cheap", "9.5", "1"}, // the response model's price is closer
            {"fold-cheap", "fold-dear", "11", "2"},  // 2 or 20 after the multiplier: equally far, the response's
            {"nobody-x", "", "0.25", "1"},           // no price at all
        };
        int i = 0;
        // Row 0 costs 10: the response's price gives 1 and the request's gives 10, so "fold-dear"
        // wins. Row 1 costs 9.5: 10 is 0.5 away and 1 is 8.5 away, again "fold-dear". Row 2 costs
        // 11 with multiplier 2: 2 and 20 are both 9 away, and the tie goes to the response's
        // "fold-cheap".
        for (const auto& l : logs) {
            auto ok = guard->conn().execute(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
                "input_tokens, output_tokens, total_cost_usd, cost_multiplier, latency_ms, status_code, created_at) "
                "VALUES (?1, 'p1', 'claude', ?2, ?3, 1000000, 0, ?4, ?5, 800, 200, ?6)",
                "f" + std::to_string(i), std::string(l.response), std::string(l.request), std::string(l.cost),
                std::string(l.multiplier), now - 60 - i);
            ASSERT_TRUE(ok) << ok.error().message;
            ++i;
        }
    }
    auto pricing = data::load_pricing(core::AppType::Claude);
    ASSERT_TRUE(pricing) << error::error_text(pricing.error());
    std::map<std::string, std::uint64_t> requests;
    // Collected by model id, because other prices may be listed beside the two inserted here.
    for (const auto& r : pricing->rows) requests[r.price.model_id] = r.requests;
    EXPECT_EQ(requests["fold-dear"], 2u);
    EXPECT_EQ(requests["fold-cheap"], 1u);
    // "nobody-x" matches no price, yet its logged cost of 0.25 is not lost: it is reported apart
    // from the priced rows.
    EXPECT_EQ(pricing->unpriced_models, 1u);
    EXPECT_DOUBLE_EQ(pricing->unpriced_cost_usd, 0.25);
    // Used prices sort first, the most used on top.
    ASSERT_GE(pricing->rows.size(), 2u);
    // With two requests against one, "fold-dear" comes before "fold-cheap", and prices without any
    // use follow after both.
    EXPECT_EQ(pricing->rows[0].price.model_id, "fold-dear");
}

} // namespace
