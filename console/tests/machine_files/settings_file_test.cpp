// brindle's own settings file against a user who cannot read it and against a
// second writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "json/reader.h"
#include "console/tests/common/tmux_driver.h"
#include "machine.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// A user who is not root cannot read a file of mode 000: the test gives the
// sandbox to "nobody" and runs the program as that user.
TEST(UnreadableSettings, AreMovedAsideWholeAndSaidNeverReplaced) {
    cli_test::Sandbox box;
    machine_test::AsNobody nobody(box);
    if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not;
    const std::string mine = R"({"language": "en", "myOwnKey": "kept", "visibleApps": {"gemini": true}})";
    const fs::path file = box.config() / "settings.json";
    write_file(file, mine);
    nobody.give_away();
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    auto r = nobody.run({"-a", "claude", "provider", "list"});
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

// The terminal UI open on its settings while another command hides Gemini:
// the language chosen in the UI afterwards lands beside that change, not over it.
TEST(SettingsWriters, TheTerminalUiKeepsAChangeAnotherCommandMadeMeanwhile) {
    cli_test::Sandbox box;
    fs::create_directories(box.config());
    write_file(box.config() / "settings.json",
               R"({"language": "en", "visibleApps": {"claude": true, "codex": true, "gemini": true, "opencode": true,
                   "hermes": true, "openclaw": true},
                   "visibleAppsSettings": {"mode": "manual", "autoPromptDecided": true}})");
    tmux_test::TmuxDriver tm("brindle-settings-race");
    tm.open_pane("env HOME=" + tmux_test::quote(box.home().string()) +
                     " BRINDLE_CONFIG_DIR=" + tmux_test::quote(box.config().string()) +
                     " BRINDLE_TEST_DISABLE_OPEN=1 TERM=xterm-256color NO_COLOR=1 " + tmux_test::quote(BRINDLE_BIN),
                 120, 40, box.dir.path().string());
    ASSERT_TRUE(tm.wait_for("Menu")) << tm.capture();
    tm.keys("Left Left");
    for (int i = 0; i < 12; ++i) tm.keys("Up");
    for (int i = 0; i < 8; ++i) tm.keys("Down");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("Visible Apps Mode")) << tm.capture();

    auto hide = box.run({"settings", "visible-apps", "disable", "gemini"});
    ASSERT_EQ(hide.status.code, 0) << hide.err;

    tm.keys("Right");
    for (int i = 0; i < 8; ++i) tm.keys("Up");
    tm.keys("Down Enter");
    ASSERT_TRUE(tm.wait_for("可见应用模式")) << tm.capture();
    auto settings = brindle::json::parse(read_file(box.config() / "settings.json"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->find("language")->as_string(), "zh");
    EXPECT_FALSE(settings->find("visibleApps")->find("gemini")->as_bool()) << read_file(box.config() / "settings.json");
    tm.kill_server();
}

// A settings file that is a link to a file the user cannot read: the link and
// its file stay as they are (moving the link would leave the file behind), and
// a change of the settings is refused naming the file.
TEST(UnreadableSettings, ThroughALinkStayInPlaceAndNoSaveReplacesThem) {
    cli_test::Sandbox box;
    machine_test::AsNobody nobody(box);
    if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not;
    const fs::path target = box.home() / "dotfiles" / "brindle.json";
    const std::string mine = R"({"language": "en", "myOwnKey": "kept"})";
    fs::create_directories(target.parent_path());
    write_file(target, mine);
    const fs::path file = box.config() / "settings.json";
    fs::create_symlink(target, file);
    nobody.give_away();
    ASSERT_EQ(::chmod(target.c_str(), 0), 0);

    auto r = nobody.run({"settings", "language", "zh"});
    EXPECT_NE(r.status.code, 0) << r.out;
    EXPECT_NE(r.err.find("The settings file " + file.string() + " cannot be read (Permission denied"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), target);
    EXPECT_EQ(read_file(target), mine);
}

// A tool's live file the user cannot read is refused naming it, in the
// session's language, and stays as it was.
TEST(UnreadableLiveFile, IsRefusedNamingItAndKept) {
    cli_test::Sandbox box;
    machine_test::AsNobody nobody(box);
    if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not;
    const fs::path live = box.home() / ".claude" / "settings.json";
    fs::create_directories(live.parent_path());
    write_file(live, R"({"theme": "dark"})");
    nobody.give_away();
    ASSERT_EQ(::chmod(live.c_str(), 0), 0);

    auto r = nobody.run({"-a", "claude", "use", "claude-official"});
    EXPECT_NE(r.status.code, 0) << r.out;
    EXPECT_FALSE(machine_test::has_chinese(r.err)) << "an English session is told in English: " << r.err;
    EXPECT_NE(
        r.err.find("Cannot read " + live.string() + ": Permission denied (os error 13); the file was not changed."),
        std::string::npos)
        << r.err;
    ::chmod(live.c_str(), 0600);
    EXPECT_EQ(read_file(live), R"({"theme": "dark"})");
}

} // namespace
