// brindle's own settings file against a user who cannot read it and against a
// second writer.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json/reader.h"
#include "machine.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// A user who is not root cannot read a file of mode 000: the test gives the
// sandbox to "nobody" and runs the program as that user.
TEST(UnreadableSettings, AreMovedAsideWholeAndSaidNeverReplaced) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to run the program as another user";
    cli_test::Sandbox box;
    fs::create_directories(box.config());
    const std::string mine = R"({"language": "en", "myOwnKey": "kept", "visibleApps": {"gemini": true}})";
    const fs::path file = box.config() / "settings.json";
    write_file(file, mine);
    for (const auto& e : fs::recursive_directory_iterator(box.dir.path()))
        ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(box.dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    testing_support::ChildOptions o = box.options({"-a", "claude", "provider", "list"});
    o.argv.insert(o.argv.begin(),
                  {"setpriv", "--reuid=nobody", "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    auto r = testing_support::run_process(o);
    EXPECT_EQ(r.status.code, 0) << r.err;

    const fs::path aside = file.string() + ".corrupt";
    struct stat kept {};
    ASSERT_EQ(::stat(aside.c_str(), &kept), 0) << "the unreadable file is kept aside";
    EXPECT_EQ(kept.st_ino, before.st_ino) << "the user's own file, not a copy";
    EXPECT_EQ(read_file(aside), mine);
    EXPECT_NE(r.err.find("The settings file " + file.string() + " could not be read (Permission denied"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Your file was kept at " + aside.string() + "."), std::string::npos) << r.err;
}

// Two commands changing different settings at once: each finds its own
// change in the file afterwards, round after round.
TEST(SettingsWriters, RacingEachOtherKeepBothChanges) {
    cli_test::Sandbox box;
    ASSERT_EQ(box.run({"settings", "language", "en"}).status.code, 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool chinese = round % 2 == 0;
        const bool gemini = round % 4 < 2;
        testing_support::ChildProcess language(box.options({"settings", "language", chinese ? "zh" : "en"}));
        testing_support::ChildProcess visible(
            box.options({"settings", "visible-apps", gemini ? "enable" : "disable", "gemini"}));
        auto a = language.wait(std::chrono::seconds(60));
        auto b = visible.wait(std::chrono::seconds(60));
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->code, 0) << language.stderr_text();
        ASSERT_EQ(b->code, 0) << visible.stderr_text();
        auto settings = brindle::json::parse(read_file(box.config() / "settings.json"));
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->find("language")->as_string(), chinese ? "zh" : "en");
        EXPECT_EQ(settings->find("visibleApps")->find("gemini")->as_bool(), gemini);
    }
}

} // namespace
