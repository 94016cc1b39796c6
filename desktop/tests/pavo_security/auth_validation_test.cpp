/*
 * Pins down the password, e-mail and verification-code checks, and the store that makes a user
 * wait before another code is sent. The store keeps one JSON object that maps "purpose:address" to
 * a deadline in clock seconds: start() writes now plus the length, and remaining() reads the file
 * and returns the whole seconds left. The fixture replaces the clock with a plain number, so
 * waiting is done by assignment. Tests often write the file by hand between calls, which works
 * because the store goes back to the file for its answers. The later tests cover damaged files,
 * which read as empty and are set aside before a new table is written.
 */
#include "pavo_security/auth_validation.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace ps = pavo_security;

namespace {

// The four messages ask for at least 8 characters, a capital, a small letter and a digit, in the
// order in which the rules are tried.
constexpr const char* kTooShort = "密码至少需要 8 位。";
constexpr const char* kNoUpper = "密码必须包含大写字母。";
constexpr const char* kNoLower = "密码必须包含小写字母。";
constexpr const char* kNoDigit = "密码必须包含数字。";

// A store over a file in a temporary folder with a clock the test sets.
struct CooldownFixture : ::testing::Test {
    TempDir dir;
    // The clock lambda reads this member at call time, so assigning to it moves the store's time.
    // It is declared before the store that uses it, as dir is before file.
    double now = 1000.0;
    fs::path file = dir / "settings" / "verification-cooldowns.json";
    ps::VerificationCooldownStore store{file, [this] { return now; }};
};

} // namespace

TEST(PasswordRules, FirstBrokenRuleDecides) {
    // Where several rules are broken the earliest one answers: "abcdefgh" lacks both a capital and
    // a digit and reports the capital. Length counts characters, not bytes: four Chinese
    // characters plus "Aa1" make 7 and fail, although they take 15 bytes in UTF-8.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"", false, kTooShort},
        {"Ab1defg", false, kTooShort}, // seven characters with every kind
        {"abcdefgh", false, kNoUpper},
        {"ABCDEFGH", false, kNoLower},
        {"ABCDefgh", false, kNoDigit},
        {"ABCDefg1", true, ""},
        {"\u00c9bcdefg1", false, kNoUpper}, // an accented capital is no capital
        {"ABCDefg\uff11", true, ""},        // a full-width digit is a digit
        {" Ab1cd ", false, kTooShort},      // seven with the blanks
        {" Ab1cde ", true, ""},             // blanks count toward the length
        {"密码密码Aa1", false, kTooShort},
        {"密码密码密码Aa1", true, ""},
    };
    for (const auto& [password, accepted, message] : cases) {
        EXPECT_EQ(ps::validate_password(password), std::make_pair(accepted, message)) << password;
    }
}

TEST(EmailCheck, AcceptsOneAddressAfterStripping) {
    // Blanks around the address are dropped, Unicode ones included, but a blank inside refuses it.
    // There must be exactly one @, and the domain needs a dot with text on both sides. "a@b..c"
    // passes because that is all that is asked of the dots.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"user@example.com", true},
        {"  user@example.com \r\n", true},
        {"\u3000user@example.com\u00a0", true},
        {"用户@例子.中国", true},
        {"a@b.c", true},
        {"a@b..c", true},
        {"", false},
        {"user @example.com", false},
        {"user\u00a0name@example.com", false},
        {"user@exa\u2003mple.com", false},
        {"user@@example.com", false},
        {"us@er@example.com", false},
        {"user@example", false},
        {"user@.com", false},
        {"user@example.", false},
        {"@example.com", false},
        {"user@example.com\nother@example.com", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ps::is_email(value), expected) << value;
}

TEST(VerificationCodeCheck, AcceptsExactlySixDecimalDigits) {
    // Six means characters: the full-width row is 18 bytes and the Arabic-Indic row 12. The row
    // with a line break guards against a match that stops at the end of the first line.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"123456", true},
        {" 123456\t", true},
        {"\uff11\uff12\uff13\uff14\uff15\uff16", true}, // full-width digits
        {"\u0661\u0662\u0663\u0664\u0665\u0666", true}, // Arabic-Indic digits
        {"12345", false},
        {"1234567", false},
        {"123 456", false},
        {"12345a", false},
        {"123456\n7", false},
        {"", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ps::is_verification_code(value), expected) << value;
}

