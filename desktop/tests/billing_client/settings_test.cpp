/*
 * Checks how the billing settings file is read, repaired and saved, mostly by comparing exact
 * bytes on disk. Each test puts a file in place, loads it and looks at both the returned addresses
 * and what the load left in the folder. Loading may write: stale, empty or loopback addresses are
 * replaced and saved. It serves defaults instead of throwing when the file is unusable, while
 * saving reports its failure. Later tests cover files that must not be lost or overwritten:
 * unreadable, unparsable and linked ones.
 */
#include "billing_fixture.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "billing_client/url.h"

using namespace billing_client;
using namespace billing_test;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class Settings : public BillingTest {
protected:
    void SetUp() override {
        BillingTest::SetUp();
        // The base SetUp saves a settings file through point_at, so it has to go before a test can
        // start from nothing. The folder stays, and names_beside_billing_file needs it to exist.
        std::filesystem::remove(billing_file());
    }
    std::string file() { return read_file(billing_file()); }
    // The settings folder's entries that belong to the billing file: itself and
    // any temporary of its writes.
    static std::vector<std::string> names_beside_billing_file() {
        // The directory is listed in no fixed order; a caller that expects more than one name
        // sorts them.
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(billing_file().parent_path()))
            if (e.path().filename().string().starts_with("billing_settings.json"))
                out.push_back(e.path().filename().string());
        return out;
    }
};

} // namespace

TEST_F(Settings, NoFileAnywhereWritesTheThreeDefaultsInOrder) {
    auto s = load_billing_settings();
    EXPECT_EQ(s.billing_api_url, DEFAULT_BILLING_API_URL);
    EXPECT_EQ(s.payment_api_url, DEFAULT_PAYMENT_API_URL);
    EXPECT_EQ(s.model_api_url, DEFAULT_MODEL_API_URL);
    // The format is part of the check: CRLF line ends, two spaces of indent and no line end after
    // the brace.
    EXPECT_EQ(file(), "{\r\n  \"billing_api_url\": \"https://account.pavo-desktop.example\",\r\n"
                      "  \"payment_api_url\": \"https://pay.pavo-desktop.example/api/v1\",\r\n"
                      "  \"model_api_url\": \"https://api.pavo-desktop.example/v1\"\r\n}");
    EXPECT_EQ(names_beside_billing_file(), std::vector<std::string>{"billing_settings.json"});
}

