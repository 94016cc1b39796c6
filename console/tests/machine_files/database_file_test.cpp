// brindle.db as a real machine may hold it: on a full disk, damaged inside,
// written by several commands at once, brought in from an older file or from
// the program's own export.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "machine.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// HOME on a small file system that is then filled: the command says the disk
// is full, in both languages, and gives no advice to replace the sound
// database; once space is freed the same command works.
TEST(FullDisk, IsSaidAsOneAndTheCommandWorksOnceSpaceIsFreed) {
    cli_test::Sandbox box;
    machine_test::SmallDisk disk(box.home(), "2m");
    if (!disk.mounted) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
    ASSERT_EQ(box.run({"-a", "claude", "provider", "list"}).status.code, 0);
    {
        std::ofstream fill(box.home() / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size())) {}
    }
    auto full = box.run({"-a", "claude", "use", "claude-official"});
    EXPECT_NE(full.status.code, 0) << full.out;
    const std::string db = (box.config() / "brindle.db").string();
    EXPECT_FALSE(machine_test::has_chinese(full.err)) << "an English session is told in English: " << full.err;
    EXPECT_NE(full.err.find("The disk is full, so the database " + db + " cannot be written"), std::string::npos)
        << full.err;
    EXPECT_EQ(full.err.find("config import"), std::string::npos) << full.err;
    EXPECT_EQ(full.err.find("unreadable"), std::string::npos) << full.err;

    fs::remove(box.home() / "fill");
    auto freed = box.run({"-a", "claude", "use", "claude-official"});
    EXPECT_EQ(freed.status.code, 0) << freed.err;
    EXPECT_EQ(machine_test::column(box.config() / "brindle.db", "PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
}

// A tool's folder on a full disk: the live write says the disk is full,
// naming the file, and nothing is changed; once space is freed it works.
TEST(FullDisk, UnderALiveFileIsSaidAsOneAndNothingChanges) {
    cli_test::Sandbox box;
    ASSERT_EQ(box.run({"-a", "claude", "provider", "list"}).status.code, 0);
    machine_test::SmallDisk disk(box.home() / ".claude", "64k");
    if (!disk.mounted) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
    const fs::path live = box.home() / ".claude" / "settings.json";
    write_file(live, R"({"theme": "dark"})");
    {
        std::ofstream fill(box.home() / ".claude" / "fill", std::ios::binary);
        const std::string block(1024, 'x');
        while (fill.write(block.data(), block.size())) {}
    }
    auto full = box.run({"-a", "claude", "use", "claude-official"});
    EXPECT_NE(full.status.code, 0) << full.out;
    EXPECT_NE(full.err.find("The disk is full, so " + live.string() + " could not be written"), std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("try again; nothing was changed\n"), std::string::npos) << full.err;
    EXPECT_FALSE(machine_test::has_chinese(full.err)) << "an English session is told in English: " << full.err;
    EXPECT_EQ(read_file(live), R"({"theme": "dark"})");

    fs::remove(box.home() / ".claude" / "fill");
    auto freed = box.run({"-a", "claude", "use", "claude-official"});
    EXPECT_EQ(freed.status.code, 0) << freed.err;
    EXPECT_NE(read_file(live).find("\"env\""), std::string::npos) << read_file(live);
}

// A database damaged inside (a table's page overwritten, the header whole) or
// at its start gets the open-time check's text in both languages, with where
// the file is and how to replace it; the English half holds no Chinese; the
// import it names gets the user out.
TEST(DamagedDatabase, GetsTheOpenTimeTextAndItsImportGetsTheUserOut) {
    cli_test::Sandbox donor;
    ASSERT_EQ(donor.run({"-a", "claude", "provider", "duplicate", "claude-official"}).status.code, 0);
    const fs::path exported = donor.dir.path() / "export.sql";
    ASSERT_EQ(donor.run({"config", "export", exported.string()}).status.code, 0);

    struct Case {
        const char* what;
        std::string library_text;
        bool inside;
    } cases[] = {
        {"a table's page overwritten", "database disk image is malformed", true},
        {"the header overwritten", "file is not a database", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cli_test::Sandbox box;
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        const fs::path db = box.config() / "brindle.db";
        ASSERT_TRUE(machine_test::exec(db, "PRAGMA wal_checkpoint(TRUNCATE)"));
        const auto root = machine_test::column(db, "SELECT rootpage FROM sqlite_master WHERE name = 'providers'");
        ASSERT_EQ(root.size(), 1u);
        {
            std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.inside ? (std::stol(root[0]) - 1) * 4096 : 0);
            const std::string junk(c.inside ? 4096 : 100, '\xff');
            f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        auto r = box.run({"provider", "list"});
        EXPECT_NE(r.status.code, 0) << r.out;
        const std::string en = "Cannot open the database " + db.string() + ": " + c.library_text +
                               "\nThe file was not changed and is still at " + db.string() + ".";
        const auto at = r.err.find(en);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_FALSE(machine_test::has_chinese(r.err.substr(at))) << r.err.substr(at);
        EXPECT_FALSE(machine_test::has_chinese(r.err)) << r.err;
        EXPECT_NE(r.err.find("`brindle config import <file.sql>`"), std::string::npos) << r.err;

        auto import = box.run({"config", "import", exported.string()}, "y\n");
        EXPECT_EQ(import.status.code, 0) << import.out << import.err;
        auto list = box.run({"provider", "list"});
        EXPECT_EQ(list.status.code, 0) << list.err;
        EXPECT_NE(list.out.find("claude-official-copy"), std::string::npos) << list.out;
    }
}

// Six commands at the very first start, in ten rounds: the one that makes the
// database holds the others back only for a moment; none fails, and none ever
// calls the new database damaged.
TEST(FirstStart, CommandsStartedTogetherAllOpenTheNewDatabase) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        cli_test::Sandbox box;
        std::vector<std::unique_ptr<testing_support::ChildProcess>> runs;
        for (int i = 0; i < 6; ++i)
            runs.push_back(
                std::make_unique<testing_support::ChildProcess>(box.options({"-a", "claude", "provider", "list"})));
        for (auto& run : runs) {
            auto st = run->wait(std::chrono::seconds(120));
            ASSERT_TRUE(st);
            const std::string err = run->stderr_text();
            EXPECT_EQ(st->code, 0) << err;
            EXPECT_EQ(err.find("Cannot open the database"), std::string::npos) << err;
            EXPECT_EQ(err.find("config import"), std::string::npos) << err;
        }
    }
}