TEST(CooldownKey, NormalisesPurposeAndAddress) {
    EXPECT_EQ(ps::VerificationCooldownStore::key("reset_password", " User@Example.COM "),
              "reset_password:user@example.com");
    EXPECT_EQ(ps::VerificationCooldownStore::key("register", "a@b.c"), "register:a@b.c");
    // The purpose is matched with its letter case, and one that is not recognised falls back to
    // register. The address is folded instead, which turns the German sharp s below into "ss".
    EXPECT_EQ(ps::VerificationCooldownStore::key("Reset_Password", "a@b.c"), "register:a@b.c");
    EXPECT_EQ(ps::VerificationCooldownStore::key("", ""), "register:");
    EXPECT_EQ(ps::VerificationCooldownStore::key("register", "Stra\u00dfe@x.de"), "register:strasse@x.de");
}

TEST(CooldownStore, DefaultFileLivesInTheSettingsFolder) {
    // The temporary home must exist before the store is built, because the default path is settled
    // in the constructor.
    TempHome home;
    ps::VerificationCooldownStore store;
    EXPECT_EQ(store.path, home.local_app_data() / "Pavo" / "settings" / "verification-cooldowns.json");
    // Building a store creates nothing on disk; the folder appears with the first start().
    EXPECT_FALSE(fs::exists(home.local_app_data() / "Pavo"));
    EXPECT_EQ(store.remaining("register", "a@b.c"), 0);
}

TEST_F(CooldownFixture, NoEntryMeansNoCooldown) {
    EXPECT_EQ(store.remaining("register", "a@b.c"), 0);
    // Valid JSON that is not an object counts as an empty table, just like the missing file above.
    write_file(file, "[1, 2]");
    EXPECT_EQ(store.remaining("register", "a@b.c"), 0);
    write_file(file, R"({"register:x@y.z": 5000})");
    EXPECT_EQ(store.remaining("register", "a@b.c"), 0);
}

TEST_F(CooldownFixture, RemainingRoundsUpToWholeSeconds) {
    EXPECT_EQ(store.start("register", "a@b.c"), 60);
    // The deadline is 1060. At 1000.5 there are 59.5 seconds left, given as 60, and at 1059.5 the
    // last half second gives 1. At 1059.9995 the remaining 0.0005 gives 0, so this is not a plain
    // ceiling.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {1000.0, 60}, {1000.5, 60}, {1001.0, 59}, {1059.5, 1}, {1059.9995, 0}, {1060.0, 0}, {2000.0, 0},
    };
    for (const auto& [clock, left] : cases) {
        now = clock;
        EXPECT_EQ(store.remaining("register", "a@b.c"), left) << clock;
    }
}

TEST_F(CooldownFixture, LengthBelowOneSecondBecomesOne) {
    // Zero and negative lengths are both raised to one second, so the two deadlines in the file
    // are 1000 + 1 = 1001.0.
    EXPECT_EQ(store.start("register", "a@b.c", 0), 1);
    EXPECT_EQ(store.remaining("register", "a@b.c"), 1);
    EXPECT_EQ(store.start("reset_password", "a@b.c", -30), 1);
    EXPECT_EQ(read_file(file), "{\r\n  \"register:a@b.c\": 1001.0,\r\n  \"reset_password:a@b.c\": 1001.0\r\n}");
}

TEST_F(CooldownFixture, PurposesAreSeparateAndAddressesFolded) {
    store.start("register", "  USER@Example.com ");
    EXPECT_EQ(store.remaining("register", "user@example.com"), 60);
    EXPECT_EQ(store.remaining("reset_password", "user@example.com"), 0);
    now = 1010.0;
    // "login" is stored under register, which is why the next line finds its 30 seconds there.
    store.start("login", "other@example.com", 30);
    EXPECT_EQ(store.remaining("register", "other@example.com"), 30);
    // The unknown purpose and the capitals lead to the entry made first: 1060 - 1010 = 50.
    EXPECT_EQ(store.remaining("anything", "USER@EXAMPLE.COM"), 50);
}