// The loopback host is recognised whatever its case. Replaced addresses keep their position, and
// the missing payment address is added after the last member.
TEST_F(Settings, RepairsStaleAndLoopbackAddressesKeepingOtherKeysInPlace) {
    write_file(
        billing_file(),
        R"({"billing_api_url": "https://pay.pavo-desktop.example/account/", "自定义": "值", "model_api_url": "HTTP://LOCALHOST:8080/v1/"})");
    auto s = load_billing_settings();
    EXPECT_EQ(s.billing_api_url, DEFAULT_BILLING_API_URL);
    EXPECT_EQ(s.payment_api_url, DEFAULT_PAYMENT_API_URL);
    EXPECT_EQ(s.model_api_url, DEFAULT_MODEL_API_URL);
    EXPECT_EQ(file(),
              "{\r\n  \"billing_api_url\": \"https://account.pavo-desktop.example\",\r\n  \"自定义\": \"值\",\r\n"
              "  \"model_api_url\": \"https://api.pavo-desktop.example/v1\",\r\n"
              "  \"payment_api_url\": \"https://pay.pavo-desktop.example/api/v1\"\r\n}");
}

// Outer spaces are ignored for the comparison, and the stale address is known with and without one
// final slash. A capital in the host or a second slash makes it a different text, which is kept.
// An address that is kept also keeps its spaces.
TEST_F(Settings, ComparesStaleAddressesAsExactTextAndKeepsValidOnesUntrimmed) {
    struct Case {
        const char* billing;
        const char* want;
    } cases[] = {
        {"https://pay.pavo-desktop.example", "https://account.pavo-desktop.example"},
        {" https://pay.pavo-desktop.example/ ", "https://account.pavo-desktop.example"},
        {"https://PAY.pavo-desktop.example", "https://PAY.pavo-desktop.example"},
        {"https://pay.pavo-desktop.example//", "https://pay.pavo-desktop.example//"},
        {"  https://mine.example.com  ", "  https://mine.example.com  "},
        {"", "https://account.pavo-desktop.example"},
    };
    for (const auto& c : cases) {
        // The other two addresses are filled in so that only the billing address can call for a
        // repair.
        write_file(billing_file(), pavo_base::to_json(Value(Dict{{"billing_api_url", c.billing},
                                                                 {"payment_api_url", "p"},
                                                                 {"model_api_url", "https://m.example.com/v1"}})));
        EXPECT_EQ(load_billing_settings().billing_api_url, c.want) << c.billing;
    }
}

TEST_F(Settings, ReplacesEveryLoopbackModelAddress) {
    for (const char* model : {"http://[::1]:9000/v1", "http://127.0.0.2/v1", "http://localhost./v1", ""}) {
        write_file(billing_file(), pavo_base::to_json(Value(
                                       Dict{{"billing_api_url", "https://b.example.com"}, {"model_api_url", model}})));
        EXPECT_EQ(load_billing_settings().model_api_url, DEFAULT_MODEL_API_URL) << model;
    }
    // Written without "//": no host, returned as it is.
    write_file(billing_file(), R"({"billing_api_url": "https://b.example.com", "model_api_url": "localhost:8080/v1"})");
    EXPECT_EQ(load_billing_settings().model_api_url, "localhost:8080/v1");
}

TEST_F(Settings, AddingOnlyThePaymentDefaultWritesNothing) {
    const std::string stored =
        R"({"billing_api_url": "https://b.example.com", "model_api_url": "https://m.example.com/v1"})";
    write_file(billing_file(), stored);
    EXPECT_EQ(load_billing_settings().payment_api_url, DEFAULT_PAYMENT_API_URL);
    // The stored text is on one line, so a rewrite in the program's indented format would show up
    // here.
    EXPECT_EQ(file(), stored);
}

TEST_F(Settings, BadContentIsReplacedByTheDefaults) {
    // "[1, 2]" is valid JSON but no object, and the last text is an empty object behind a UTF-8
    // byte order mark.
    for (const char* content : {"not json", "[1, 2]", "\xEF\xBB\xBF{}"}) {
        write_file(billing_file(), content);
        load_billing_settings();
        EXPECT_NE(file().find("account.pavo-desktop.example"), std::string::npos) << content;
    }
}

// The payment address "x" does not count as needing repair, so nothing here calls for a write and
// the new file is not created.
TEST_F(Settings, ReadsTheLegacyFileWithoutCopyingItWhenItNeedsNoRepair) {
    const std::string legacy =
        R"({"billing_api_url": "https://old.example.com", "payment_api_url": "x", "model_api_url": "https://m.example.com/v1"})";
    write_file(legacy_billing_file(), legacy);
    EXPECT_EQ(load_billing_settings().billing_api_url, "https://old.example.com");
    EXPECT_FALSE(std::filesystem::exists(billing_file()));
    EXPECT_EQ(read_file(legacy_billing_file()), legacy);
}

TEST_F(Settings, AFailedRepairWriteStillReturnsTheRepairedAddresses) {
    std::filesystem::create_directories(billing_file()); // a folder in the file's place: no write can replace it
    testing::internal::CaptureStderr();
    auto s = load_billing_settings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the failed write is not reported
    EXPECT_EQ(s.billing_api_url, DEFAULT_BILLING_API_URL);
    EXPECT_FALSE(std::filesystem::is_regular_file(billing_file()));
    // Saving lets the same failure out to its caller, where loading kept it quiet and went on with
    // the repaired addresses.
    EXPECT_THROW(save_billing_settings(s), std::filesystem::filesystem_error);
    // This removes a folder only when it is empty, so it would throw if the failed writes had put
    // something inside.
    std::filesystem::remove(billing_file());
    EXPECT_EQ(names_beside_billing_file(), std::vector<std::string>{}) << "a failed write leaves no temporary";
}

TEST_F(Settings, SavingWritesBackUnknownMembersAsTheyWereAndChangedAddressesInTheirPlace) {
    // Members the program does not know, values of other kinds and their order
    // survive a read and a write; only what changed is written anew.
    const std::string stored = "{\r\n"
                               "  \"theme\": {\r\n"
                               "    \"dark\": true,\r\n"
                               "    \"sizes\": [\r\n"
                               "      1,\r\n"
                               "      2.5,\r\n"
                               "      null\r\n"
                               "    ]\r\n"
                               "  },\r\n"
                               "  \"billing_api_url\": \"https://b.example.com\",\r\n"
                               "  \"payment_api_url\": 7,\r\n"
                               "  \"备注\": \"保留\",\r\n"
                               "  \"model_api_url\": \"https://m.example.com/v1\"\r\n"
                               "}";
    write_file(billing_file(), stored);
    BillingSettings s = load_billing_settings();
    // The struct holds the text "7" while the file holds the number 7. Saving must see these as
    // unchanged, or the number would turn into a string.
    EXPECT_EQ(s.payment_api_url, "7") << "a value of another kind reads as its text";
    EXPECT_EQ(file(), stored) << "nothing needed repair";

    save_billing_settings(s);
    EXPECT_EQ(file(), stored) << "an unchanged read writes the same bytes";

    s.model_api_url = "https://other.example.com/v1";
    save_billing_settings(s);
    const std::string changed = "https://other.example.com/v1";
    std::string want = stored;
    // Built from the stored text with one address swapped, so the comparison also covers every
    // byte that should not move.
    want.replace(want.find("https://m.example.com/v1"), std::string("https://m.example.com/v1").size(), changed);
    EXPECT_EQ(file(), want);
    EXPECT_EQ(load_billing_settings().model_api_url, changed);

    // Addresses the file lacks: a non-empty one is added at the end, an empty one is not.
    save_billing_settings({.billing_api_url = "https://b.example.com", .model_api_url = "https://m.example.com/v1"});
    // These settings were built by hand, not loaded, so "theme", "备注" and the old payment address
    // are gone. Unknown members travel with a loaded BillingSettings; to keep them, load first,
    // change the addresses and save that same object.
    EXPECT_EQ(file(), "{\r\n  \"billing_api_url\": \"https://b.example.com\",\r\n"
                      "  \"model_api_url\": \"https://m.example.com/v1\"\r\n}");
}

// A settings file its user may not read (mode 000) keeps its inode, its mode
// and the user's own addresses: the defaults serve the call, nothing is
// written over it; once readable again the user's address is read.
TEST_F(Settings, AFileThatCannotBeReadIsLeftAsItIs) {
    // Both addresses are valid and differ from the defaults, so the value served tells whether the
    // file was read.
    const std::string own =
        R"({"billing_api_url": "https://account.example.org", "model_api_url": "https://m.example.org/v1", "key": "mine"})";
    write_file(billing_file(), own);
    ::chmod(billing_file().c_str(), 0);
    // Reading a file's inode and mode needs no read permission on the file itself, so this works
    // at mode 000.
    struct stat before {};
    ::stat(billing_file().c_str(), &before);
    // Root can read a file of mode 000, so the load runs in a child that has given up its
    // capabilities. The child works on the same folder, so whatever it wrote would be seen by the
    // checks below.
    const std::string served = as_owner_without_privileges([] { return load_billing_settings().billing_api_url; });
    EXPECT_EQ(served, DEFAULT_BILLING_API_URL);
    struct stat after {};
    ::stat(billing_file().c_str(), &after);
    // Replacing a file by renaming a temporary over it gives the path a new inode, even if the
    // content were the same.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mode & 07777, 0u);
    ::chmod(billing_file().c_str(), 0600);
    // Comes after the mode is restored, because an ordinary user could not read the file before
    // that.
    EXPECT_EQ(file(), own);
    EXPECT_EQ(names_beside_billing_file(), std::vector<std::string>{"billing_settings.json"});
    EXPECT_EQ(load_billing_settings().billing_api_url, "https://account.example.org");
}

// A file the user edited that does not parse is never lost: what it held is
// kept aside byte for byte before the defaults go in, and the settings say
// where, naming both files.
TEST_F(Settings, AFileThatDoesNotParseIsKeptAsideWholeBeforeTheRepair) {
    // The closing brace is left off on purpose, so that each case can end the text in its own way.
    const std::string own =
        R"({"billing_api_url": "https://account.example.org", "model_api_url": "https://m.example.org/v1")";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a trailing comma", own + ",}"},
        {"cut short", own.substr(0, 30)},
        {"not UTF-8 in a member of its own", own + R"(, "note": ")" + "\xC3\x28" + "\"}"},
        {"empty", ""},
        {"nested 100,000 deep", std::string(100'000, '[') + std::string(100'000, ']')},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        // Clears the settings file and the copy set aside by the case before, which would upset
        // the count of two names below.
        for (const auto& e : std::filesystem::directory_iterator(billing_file().parent_path()))
            if (e.path().filename().string().starts_with("billing_settings.json")) std::filesystem::remove(e.path());
        write_file(billing_file(), content);
        const BillingSettings s = load_billing_settings();
        EXPECT_EQ(s.billing_api_url, DEFAULT_BILLING_API_URL);
        EXPECT_NE(file().find(DEFAULT_BILLING_API_URL), std::string::npos);
        std::vector<std::string> names = names_beside_billing_file();
        // The plain name is the beginning of the other one, so sorting puts it first.
        std::ranges::sort(names);
        // Fatal, because names[1] is read next; a wrong count ends the whole test, including the
        // cases still to come.
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "billing_settings.json");
        ASSERT_TRUE(names[1].starts_with("billing_settings.json.broken-")) << names[1];
        EXPECT_EQ(read_file(billing_file().parent_path() / names[1]), content);
        // The problem text has to lead the user to both files, the repaired one and the copy, and
        // say that the content could not be parsed.
        EXPECT_NE(s.file_problem.find(billing_file().string()), std::string::npos) << s.file_problem;
        EXPECT_NE(s.file_problem.find(names[1]), std::string::npos) << s.file_problem;
        EXPECT_NE(s.file_problem.find("无法解析"), std::string::npos) << s.file_problem;
        // The repaired file is read as it is from now on: nothing more is set aside.
        EXPECT_EQ(load_billing_settings().file_problem, "");
        // The defaults now in the file parse, so the second load sets no further copy aside.
        EXPECT_EQ(names_beside_billing_file().size(), 2u);
    }
}