// A file where the backups folder belongs: the backup is refused naming the
// folder and what stands there (not a temporary beside it), and the file stays.
TEST(BackupsFolder, AFileInItsPlaceIsSaidAndKept) {
    cli_test::Sandbox box;
    ASSERT_EQ(box.run({"settings", "language", "en"}).status.code, 0);
    const fs::path backups = box.config() / "backups";
    write_file(backups, "mine");
    auto r = box.run({"config", "backup"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find(backups.string() + " is a file, not a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".tmp."), std::string::npos) << r.err;
    EXPECT_EQ(read_file(backups), "mine");
}

// Ten copies of one provider made at once: ten copies, ten ids, each said once
// and each stored with its creation time in whole seconds.
TEST(Duplicates, MadeAtOnceGiveTenProvidersAndTenTrueLines) {
    cli_test::Sandbox box;
    ASSERT_EQ(box.run({"-a", "claude", "provider", "list"}).status.code, 0);
    std::vector<std::unique_ptr<testing_support::ChildProcess>> runs;
    for (int i = 0; i < 10; ++i)
        runs.push_back(std::make_unique<testing_support::ChildProcess>(
            box.options({"-a", "claude", "provider", "duplicate", "claude-official"})));
    std::set<std::string> said;
    for (auto& run : runs) {
        auto st = run->wait(std::chrono::seconds(120));
        ASSERT_TRUE(st);
        EXPECT_EQ(st->code, 0) << run->stderr_text();
        const std::string out = run->stdout_text();
        const std::string lead = "as '";
        const auto at = out.find(lead);
        ASSERT_NE(at, std::string::npos) << out;
        said.insert(out.substr(at + lead.size(), out.find('\'', at + lead.size()) - at - lead.size()));
    }
    EXPECT_EQ(said.size(), 10u);
    const fs::path db = box.config() / "brindle.db";
    const auto stored = machine_test::column(
        db, "SELECT id FROM providers WHERE app_type = 'claude' AND id LIKE 'claude-official-copy%' ORDER BY id");
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), said);
    const auto times = machine_test::column(
        db, "SELECT created_at FROM providers WHERE app_type = 'claude' AND id LIKE 'claude-official-copy%'");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& t : times) {
        EXPECT_LE(std::stoll(t), now) << "whole seconds: " << t;
        EXPECT_GT(std::stoll(t), now - 600) << t;
    }
}

// An older config.json with one provider whose id is empty: every other
// provider comes in, and the user is told, with the file's name, which was left out.
TEST(LegacyFile, WithAnEmptyIdImportsEveryOtherProviderAndSaysSo) {
    cli_test::Sandbox box;
    const fs::path legacy = box.config() / "config.json";
    write_file(legacy, R"({"version": 2, "claude": {"providers": {
        "a": {"id": "a", "name": "Alpha", "settingsConfig": {"env": {}}},
        "": {"id": "", "name": "Empty", "settingsConfig": {}},
        "b": {"id": "b", "name": "Beta", "settingsConfig": {"env": {}}}}, "current": "a"}})");
    auto r = box.run({"-a", "claude", "provider", "list"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("Alpha"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Beta"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Empty"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("The legacy config file " + legacy.string() +
                         " holds a claude provider with an empty ID (name \"Empty\"); it was left out"),
              std::string::npos)
        << r.err;
    auto again = box.run({"-a", "claude", "provider", "list"});
    EXPECT_NE(again.out.find("Beta"), std::string::npos) << again.out;
}

// What the program's own database holds, its export brings back: settings the
// record reads as null (text that is no JSON, or null itself) included.
TEST(OwnExport, ImportsWholeWithSettingsTheRecordReadsAsNull) {
    cli_test::Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    const fs::path db = box.config() / "brindle.db";
    ASSERT_TRUE(machine_test::exec(db,
                                   "INSERT INTO providers (id, app_type, name, settings_config, category, meta) VALUES "
                                   "('broken', 'claude', 'Broken', '{not json', 'custom', '{}'), "
                                   "('nothing', 'claude', 'Nothing', 'null', 'custom', '{}')"));
    const fs::path exported = box.dir.path() / "ex.sql";
    auto ex = box.run({"config", "export", exported.string()});
    ASSERT_EQ(ex.status.code, 0) << ex.err;
    auto im = box.run({"config", "import", exported.string()}, "y\n");
    EXPECT_EQ(im.status.code, 0) << im.out << im.err;
    EXPECT_EQ(machine_test::column(db, "SELECT id || '=' || settings_config FROM providers WHERE id IN ('broken', "
                                       "'nothing') ORDER BY id"),
              (std::vector<std::string>{"broken=null", "nothing=null"}));
    auto list = box.run({"-a", "claude", "provider", "list"});
    EXPECT_NE(list.out.find("Broken"), std::string::npos) << list.out;
}

} // namespace