// Golden bytes: indent 2, CR LF, no final line break, non-ASCII as itself,
// shortest float forms, members in first-insertion order, foreign members kept.
TEST_F(CooldownFixture, FileKeepsOtherEntriesInOrderAndExactBytes) {
    write_file(file,
               "{\"register:old@x.cn\": 10.25, \"note\": [\"kept\", {\"a\": null}], \"reset_password:b@y.z\": 7}");
    now = 1700000000.125;
    store.start("register", "Ünïcode@例子.中国", 60);
    now = 1700000001.0;
    // Restarting an existing key replaces its value in place, so it stays first, with 1700000001 +
    // 5 as its deadline. The untouched 7 keeps its integer form, and it stays although that
    // deadline is long past.
    store.start("register", "old@x.cn", 5);
    EXPECT_EQ(read_file(file), "{\r\n"
                               "  \"register:old@x.cn\": 1700000006.0,\r\n"
                               "  \"note\": [\r\n"
                               "    \"kept\",\r\n"
                               "    {\r\n"
                               "      \"a\": null\r\n"
                               "    }\r\n"
                               "  ],\r\n"
                               "  \"reset_password:b@y.z\": 7,\r\n"
                               "  \"register:ünïcode@例子.中国\": 1700000060.125\r\n"
                               "}");
    // The writes must leave no temporary file beside the table.
    EXPECT_EQ(testing_support::temporaries_in(file.parent_path()), std::vector<std::string>{});
}

TEST_F(CooldownFixture, LoadReadsTheDeadlinesThatAreNumbers) {
    write_file(file, "{\"register:a@b.c\": 1030.5, \"reset_password:a@b.c\": \" 1045\", \"register:t@b.c\": true, "
                     "\"register:n@b.c\": null, \"note\": [\"kept\"], \"register:s@b.c\": \"soon\", "
                     "\"register:i@b.c\": Infinity}");
    // Numeric text is converted, true counts as 1 and null as 0, while the list, "soon" and
    // Infinity are left out. The expected rows are in key order because std::map sorts them, not
    // because the file does.
    EXPECT_EQ(store.load(), (std::map<std::string, double>{{"register:a@b.c", 1030.5},
                                                           {"register:n@b.c", 0.0},
                                                           {"register:t@b.c", 1.0},
                                                           {"reset_password:a@b.c", 1045.0}}));
    write_file(file, "[1030]");
    EXPECT_TRUE(store.load().empty());
    fs::remove(file);
    EXPECT_TRUE(store.load().empty());
}

TEST_F(CooldownFixture, StartCreatesTheSettingsFolder) {
    // Without this the test could pass on a folder that was already there.
    ASSERT_FALSE(fs::exists(file.parent_path()));
    store.start("register", "a@b.c");
    EXPECT_EQ(read_file(file), "{\r\n  \"register:a@b.c\": 1060.0\r\n}");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    // The table must be the sole entry, so a leftover temporary or lock file would fail here.
    EXPECT_EQ(names, std::vector<std::string>{"verification-cooldowns.json"});
}

TEST_F(CooldownFixture, StoredDeadlinesOfOtherKindsAreReadAsNumbersOrAsNone) {
    // The clock stands at 1000, so 1030.5 leaves 30.5 seconds, given as 31, and "1e3" is a
    // deadline of exactly now. Containers are not searched for a number inside. 1e300 does not fit
    // the result type and is held at its maximum instead of overflowing.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"1030", 30},
        {"1030.5", 31},
        {"\"1045\"", 45},
        {"\" 1045.5\\n\"", 46},
        {"\"+1020\"", 20},
        {"\"1e3\"", 0},
        {"true", 0},
        {"false", 0},
        {"null", 0},
        {"0", 0},
        {"\"\"", 0},
        {"\"soon\"", 0},
        {"\"inf\"", 0},
        {"NaN", 0},
        {"Infinity", 0},
        {"[]", 0},
        {"[1100]", 0},
        {"{\"at\": 1100}", 0},
        {"1e300", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [stored, left] : cases) {
        write_file(file, "{\"register:a@b.c\": " + stored + "}");
        EXPECT_EQ(store.remaining("register", "a@b.c"), left) << stored;
    }
}

TEST_F(CooldownFixture, DamagedFilesReadAsEmptyAndAreReplacedOnStart) {
    // The deadline of 2000 would leave 1000 seconds if it were read, so a remaining time of 0
    // shows that nothing is salvaged from a damaged file.
    const std::vector<std::string> damaged = {
        "{\"register:a@b.c\": 2000",                       // cut off
        "\xEF\xBB\xBF{\"register:a@b.c\": 2000}",          // byte-order mark
        "{\"register:a@b.c\": 2000, \"x\": \"\xff\xfe\"}", // not UTF-8
        "",
    };
    for (const std::string& bytes : damaged) {
        write_file(file, bytes);
        EXPECT_EQ(store.remaining("register", "a@b.c"), 0);
        // The send went through; recording its cooldown must not fail on the damaged file.
        EXPECT_EQ(store.start("reset_password", "a@b.c", 10), 10);
        EXPECT_EQ(read_file(file), "{\r\n  \"reset_password:a@b.c\": 1010.0\r\n}");
    }
}