// A settings file kept elsewhere through a link (a dotfiles checkout) stays
// a link: the repair is written into the file it leads to, which keeps its
// mode. A link that leads nowhere is left as it is, and the older file
// beside the home folder is not read in its stead.
TEST_F(Settings, ALinkedFileIsWrittenThroughAndADanglingOneIsLeftAlone) {
    // A sibling of the settings folder, because a relative link is resolved from the folder that
    // holds the link.
    const std::filesystem::path dotfiles = billing_file().parent_path().parent_path() / "dotfiles";
    std::filesystem::create_directories(dotfiles);
    const std::filesystem::path real = dotfiles / "billing.json";
    // The empty billing address forces a repair, and "mine" shows that the target's other members
    // survive it.
    write_file(real, R"({"billing_api_url": "", "model_api_url": "https://m.example.org/v1", "mine": 1})");
    ::chmod(real.c_str(), 0644);
    std::filesystem::create_symlink("../dotfiles/billing.json", billing_file());
    EXPECT_EQ(load_billing_settings().billing_api_url, DEFAULT_BILLING_API_URL);
    // Renaming a temporary onto the link's own path would have put a regular file here and left
    // the target unrepaired.
    EXPECT_TRUE(std::filesystem::is_symlink(billing_file()));
    EXPECT_EQ(std::filesystem::read_symlink(billing_file()), "../dotfiles/billing.json");
    const std::string repaired = read_file(real);
    EXPECT_NE(repaired.find(DEFAULT_BILLING_API_URL), std::string::npos) << repaired;
    EXPECT_NE(repaired.find("\"mine\": 1"), std::string::npos) << repaired;
    struct stat st {};
    ::stat(real.c_str(), &st);
    // The mode was set explicitly before the load, so it does not depend on the umask; a new file
    // with a tighter mode would show here.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Removes the link itself, not the file it leads to.
    std::filesystem::remove(billing_file());
    std::filesystem::create_symlink("../dotfiles/gone.json", billing_file());
    // Without a settings file this older address would be used, so getting the default proves that
    // a dangling link does not count as a missing file.
    write_file(legacy_billing_file(), R"({"billing_api_url": "https://old.example.com"})");
    const BillingSettings s = load_billing_settings();
    EXPECT_EQ(s.billing_api_url, DEFAULT_BILLING_API_URL);
    EXPECT_EQ(std::filesystem::read_symlink(billing_file()), "../dotfiles/gone.json");
    // Writing through the link would have created its target.
    EXPECT_FALSE(std::filesystem::exists(dotfiles / "gone.json"));
    // The user is told that the symbolic link is broken, since the defaults alone would not
    // explain why their addresses are gone.
    EXPECT_NE(s.file_problem.find("失效的符号链接"), std::string::npos) << s.file_problem;
    std::filesystem::remove(legacy_billing_file());
}
