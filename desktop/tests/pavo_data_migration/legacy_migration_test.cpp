/*
 * Runs the legacy-data migration against temporary program, home and data folders and checks both
 * the returned report and what lands on disk. Tests plant source files, call the migration through
 * the fixture, then compare the report's migrated, skipped and failed lists with the copied trees
 * and the stored record file. That record is the state that links one run to the next: a stored
 * JSON object stops later runs, while a missing or unreadable one lets the copying start again.
 * Label lists are compared as vectors, so order matters throughout.
 */
#include "pavo_data/legacy_migration.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pb = pavo_base;
namespace pd = pavo_data;

namespace {

// Keeps the list's order, so a stored list can be compared directly with a report's labels.
std::vector<std::string> texts(const pb::Value& list) {
    std::vector<std::string> out;
    for (const pb::Value& v : list.as_list()) out.push_back(v.as_string());
    return out;
}

using Labels = std::vector<std::string>;

// The record file as read back.
pb::Dict stored(const fs::path& file) {
    // Text that does not parse and JSON that is not an object both come back as an empty
    // dictionary, so a bad record shows up as a failed member comparison in the test.
    auto doc = pb::parse_json(testing_support::read_file(file));
    return doc && doc->is_dict() ? doc->as_dict() : pb::Dict();
}

// The order is that of the report: shell state, then auth, then billing. With no sources present,
// this is exactly the skipped list.
const Labels kAllFiles = {"pavo_shell_state.json", "auth.json", "billing_settings.json"};

// Sets access and modification time to the same value. For a folder, call it after the contents
// are in place, because adding an entry updates the folder's modification time. The return type
// must stay void for the ASSERT macros, and a failed one leaves this helper but not the calling
// test.
void set_times_and_mode(const fs::path& p, std::int64_t seconds, long nanos, unsigned mode) {
    const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// Follows symbolic links. The result starts zeroed, so a missing path gives mode 0 and time 0, and
// the comparisons in the tests fail instead of reading random memory.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
}

// A program folder, a home folder with the legacy hidden folder, and a data
// tree, all temporary.
struct MigrationFixture : ::testing::Test {
    // Members are initialised in the order they are declared. The home must come first, since the
    // legacy path is built from it and the default data paths are taken while it is in place.
    TempHome home;
    TempDir program;
    fs::path legacy = home.home() / ".quillmoor";
    pd::PavoDataPaths paths = pd::PavoDataPaths::defaults();

    pd::MigrationReport migrate() { return pd::migrate_legacy_user_data(program.path(), paths); }
    bool record_exists() const { return fs::exists(paths.migration_file()); }
};

} // namespace

// Pins the file format: CRLF line ends, two-space indent, fixed member order, empty lists as [] on
// one line and no line end after the closing brace. The time differs on each run, so it is taken
// from the report and spliced into the expected text.
TEST_F(MigrationFixture, FirstRunWithNothingToCopyWritesTheRecordInExactBytes) {
    const pd::MigrationReport record = pd::migrate_legacy_user_data(program.path()); // default paths
    EXPECT_TRUE(record.ran);
    EXPECT_EQ(record.migrated, Labels{});
    EXPECT_EQ(record.skipped, kAllFiles);
    EXPECT_EQ(record.failed, Labels{});
    const std::int64_t completed_at = record.completed_at;
    // Five seconds of slack allow for a slow run while still proving that the value is in whole
    // seconds since the epoch.
    EXPECT_NEAR(static_cast<double>(completed_at), static_cast<double>(std::time(nullptr)), 5.0);
    EXPECT_EQ(read_file(paths.migration_file()), "{\r\n"
                                                 "  \"version\": 1,\r\n"
                                                 "  \"completed_at\": " +
                                                     std::to_string(completed_at) +
                                                     ",\r\n"
                                                     "  \"migrated\": [],\r\n"
                                                     "  \"skipped\": [\r\n"
                                                     "    \"pavo_shell_state.json\",\r\n"
                                                     "    \"auth.json\",\r\n"
                                                     "    \"billing_settings.json\"\r\n"
                                                     "  ],\r\n"
                                                     "  \"failed\": [],\r\n"
                                                     "  \"source_data_preserved\": true\r\n"
                                                     "}");
    EXPECT_EQ(testing_support::temporaries_in(paths.settings), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(paths.skill_repos)); // the data folders were made first
}

