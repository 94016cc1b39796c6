/*
 * Runs the configuration backups against a real database in a home folder made for each test:
 * creating, listing, pruning, restoring, exporting and importing. Backups are SQL texts in the
 * "backups" folder, and an id is the file name without ".sql". The tests add providers, take a
 * backup or export, change the database and then check both the stored providers and the files in
 * the folder. A restore or import first saves the present database, so its result is the id of
 * that safety backup. Opening a state also clears what interrupted runs left, so tests that plant
 * such files open the state again.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <chrono>
#include <filesystem>
#include <set>

#include "database/dao/providers.h"
#include "services/backup/config_backup.h"
#include "config_dir/config.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "testing/temp_env.h"
#include "console/tests/common/no_proxy.h"

namespace svc = brindle::services::backup;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// First line of an export. Tests put it before other text to make a file look like one, which
// alone does not get the file imported.
constexpr const char* kExport = "-- Brindle SQLite 导出\n";

class ConfigBackups : public ::testing::Test {
protected:
    // The variable is set before the reset, so settings read afterwards belong to this test's
    // folder. The settings are shared by the whole process; the second reset in TearDown keeps
    // them from reaching the next test.
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        brindle::device_settings::reset_for_tests();
    }
    void TearDown() override { brindle::device_settings::reset_for_tests(); }

    fs::path config_dir() const { return home_.home() / ".brindle"; }
    fs::path config_json() const { return config_dir() / "config.json"; }
    fs::path backups() const { return config_dir() / "backups"; }

    // Each call opens a new state on the same folder, so dropping one state and calling this again
    // acts as a restart of the program.
    brindle::app_state::AppStatePtr open_state() {
        auto state = brindle::app_state::AppState::create(no_proxy_here());
        EXPECT_TRUE(state) << state.error().to_string();
        return *state;
    }

    // A failed save ends this helper but not the calling test, as ASSERT_TRUE only returns from
    // the function it stands in.
    static void add_provider(brindle::app_state::AppState& state, const std::string& id) {
        brindle::core::Provider p;
        p.id = id;
        p.name = id;
        // Stored as the text {"env":{}}. The import test searches an export for exactly this text,
        // so a change here has to be made there too.
        p.settings_config = brindle::json::Value::object({{"env", brindle::json::Value::object({})}});
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*state.db, "claude", p));
    }

    static std::vector<std::string> provider_ids(brindle::app_state::AppState& state) {
        // Read from the database and not from the state's snapshot. When the read fails the list
        // is empty, which a test comparing with expected ids will notice.
        auto all = brindle::database::dao::providers::get_all_providers(*state.db, "claude");
        std::vector<std::string> ids;
        if (all)
            for (const auto& [id, p] : *all) ids.push_back(id);
        return ids;
    }

    // A missing folder counts as no files. The names are sorted because a directory is read in no
    // fixed order. An unfinished "x.sql.tmp.1.2" has the extension ".2" and is left out.
    std::vector<std::string> sql_files() const {
        std::vector<std::string> names;
        if (!fs::exists(backups())) return names;
        for (const auto& e : fs::directory_iterator(backups()))
            if (e.path().extension() == ".sql") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
};

} // namespace

TEST(BackupEntries, NamesCarryTheirTimeAndDisplayName) {
    // The last two parts between underscores are the time, and what comes before them is the name
    // shown. The prefix "backup" is not shown, and an empty prefix shows the whole file name. A
    // time with a letter in it is still listed but shown unformatted, like "a_b". A name without
    // an underscore or with invalid UTF-8 is no entry.
    struct Case {
        const char* file;
        bool listed;
        const char* timestamp;
        const char* display;
    } cases[] = {
        {"my_config_20250102_030405.sql", true, "20250102_030405", "my_config (2025-01-02 03:04:05)"},
        {"backup_20250102_030405.sql", true, "20250102_030405", "2025-01-02 03:04:05"},
        {"nightly_20251231_235959.sql", true, "20251231_235959", "nightly (2025-12-31 23:59:59)"},
        {"_20250102_030405.sql", true, "20250102_030405", "_20250102_030405 (2025-01-02 03:04:05)"},
        {"notes.sql", false, "", ""},
        {"a_b.sql", true, "a_b", "a_b"},
        {"x_2025010x_030405.sql", true, "2025010x_030405", "x_2025010x_030405"},
        {"bad\xff_20250102_030405.sql", false, "", ""},
    };
    for (const auto& c : cases) {
        auto e = svc::backup_entry_for(fs::path("/tmp/backups") / c.file);
        ASSERT_EQ(e.has_value(), c.listed) << c.file;
        if (!e) continue;
        EXPECT_EQ(e->timestamp, c.timestamp) << c.file;
        EXPECT_EQ(e->display_name, c.display) << c.file;
        EXPECT_EQ(e->id + ".sql", c.file);
    }
}

// Every ".sql" file with a time in its name is offered, whatever it holds: a
// restore of one that is no export is refused whole.
TEST_F(ConfigBackups, EverySqlFileWithATimeIsListed) {
    fs::create_directories(backups());
    write_file(backups() / "hand_20250101_000000.sql", "not an export");
    auto list = svc::list_backups(config_json());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().display_name, "hand (2025-01-01 00:00:00)");
}

TEST_F(ConfigBackups, NoDatabaseMeansNoBackupAndNoFolder) {
    // No state has been opened, so there is no database file. That is a success with an empty id,
    // so callers must check for an empty id before they build a file name from it.
    auto id = svc::create_backup(config_json(), std::nullopt);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(*id, "");
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(ConfigBackups, ATwelfthBackupRemovesTheTwoOldestByModificationTime) {
    auto state = open_state();
    fs::create_directories(backups());
    const auto now = fs::file_time_type::clock::now();
    // Names sort the other way round from their ages, so only the times decide.
    for (int i = 0; i < 11; ++i) {
        // For i = 0 this is z10, 100 hours old; for i = 10 it is z0, 90 hours old. With the new
        // backup there are twelve files and ten are kept, so z10 and z9 go and z8 is the oldest
        // left.
        fs::path f = backups() / ("z" + std::to_string(10 - i) + "_x.sql");
        write_file(f, "-- old\n");
        fs::last_write_time(f, now - std::chrono::hours(100 - i));
    }
    // Only ".sql" files count towards the ten and may be removed. This one must outlive the
    // pruning.
    write_file(backups() / "keep.db", "not counted");
    auto id = svc::create_backup(config_json(), std::string("nightly"));
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(id->rfind("nightly_", 0), 0u);
    auto files = sql_files();
    EXPECT_EQ(files.size(), 10u);
    EXPECT_EQ(std::count(files.begin(), files.end(), "z10_x.sql"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), "z9_x.sql"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), "z8_x.sql"), 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), *id + ".sql"), 1);
    EXPECT_TRUE(fs::exists(backups() / "keep.db"));
}

TEST_F(ConfigBackups, ListingIsNewestFirstAndSkipsNamesWithoutTime) {
    fs::create_directories(backups());
    // Two of these must not show up: "notes.sql" has no time in its name and the last one is no
    // ".sql" file.
    for (const char* name : {"backup_20240101_000000.sql", "notes.sql", "late_20250101_000000.sql",
                             "mid_20240601_120000.sql", "backup_20250101_000000.txt"})
        write_file(backups() / name, kExport);
    // Within one second of the names, the file written last comes first.
    const auto base = fs::last_write_time(backups() / "late_20250101_000000.sql");
    // Three files now carry the same time in their names. Written at -2, 0 and +1 seconds relative
    // to "late", they come out as a, late, z. The older names follow by the time in the name,
    // although those files were written just now.
    for (auto [name, offset] : {std::pair{"z_20250101_000000.sql", -2}, std::pair{"a_20250101_000000.sql", 1}}) {
        write_file(backups() / name, kExport);
        fs::last_write_time(backups() / name, base + std::chrono::seconds(offset));
    }
    auto list = svc::list_backups(config_json());
    ASSERT_TRUE(list);
    std::vector<std::string> ids;
    for (const auto& e : *list) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a_20250101_000000", "late_20250101_000000", "z_20250101_000000",
                                             "mid_20240601_120000", "backup_20240101_000000"}));

    // A folder that was never made gives an empty list and not an error, so a fresh install can
    // show its backups.
    auto empty = svc::list_backups(home_.home() / "elsewhere" / "config.json");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(ConfigBackups, RestoreBringsBackTheBackedUpDatabaseAfterASafetyBackup) {
    auto state = open_state();
    add_provider(*state, "alpha");
    auto id = svc::create_backup(config_json(), std::nullopt);
    ASSERT_TRUE(id) << id.error().to_string();
    ASSERT_FALSE(id->empty());
    EXPECT_NE(read_file(backups() / (*id + ".sql")).find("alpha"), std::string::npos);

    // Added after the backup, so beta tells the two states apart: it must be gone after the
    // restore and must be found in the safety backup.
    add_provider(*state, "beta");
    auto safety = svc::restore_backup(*id, *state);
    ASSERT_TRUE(safety) << safety.error().to_string();
    EXPECT_EQ(provider_ids(*state), std::vector<std::string>{"alpha"});
    // The in-memory snapshot follows the database.
    auto snapshot = state->config();
    // A restore that changed only the database would leave beta in memory, where later reads would
    // still find it.
    ASSERT_TRUE(snapshot.find_manager(brindle::core::AppType::Claude));
    EXPECT_TRUE(snapshot.find_manager(brindle::core::AppType::Claude)->providers.contains("alpha"));
    EXPECT_FALSE(snapshot.find_manager(brindle::core::AppType::Claude)->providers.contains("beta"));
    // The safety backup holds what was replaced.
    ASSERT_FALSE(safety->empty());
    EXPECT_NE(read_file(backups() / (*safety + ".sql")).find("beta"), std::string::npos);
}

TEST_F(ConfigBackups, RestoreRefusesMissingIdsAndIdsThatLeaveTheFolder) {
    auto state = open_state();
    // This file really exists one level above the backups, so "../outside" would lead to it if ids
    // were simply joined to the folder. The refusal is the same as for a missing file and tells
    // nothing about what lies outside.
    write_file(config_dir() / "outside.sql", "-- Brindle SQLite 导出\n");
    for (const char* id : {"nothing_20250101_000000", "../outside", "a/b"}) {
        auto r = svc::restore_backup(id, *state);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().to_string(), std::string("备份文件不存在: ") + id);
    }
    EXPECT_TRUE(sql_files().empty()) << "no safety backup for a missing file";
    // A name chosen for a new backup is held to the folder as well. It is refused, not cut down to
    // "escape".
    auto named = svc::create_backup(config_json(), std::string("../escape"));
    ASSERT_FALSE(named);
    EXPECT_FALSE(fs::exists(config_dir() / "escape.sql"));
}

TEST_F(ConfigBackups, RefusedImportsKeepNoBackupAndPushNoRealOneOut) {
    auto state = open_state();
    add_provider(*state, "alpha");
    // Seven backups stay below the ten that are kept. If each of the twelve refused imports below
    // left a safety backup, there would be nineteen and the pruning would push out real ones.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(svc::create_backup(config_json(), "kept" + std::to_string(i)));
    const auto before = sql_files();
    ASSERT_EQ(before.size(), 7u);
    fs::path script = home_.home() / "evil.sql";
    write_file(script, "DROP TABLE providers;\n");
    fs::path foreign = home_.home() / "foreign.sql";
    // This script starts like an export, the other does not. The loop takes them in turn, so both
    // ways of being refused are checked for leftovers.
    write_file(foreign, std::string(kExport) + "DROP TABLE providers;\n");
    for (int i = 0; i < 12; ++i) {
        auto r = svc::import_sql(i % 2 ? script : foreign, *state);
        ASSERT_FALSE(r) << i;
    }
    EXPECT_EQ(provider_ids(*state), std::vector<std::string>{"alpha"});
    // Comparing the names, not just their number, also catches a real backup that was swapped for
    // a new one.
    EXPECT_EQ(sql_files(), before);
}

// Stored settings that are no JSON object come in as the record reads them
// (text that does not parse reads as null), so an export of the program's own
// database imports whole; a switch to such a provider never writes it over a
// tool's file (the live writers refuse a value that is no object).
TEST_F(ConfigBackups, ImportStoresProviderSettingsThatAreNotAJsonObjectAsTheRecordReadsThem) {
    auto state = open_state();
    // The order matters: the text replaced below is the last match in the export, and that has to
    // be beta's row. Alpha keeps its valid settings.
    add_provider(*state, "alpha");
    add_provider(*state, "beta");
    fs::path good = home_.home() / "good.sql";
    ASSERT_TRUE(svc::export_sql(good));
    const std::string text = read_file(good);
    const std::string beta_settings = R"('{"env":{}}')";
    // The stored text goes into the script as an SQL literal, quotes included. The last case has
    // balanced brackets, but it is nested too deep for the reader and so comes back as null like
    // broken text.
    const struct {
        const char* name;
        std::string stored;
        brindle::json::Value read;
    } cases[] = {
        {"broken JSON", "'{not json'", brindle::json::Value()},
        {"a number", "'42'", brindle::json::Value(42)},
        {"an array nested 200,000 deep", "'" + std::string(200000, '[') + std::string(200000, ']') + "'",
         brindle::json::Value()},
    };
    // Added after the export was taken. It must be gone after the first import, which shows that
    // an import replaces the providers and does not merge them.
    add_provider(*state, "gamma");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the untouched export, so one replacement does not carry over
        // into the next.
        std::string bad = text;
        auto at = bad.rfind(beta_settings);
        ASSERT_NE(at, std::string::npos);
        bad.replace(at, beta_settings.size(), c.stored);
        fs::path file = home_.home() / "bad.sql";
        write_file(file, bad);
        auto r = svc::import_sql(file, *state);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(provider_ids(*state), (std::vector<std::string>{"alpha", "beta"}));
        auto beta = brindle::database::dao::providers::get_provider_by_id(*state->db, "beta", "claude");
        ASSERT_TRUE(beta && *beta);
        EXPECT_EQ((*beta)->settings_config, c.read);
    }
}

// What a killed import or backup leaves: an unfinished backup beside the
// real ones, an empty backup file of an older version, scratch databases in
// the temporary folder. The next start removes what no live process owns.
TEST_F(ConfigBackups, TheNextStartRemovesWhatKilledImportsLeft) {
    const fs::path tmp = home_.home() / "tmp";
    fs::create_directories(tmp);
    // Set before the state is opened, so scratch databases are made and looked for in this folder
    // and not in the machine's real temporary folder.
    env_.set("TMPDIR", tmp.string());
    auto state = open_state();
    add_provider(*state, "alpha");
    auto real = svc::create_backup(config_json(), std::nullopt);
    ASSERT_TRUE(real);
    // A process that has ended: its id owns nothing any more.
    const pid_t gone = ::fork();
    // _exit() ends the child at once. A plain exit would run the exit handlers of the test program
    // a second time in the child.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // The child has been waited for by now. Until then its id would still belong to a process, and
    // files with that id would look owned.
    const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
    // Files with a process id in their name are judged by whether that process lives, whatever
    // their age. "Old123" has no id, so only its age can mark it as left behind.
    const std::vector<fs::path> leftovers = {
        backups() / ("backup_20250101_000000.sql.tmp." + dead + ".123"),
        backups() / "backup_20250101_000001.sql",
        tmp / ("brindle-import-" + dead + "-AbC123"),
        tmp / ("brindle-import-" + dead + "-AbC123-journal"),
        tmp / "brindle-import-Old123",
    };
    // The counterparts that must stay: two carry the id of this running test, and "New123" has no
    // id but has just been written, so an import may still be using it.
    const std::vector<fs::path> owned = {
        backups() / ("backup_20250101_000002.sql.tmp." + alive + ".456"),
        tmp / ("brindle-import-" + alive + "-XyZ789"),
        tmp / "brindle-import-New123",
    };
    // Only the real ".sql" file is left empty. The unfinished backup ends in ".123", so it gets a
    // byte like the others.
    for (const auto& f : leftovers) write_file(f, f.extension() == ".sql" ? "" : "x");
    for (const auto& f : owned) write_file(f, "x");
    // Two hours back is old enough for the clean-up to remove the two files without a process id.
    // Without this step they would look as fresh as "New123".
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(backups() / "backup_20250101_000001.sql", old);
    fs::last_write_time(tmp / "brindle-import-Old123", old);

    // Until the next start the empty backup is listed like any other
    // (a restore of it is refused whole).
    auto listed = svc::list_backups(config_json());
    ASSERT_TRUE(listed);
    std::vector<std::string> listed_ids;
    for (const auto& e : *listed) listed_ids.push_back(e.id);
    std::sort(listed_ids.begin(), listed_ids.end());
    // The unfinished ".sql.tmp." file is not offered, though it lies in the same folder.
    EXPECT_EQ(listed_ids, (std::vector<std::string>{"backup_20250101_000001", *real}));
    // The empty file must not be taken as an empty database, or the restore would wipe the
    // providers. Alpha is still there afterwards.
    auto refused = svc::restore_backup("backup_20250101_000001", *state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(provider_ids(*state), std::vector<std::string>{"alpha"});

    // The old state is let go first, so the new one opens the folder as a fresh start would. The
    // clean-up runs during that opening.
    state.reset();
    state = open_state();
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : owned) EXPECT_TRUE(fs::exists(f)) << f;
    // The real backup is the one ".sql" file left, so the clean-up does not touch a finished
    // backup that has content.
    EXPECT_EQ(sql_files(), std::vector<std::string>{*real + ".sql"});
}

TEST_F(ConfigBackups, BackupsWithinOneSecondNeverReplaceEachOther) {
    auto state = open_state();
    // A set drops equal ids, so a size of three proves that the ids differ. The count of files
    // then shows that each id also has its own file.
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto id = svc::create_backup(config_json(), std::string("same"));
        ASSERT_TRUE(id);
        ids.insert(*id);
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(sql_files().size(), 3u);
    // Only the start is fixed: the name given must survive whatever is added to keep backups of
    // the same second apart.
    for (const auto& id : ids) EXPECT_EQ(id.rfind("same", 0), 0u) << id;
}

// Imports started together (each takes its safety backup first) within one
// second: each backup gets a name of its own, none is written over another.
TEST_F(ConfigBackups, BackupsTakenAtTheSameTimeEachKeepTheirOwnFile) {
    auto state = open_state();
    // Six stays below the ten backups that are kept, so a missing file means one was overwritten
    // and not pruned.
    constexpr int kTogether = 6;
    // Sized before the threads start: each one writes only its own slot, so no lock is needed and
    // the vector does not move. The slots are read after all threads are joined.
    std::vector<std::string> ids(kTogether);
    std::vector<std::thread> threads;
    for (int i = 0; i < kTogether; ++i)
        threads.emplace_back([&, i] {
            auto id = svc::create_backup(config_json(), std::nullopt);
            if (id) ids[i] = *id;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(kTogether));
    EXPECT_EQ(sql_files().size(), static_cast<std::size_t>(kTogether));
    // An empty file would mean that a name had been reserved but its backup never written.
    for (const auto& name : sql_files()) EXPECT_GT(fs::file_size(backups() / name), 0u) << name;
}

TEST_F(ConfigBackups, ExportThenImportRoundTripsIntoAnotherState) {
    auto state = open_state();
    add_provider(*state, "alpha");
    // The folder "out" does not exist yet, so the export has to create it.
    fs::path out = home_.home() / "out" / "all.sql";
    ASSERT_TRUE(svc::export_sql(out));
    // Added after the export, so beta shows whether the import replaces the database. Had it
    // merged the two, both ids would be left at the end.
    add_provider(*state, "beta");
    auto safety = svc::import_sql(out, *state);
    ASSERT_TRUE(safety) << safety.error().to_string();
    EXPECT_EQ(provider_ids(*state), std::vector<std::string>{"alpha"});
}