// The entries of a file that is not UTF-8 text are not lost to the new
// table: the file is kept aside byte for byte first, and that is said.
TEST_F(CooldownFixture, AFileThatIsNotUtf8IsKeptAsideBeforeTheNewTable) {
    const std::string bytes = "{\"register:a@b.c\": 2000, \"register:other@b.c\": 2050, \"x\": \"\xff\xfe\"}";
    write_file(file, bytes);
    // The notice about the kept file goes to stderr, so capturing starts before the call that
    // writes it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.start("reset_password", "a@b.c", 10), 10);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(file), "{\r\n  \"reset_password:a@b.c\": 1010.0\r\n}");
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("verification-cooldowns.json.broken-")) aside.push_back(e.path());
    // Asserted rather than expected, because the lines below index the first element.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), bytes);
    // The notice has to name the full path of the copy, so that its user can find it.
    EXPECT_NE(said.find(aside[0].string()), std::string::npos) << said;
}

// So are the entries of every other file that is no table: cut short, with
// a byte-order mark, not an object, empty: each is kept whole beside the new
// table, and one its user may not read is moved aside as it stands.
TEST_F(CooldownFixture, EveryDamagedFileIsKeptAsideWholeBeforeTheNewTable) {
    // kept() lists this folder before the first write_file, and listing a missing folder would
    // throw.
    fs::create_directories(file.parent_path());
    // Lists the folder afresh on each call and returns a finished vector, so callers can remove
    // the files while looping over the result.
    const auto kept = [&] {
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("verification-cooldowns.json.broken-"))
                aside.push_back(e.path());
        return aside;
    };
    for (const std::string& bytes :
         {std::string("{\"register:a@b.c\": 2000"), std::string("\xEF\xBB\xBF{\"register:a@b.c\": 2000}"),
          std::string("[2000]"), std::string("")}) {
        SCOPED_TRACE(bytes);
        // Clears the copy from the previous round, so that the count of one below belongs to this
        // round.
        for (const fs::path& old : kept()) fs::remove(old);
        write_file(file, bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(store.start("reset_password", "a@b.c", 10), 10);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file(file), "{\r\n  \"reset_password:a@b.c\": 1010.0\r\n}");
        ASSERT_EQ(kept().size(), 1u);
        EXPECT_EQ(read_file(kept()[0]), bytes);
    }
    if (::getuid() != 0) return; // another user is had only as root
    for (const fs::path& old : kept()) fs::remove(old);
    const std::string unreadable = "{\"register:a@b.c\": 2000}";
    // Mode 0 stops even the file's owner from reading it, but root reads it regardless, hence the
    // change of user below. Owning the folder lets that user rename the file and create a new one,
    // and 0755 on the outer directory lets them reach it.
    write_file(file, unreadable);
    ::chmod(file.c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    ::chown(file.c_str(), 65534, 65534);
    ::chown(file.parent_path().c_str(), 65534, 65534);
    // The identity is dropped in a child process, so the test itself stays root and can inspect
    // the result afterwards.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Exit code 2 keeps a failed switch apart from a wrong answer of start(), which gives 1.
        if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
        // Keeps the child's notice out of the test output. Leaving through _exit then skips the
        // exit handlers and buffered output inherited from the parent.
        std::fclose(stderr);
        ::_exit(store.start("reset_password", "a@b.c", 10) == 10 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(kept().size(), 1u);
    // Still root, the parent can read the mode 0 file and confirm that it was moved without being
    // changed.
    EXPECT_EQ(read_file(kept()[0]), unreadable);
    EXPECT_EQ(read_file(file), "{\r\n  \"reset_password:a@b.c\": 1010.0\r\n}");
}

TEST_F(CooldownFixture, FailedWriteThrowsAndLeavesNoFile) {
    // A plain file in the folder's place makes creating the table impossible. start() must report
    // that to its caller and leave the obstacle as it was, while remaining() still answers 0.
    write_file(dir / "settings", "a file where the folder should be");
    EXPECT_THROW(store.start("register", "a@b.c"), fs::filesystem_error);
    EXPECT_EQ(read_file(dir / "settings"), "a file where the folder should be");
    EXPECT_EQ(store.remaining("register", "a@b.c"), 0);
}

TEST_F(CooldownFixture, StoresOverOneFileSeeEachOther) {
    // The second store is built before the first one writes, so it would miss the entry if it
    // relied on a table loaded at construction.
    ps::VerificationCooldownStore other{file, [this] { return now; }};
    store.start("register", "a@b.c", 90);
    EXPECT_EQ(other.remaining("register", "a@b.c"), 90);
}