TEST_F(MigrationFixture, CopiesFilesAndSkillTreesWithTimesAndModesAndKeepsSources) {
    write_file(program / "pavo_shell_state.json", "{\"sessions\": [\"会话\"]}");
    write_file(legacy / "auth.json", "{\"user\": \"a\"}");
    // The nanoseconds are nonzero so that a copy which keeps whole seconds but drops the fraction
    // would be noticed.
    set_times_and_mode(legacy / "auth.json", 1600000000, 123456789, 0640);
    write_file(legacy / "billing_settings.json", "{}");
    // A skill with a nested folder and a link to a file outside the tree.
    const fs::path installed = program / "runtime" / "installed-skills";
    write_file(installed / "writer" / "SKILL.md", "# writer");
    write_file(installed / "writer" / "scripts" / "run.sh", "#!/bin/sh\n");
    set_times_and_mode(installed / "writer" / "scripts" / "run.sh", 1500000000, 0, 0755);
    write_file(program / "shared.txt", "shared");
    fs::create_symlink(program / "shared.txt", installed / "writer" / "shared.txt");
    // Must follow the writes and the link above, which change the folder's own modification time.
    // The same holds for the copy: the folder's time survives in the target only if it is set
    // after the children are written.
    set_times_and_mode(installed / "writer", 1400000000, 5, 0750);
    // A plain file directly in a skill root is ignored.
    write_file(program / "skills" / "README.txt", "not a skill");
    // A skill of the same name in both roots: copied from the first.
    write_file(program / "skills" / "writer" / "SKILL.md", "# older writer");

    const pd::MigrationReport record = migrate();
    // The same skill label is expected in two lists: migrated for the copy from the installed
    // skills, and skipped for the second root, whose target exists by then.
    const Labels migrated = {"pavo_shell_state.json", "auth.json", "billing_settings.json", "skill:writer"};
    EXPECT_EQ(record.migrated, migrated);
    EXPECT_EQ(record.skipped, Labels{"skill:writer"});
    EXPECT_EQ(record.failed, Labels{});
    ASSERT_TRUE(record_exists());
    const pb::Dict file = stored(paths.migration_file());
    EXPECT_EQ(texts(file.get("migrated")), migrated);
    EXPECT_EQ(texts(file.get("skipped")), Labels{"skill:writer"});
    EXPECT_TRUE(file.get("source_data_preserved").as_bool());

    EXPECT_EQ(read_file(paths.settings / "pavo_shell_state.json"), "{\"sessions\": [\"会话\"]}");
    EXPECT_EQ(read_file(paths.auth / "auth.json"), "{\"user\": \"a\"}");
    EXPECT_EQ(read_file(paths.settings / "billing_settings.json"), "{}");
    EXPECT_EQ(read_file(paths.skills / "writer" / "SKILL.md"), "# writer");
    EXPECT_EQ(read_file(paths.skills / "writer" / "scripts" / "run.sh"), "#!/bin/sh\n");
    // The link is followed, so the target holds a regular file with the linked text and does not
    // depend on the program folder.
    EXPECT_FALSE(fs::is_symlink(paths.skills / "writer" / "shared.txt"));
    EXPECT_EQ(read_file(paths.skills / "writer" / "shared.txt"), "shared");
    EXPECT_FALSE(fs::exists(paths.skills / "README.txt"));

    const struct stat auth = stat_of(paths.auth / "auth.json");
    // The mask 07777 used below drops the file type bits from st_mode and leaves the permissions,
    // so files and folders can be compared with plain octal modes.
    EXPECT_EQ(auth.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(auth.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(auth.st_mode & 07777, 0640u);
    EXPECT_EQ(stat_of(paths.skills / "writer" / "scripts" / "run.sh").st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(paths.skills / "writer" / "scripts" / "run.sh").st_mtim.tv_sec, 1500000000);
    const struct stat folder = stat_of(paths.skills / "writer");
    EXPECT_EQ(folder.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(folder.st_mode & 07777, 0750u);

    // Sources are untouched.
    EXPECT_EQ(read_file(legacy / "auth.json"), "{\"user\": \"a\"}");
    EXPECT_EQ(read_file(program / "skills" / "writer" / "SKILL.md"), "# older writer");
    EXPECT_TRUE(fs::is_symlink(installed / "writer" / "shared.txt"));
}

TEST_F(MigrationFixture, SecondRunFindsTheStoredRecordAndCopiesNothing) {
    const pd::MigrationReport first = migrate();
    EXPECT_TRUE(first.ran);
    const std::string stored = read_file(paths.migration_file());
    // These sources appear after the record was written. A run that ignored the record would copy
    // them, which the last two checks would show.
    write_file(legacy / "auth.json", "{\"user\": \"late\"}");
    write_file(program / "skills" / "late" / "SKILL.md", "late");
    const pd::MigrationReport second = migrate();
    EXPECT_FALSE(second.ran);
    // The answer is the stored record of the first run.
    EXPECT_EQ(pb::Value(second.record), pb::Value(first.record));
    EXPECT_EQ(second.record.get("completed_at"), pb::Value(first.completed_at));
    // The three lists describe the current run and so are empty, although the stored record,
    // available through the record member, names three skipped files.
    EXPECT_TRUE(second.skipped.empty() && second.migrated.empty() && second.failed.empty()) << "nothing ran";
    EXPECT_EQ(read_file(paths.migration_file()), stored);
    EXPECT_FALSE(fs::exists(paths.auth / "auth.json"));
    EXPECT_FALSE(fs::exists(paths.skills / "late"));
}

TEST_F(MigrationFixture, AnyStoredObjectCountsAsDoneAndAnswersAsStoredWhateverItsMembers) {
    // There is no version, the time is a string and the migrated list mixes a number with text.
    // Being a JSON object is enough to count as done, and nothing is normalised on the way back.
    const std::string hand_made =
        R"({"note": "hand-made", "completed_at": "yesterday", "migrated": [1, "auth.json"], "extra": {"a": null}})";
    write_file(paths.migration_file(), hand_made);
    write_file(legacy / "auth.json", "{}");
    const pd::MigrationReport record = migrate();
    EXPECT_FALSE(record.ran);
    EXPECT_EQ(pb::Value(record.record), *pb::parse_json(hand_made)) << "every member, of any type, as stored";
    EXPECT_EQ(read_file(paths.migration_file()), hand_made);
    EXPECT_FALSE(fs::exists(paths.auth / "auth.json"));
}

TEST_F(MigrationFixture, RecordThatIsNoObjectMakesTheMigrationRunAgain) {
    // The first three are valid JSON but not objects. The others must be refused by the parser: a
    // cut-off object, a leading byte order mark, a byte that is not valid UTF-8, and an empty
    // file.
    const std::vector<std::string> not_records = {
        "[]", "null", "\"done\"", "{\"version\": 1", "\xEF\xBB\xBF{\"version\": 1}", "{\"v\": \"\xff\"}", "",
    };
    for (const std::string& bytes : not_records) {
        // Replaces the good record left by the previous round, which would otherwise stop this
        // round from running.
        write_file(paths.migration_file(), bytes);
        const pd::MigrationReport record = migrate();
        EXPECT_TRUE(record.ran) << bytes;
        const pb::Dict reread = stored(paths.migration_file());
        EXPECT_EQ(reread.get("completed_at"), pb::Value(record.completed_at)) << bytes;
        EXPECT_EQ(texts(reread.get("skipped")), record.skipped) << bytes;
    }
}

TEST_F(MigrationFixture, ExistingTargetIsNeverOverwritten) {
    write_file(legacy / "auth.json", "{\"user\": \"legacy\"}");
    write_file(paths.auth / "auth.json", "{\"user\": \"current\"}");
    write_file(program / "skills" / "writer" / "SKILL.md", "legacy");
    write_file(paths.skills / "writer" / "SKILL.md", "current");
    const pd::MigrationReport record = migrate();
    // Skipped covers two cases: the shell state and billing files have no source, while auth.json
    // and the skill already have a target. The extra parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(record.skipped, (Labels{"pavo_shell_state.json", "auth.json", "billing_settings.json", "skill:writer"}));
    EXPECT_EQ(read_file(paths.auth / "auth.json"), "{\"user\": \"current\"}");
    EXPECT_EQ(read_file(paths.skills / "writer" / "SKILL.md"), "current");
}

TEST_F(MigrationFixture, FailedCopyWritesNoRecordLeavesNothingAndIsRetriedNextStart) {
    write_file(legacy / "auth.json", "{}");
    write_file(program / "skills" / "broken" / "a.txt", "a");
    fs::create_symlink(program / "missing.txt", program / "skills" / "broken" / "dangling.txt");
    write_file(program / "skills" / "broken" / "z.txt", "z");

    const pd::MigrationReport first = migrate();
    EXPECT_EQ(first.migrated, Labels{"auth.json"});
    EXPECT_EQ(first.failed, Labels{"skill:broken"});
    // A record would end the migration for good, so one failed item holds it back even though
    // auth.json was copied.
    EXPECT_FALSE(record_exists());
    EXPECT_FALSE(fs::exists(paths.skills / "broken")); // no half-copied skill that would count as present

    fs::remove(program / "skills" / "broken" / "dangling.txt");
    const pd::MigrationReport second = migrate();
    EXPECT_EQ(second.migrated, Labels{"skill:broken"});
    // All three files are skipped, but for different reasons: auth.json is already in place from
    // the first run, and the other two have no source.
    EXPECT_EQ(second.skipped, kAllFiles);
    EXPECT_EQ(second.failed, Labels{});
    EXPECT_TRUE(record_exists());
    EXPECT_EQ(read_file(paths.skills / "broken" / "z.txt"), "z");
}

TEST_F(MigrationFixture, LinkBackIntoASkillTreeFailsInsteadOfCopyingForever) {
    write_file(program / "skills" / "loop" / "SKILL.md", "loop");
    // Since links are followed, this one would lead to loop/again/again and so on without end. The
    // expected result is one failed label and no partial folder in the target.
    fs::create_directory_symlink(program / "skills" / "loop", program / "skills" / "loop" / "again");
    const pd::MigrationReport record = migrate();
    EXPECT_EQ(record.failed, Labels{"skill:loop"});
    EXPECT_FALSE(fs::exists(paths.skills / "loop"));
}

TEST_F(MigrationFixture, SkillsOfOneRootAreListedInFolderOrder) {
    std::set<std::string> names = {"alpha", "beta", "gamma", "delta"};
    for (const std::string& name : names) write_file(program / "skills" / name / "SKILL.md", name);
    Labels expected = kAllFiles;
    Labels listed;
    // Directory iteration order is unspecified and need not be alphabetical, so the expected
    // labels are read from the same folder just before the migration instead of being written out.
    for (const auto& e : fs::directory_iterator(program / "skills"))
        listed.push_back("skill:" + e.path().filename().string());
    const pd::MigrationReport record = migrate();
    EXPECT_EQ(record.migrated, listed);
    EXPECT_EQ(record.skipped, expected);
}

TEST_F(MigrationFixture, ErrorsOutsideTheCopiesReachTheCaller) {
    // The record cannot be written: a folder stands where it goes.
    fs::create_directories(paths.migration_file());
    // A failed copy is reported in the failed list, but trouble with the record or the data
    // folders is thrown.
    EXPECT_THROW(migrate(), fs::filesystem_error);
    // The data folders cannot be made: a file stands where the tree goes.
    write_file(home.home() / "blocked", "file");
    const pd::PavoDataPaths blocked = pd::PavoDataPaths::at(home.home() / "blocked" / "Pavo");
    EXPECT_THROW(pd::migrate_legacy_user_data(program.path(), blocked), fs::filesystem_error);
}
