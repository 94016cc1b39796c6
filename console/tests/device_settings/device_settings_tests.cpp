// The configuration folder, atomic writes and the device settings file, on real
// files under a temporary home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "../common/log_capture.h"
#include "json/reader.h"
#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "device_settings/secret_box.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"
#include "language/language.h"

namespace fs = std::filesystem;
namespace device_settings = brindle::device_settings;
namespace config_dir = brindle::config_dir;
namespace file_layer = brindle::file_layer;
namespace language = brindle::language;
using brindle::core::AppType;
using brindle::error::error_text;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Runs the settings functions, the configuration folder checks and the atomic writer on real files
// and compares what they return with what is on disk. Every test starts with a temporary home and
// a configuration folder path inside it that the environment names. The settings module keeps a
// loaded copy for the whole process, so the fixture drops it before and after each test. A test
// that edits settings.json by hand then either reloads that copy or lets the next update find the
// new text. Two tests fork, because threads share the loaded copy while processes share only the
// file.
class SettingsTest : public ::testing::Test {
protected:
    // The variables are set before the reset, so that whatever loads settings next looks in this
    // test's folder. The folder itself is not created here: the tests of a missing file depend on
    // that.
    void SetUp() override {
        cfg = home.home() / "cfg";
        env.set("BRINDLE_CONFIG_DIR", cfg.string());
        // A value inherited from the developer's shell must not reach the tests:
        // SkipOnboardingEditsClaudesUserFile expects Claude's file directly under the temporary
        // home.
        env.set("CLAUDE_CONFIG_DIR", std::nullopt);
        device_settings::reset_for_tests();
    }
    // Runs before the fixture's members are destroyed, so the loaded copy is dropped while its
    // folder still exists and cannot carry over into the next test.
    void TearDown() override { device_settings::reset_for_tests(); }
    fs::path file() const { return cfg / "settings.json"; }
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    fs::path cfg;
};

// The mask keeps only the nine rwx bits, so a caller can compare for equality with, say,
// owner_read | owner_write (0600) and catch an extra bit as well as a lacking one.
fs::perms mode(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
}

} // namespace

// No file and a file without the field are different cases: the first gives Auto, the second
// Manual. Reading must not create the file, or a fresh start would turn into the second case by
// itself.
TEST_F(SettingsTest, MissingFileAndEmptyObjectGiveTheirDefaults) {
    auto s = device_settings::get_settings();
    EXPECT_EQ(s.visible_apps_settings.mode, brindle::core::VisibleAppsMode::Auto);
    EXPECT_FALSE(s.visible_apps_settings.auto_prompt_decided);
    EXPECT_FALSE(fs::exists(file()));
    write_file(file(), "{}");
    // The defaults were already loaded above, so the hand-written file has to be brought into the
    // process's copy before it is asked again.
    device_settings::set_settings_in_memory();
    s = device_settings::get_settings();
    EXPECT_EQ(s.visible_apps_settings.mode, brindle::core::VisibleAppsMode::Manual);
    EXPECT_TRUE(s.show_in_tray);
    EXPECT_FALSE(s.visible_apps.gemini);
}

// One value of the wrong type ("yes" for a boolean) rejects the whole file: the language beside it
// is well formed and still must not be taken over.
TEST_F(SettingsTest, UnreadableFileIsKeptAsideBeforeDefaultsReplaceIt) {
    write_file(file(), R"({"showInTray": "yes", "language": "zh"})");
    testsupport::LogCapture log;
    auto s = device_settings::get_settings();
    EXPECT_FALSE(s.language);
    // The warning names the settings module's target.
    EXPECT_EQ(log.count("[brindle_lib::settings] 解析设置文件失败，将使用默认设置。路径: " + file().string()), 1u)
        << log.text();
    // The file is copied aside, not moved: the same text must be found under both names until
    // something saves.
    EXPECT_EQ(read_file(fs::path(file().string() + ".corrupt")), R"({"showInTray": "yes", "language": "zh"})");
    EXPECT_EQ(read_file(file()), R"({"showInTray": "yes", "language": "zh"})") << "left untouched until a save";
    // This save replaces settings.json with the defaults plus one change, and the copy kept aside
    // has to outlive it.
    ASSERT_TRUE(device_settings::mark_usage_confirmed());
    EXPECT_TRUE(fs::exists(fs::path(file().string() + ".corrupt")));
}

// The broken text cannot say which language to use, so the message has to follow the Chinese
// setting this process loaded and saved before the file was damaged.
TEST_F(SettingsTest, AFileBrokenWhileRunningIsReportedInTheLanguageInEffect) {
    auto zh = device_settings::get_settings();
    zh.language = "zh";
    ASSERT_TRUE(device_settings::update_settings(zh));
    // A repeated key makes the file unreadable. Neither "zh" nor "en" wins, although each value
    // alone would be valid.
    const std::string broken = R"({"language": "zh", "language": "en"})";
    write_file(file(), broken);
    // The message is written while the update reads the file again, so capturing has to begin
    // before that call. No reload is asked for here: locked_update finds the changed file on its
    // own.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(device_settings::locked_update([](brindle::core::AppSettings& s) { s.show_in_tray = false; }));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("无法读取设置文件 " + file().string() + "（"), std::string::npos) << told;
    EXPECT_NE(told.find("设置已重置为默认值。原文件已保留在 " + file().string() + ".corrupt。\n"), std::string::npos)
        << told;
    EXPECT_EQ(read_file(fs::path(file().string() + ".corrupt")), broken);
    // A second copy would get this name, so its absence shows that one update keeps the broken
    // file only once.
    EXPECT_FALSE(fs::exists(fs::path(file().string() + ".corrupt.1")));
}

TEST_F(SettingsTest, SavedFileIsPrivatePrettyAndNeverHoldsThePasswordInClear) {
    // The blanks around the password are there to be trimmed: the value read back below is
    // "s3cret-pass" without them.
    brindle::core::WebDavSyncSettings w = device_settings::webdav_preset_settings(" user ", " s3cret-pass ");
    ASSERT_TRUE(device_settings::set_webdav_sync_settings(w));
    std::string text = read_file(file());
    EXPECT_EQ(text.find("s3cret-pass"), std::string::npos);
    EXPECT_NE(text.find("brindle-secret:v1:"), std::string::npos);
    EXPECT_NE(text.find("\n  \"showInTray\": true,\n"), std::string::npos);
    EXPECT_EQ(mode(file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(cfg), fs::perms::owner_all);
    fs::path key = device_settings::secret_box::key_path();
    // The key has to lie outside the configuration folder, so that a copy of that folder does not
    // bring along what opens the password stored in it.
    EXPECT_FALSE(config_dir::path_is_inside(key, cfg));
    EXPECT_EQ(mode(key), fs::perms::owner_read | fs::perms::owner_write);
    // Reloading makes the next line decode the password from the file instead of returning the one
    // still held in memory.
    device_settings::set_settings_in_memory();
    EXPECT_EQ(device_settings::get_webdav_sync_settings()->password, "s3cret-pass");
    // A plain password from an older file is read as it is and protected at the next save.
    std::string plain = text.substr(0, text.find("brindle-secret:v1:")) + "old-plain\"" +
                        text.substr(text.find('"', text.find("brindle-secret:v1:")) + 1);
    // The text spliced above runs from the marker up to its closing quote: a value
    // "brindle-secret:v1:abc" becomes "old-plain", and the rest of the JSON stays as it was saved.
    write_file(file(), plain);
    device_settings::set_settings_in_memory();
    EXPECT_EQ(device_settings::get_webdav_sync_settings()->password, "old-plain");
    // Saving an unrelated field is enough: the whole file is written again, and the plain password
    // must leave it then.
    ASSERT_TRUE(device_settings::mark_common_config_confirmed());
    EXPECT_EQ(read_file(file()).find("old-plain"), std::string::npos);
}

// Each thread sets the field of its own app, but all the fields share one file. A setter that
// read, changed and wrote without a common lock would put back old values of the other apps.
TEST_F(SettingsTest, ConcurrentSettersInThreadsKeepEveryField) {
    std::vector<std::thread> threads;
    for (AppType app : brindle::core::kAllApps)
        threads.emplace_back([app] {
            // The last round writes 9, so the app whose id is "claude" must end with "claude9". An
            // ASSERT in here leaves only the lambda, not the test; the threads are still joined.
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(device_settings::set_current_provider(app, std::string(brindle::core::app_id(app)) +
                                                                           std::to_string(i)));
        });
    for (auto& t : threads) t.join();
    // Drops back to the file, so the check covers what was stored and not merely what the threads
    // left in memory.
    device_settings::set_settings_in_memory();
    for (AppType app : brindle::core::kAllApps)
        EXPECT_EQ(device_settings::get_current_provider(app).value_or(""),
                  std::string(brindle::core::app_id(app)) + "9");
}

// A thread that asked once (as a proxy lane does with every request) hears of
// each later change, whichever way the settings changed.
TEST_F(SettingsTest, AThreadThatAskedForTheCurrentProviderHearsOfEachLaterChange) {
    // Each entry is one way for the current provider to change, given the id to set. A new way of
    // changing settings belongs in this table, since a remembered answer can go stale by any path
    // that does not announce its change.
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> changes = {
        {"set on another thread",
         [](const std::string& id) {
             // The thread is joined at once, so the change is complete before the test's own
             // thread asks again.
             std::thread([&] { ASSERT_TRUE(device_settings::set_current_provider(AppType::Claude, id)); }).join();
         }},
        {"set on this thread",
         [](const std::string& id) { ASSERT_TRUE(device_settings::set_current_provider(AppType::Claude, id)); }},
        {"written by another process and read again",
         [this](const std::string& id) {
             // The raw strings supply the quotes around the id: for "before2" the file reads
             // {"currentProviderClaude": "before2"}.
             write_file(file(), R"({"currentProviderClaude": ")" + id + R"("})");
             device_settings::set_settings_in_memory();
         }},
        {"changed in place",
         [](const std::string& id) {
             ASSERT_TRUE(device_settings::locked_update(
                 [&](brindle::core::AppSettings& s) { s.current_provider(AppType::Claude) = id; }));
         }},
        {"updated whole",
         [](const std::string& id) {
             auto s = device_settings::get_settings();
             s.current_provider(AppType::Claude) = id;
             ASSERT_TRUE(device_settings::update_settings(s));
         }},
        {"dropped and loaded again",
         [this](const std::string& id) {
             write_file(file(), R"({"currentProviderClaude": ")" + id + R"("})");
             device_settings::reset_for_tests();
         }},
    };
    int n = 0;
    for (const auto& [how, change] : changes) {
        SCOPED_TRACE(how);
        // Both names get the same number, as n grows only after the second use: before0 and
        // after0, then before1 and after1. No id repeats, so an answer left from an earlier way
        // cannot pass.
        const std::string before = "before" + std::to_string(n), after = "after" + std::to_string(n++);
        change(before);
        EXPECT_EQ(device_settings::get_current_provider(AppType::Claude).value_or(""), before);
        // Asked twice on purpose: the first answer may come from a fresh look, the second may come
        // from what the thread remembers. The change that follows has to reach that remembered
        // answer.
        EXPECT_EQ(device_settings::get_current_provider(AppType::Claude).value_or(""), before);
        change(after);
        EXPECT_EQ(device_settings::get_current_provider(AppType::Claude).value_or(""), after);
        // Asking for another app in between must neither return Claude's id nor disturb it, which
        // the next line checks.
        EXPECT_EQ(device_settings::get_current_provider(AppType::Codex), std::nullopt);
        EXPECT_EQ(device_settings::get_current_provider(AppType::Claude).value_or(""), after);
    }
}

// The children write different fields of the same file at the same time, so a lock held within one
// process is not enough. "start" belongs to neither child and shows that their writes also spare a
// field nobody is changing.
TEST_F(SettingsTest, SettersInTwoProcessesDoNotUndoEachOther) {
    ASSERT_TRUE(device_settings::set_current_provider(AppType::Claude, std::string("start")));
    std::vector<pid_t> children;
    for (AppType app : {AppType::Codex, AppType::Gemini}) {
        pid_t pid = fork();
        if (pid == 0) {
            // A failed assertion in the child would not reach the parent's test result, so the
            // outcome is gathered here and passed on as the exit status.
            bool ok = true;
            for (int i = 0; i < 20; ++i)
                ok &= device_settings::set_current_provider(app, "p" + std::to_string(i)).has_value();
            // _exit ends the child without running exit handlers or flushing buffers copied from
            // the parent, and keeps it from going on with the rest of the test.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The parent's copy predates the children's writes, so it is read again before the comparison.
    device_settings::set_settings_in_memory();
    EXPECT_EQ(device_settings::get_current_provider(AppType::Codex).value_or(""), "p19");
    EXPECT_EQ(device_settings::get_current_provider(AppType::Gemini).value_or(""), "p19");
    EXPECT_EQ(device_settings::get_current_provider(AppType::Claude).value_or(""), "start");
}

// A caller changes its own copy of what this process loaded; another process
// stores a field meanwhile. Only the caller's change goes over the newest
// file: the other process's field stays, and so does the caller's.
TEST_F(SettingsTest, ACallersCopyGoesOntoTheNewestFileNotOverIt) {
    ASSERT_TRUE(device_settings::set_current_provider(AppType::Codex, std::string("before")));
    // This copy still says "before" for Codex when it is saved below. Since that equals what was
    // loaded, it does not count as a change; writing the copy whole would turn "theirs" back into
    // "before".
    brindle::core::AppSettings mine = device_settings::get_settings();
    pid_t pid = fork();
    if (pid == 0) {
        // The child inherits the parent's loaded settings through fork and drops them to behave
        // like a program started separately.
        device_settings::reset_for_tests();
        _exit(device_settings::set_current_provider(AppType::Codex, std::string("theirs")) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    mine.language = "zh";
    ASSERT_TRUE(device_settings::update_settings(mine));
    const std::string stored = read_file(file());
    EXPECT_NE(stored.find("\"currentProviderCodex\": \"theirs\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"language\": \"zh\""), std::string::npos) << stored;
    device_settings::set_settings_in_memory();
    EXPECT_EQ(device_settings::get_current_provider(AppType::Codex).value_or(""), "theirs");
}

TEST_F(SettingsTest, VisibleAppsNeverAllHidden) {
    // Hiding everything is handled differently by source: a file that does so is read with Claude
    // visible, while a request to do so is refused below with an error.
    write_file(file(), R"({"visibleApps": {"claude": false, "codex": false, "gemini": false, "opencode": false,
      "hermes": false, "openclaw": false}})");
    EXPECT_TRUE(device_settings::get_visible_apps().claude);
    brindle::core::VisibleApps none{false, false, false, false, false, false};
    auto st = device_settings::replace_visible_apps(none);
    ASSERT_FALSE(st);
    EXPECT_EQ(error_text(st.error()), "无效输入: 至少需要保留一个可见的应用");
    // The first and fifth flags are Claude and Hermes. Codex, the starting point, is itself
    // hidden: stepping forward passes over the hidden apps to Hermes, stepping backward reaches
    // Claude. With no visible app at all, the search has to end with no answer.
    brindle::core::VisibleApps some{true, false, false, false, true, false};
    EXPECT_EQ(device_settings::next_visible_app(some, AppType::Codex, device_settings::Direction::Forward),
              AppType::Hermes);
    EXPECT_EQ(device_settings::next_visible_app(some, AppType::Codex, device_settings::Direction::Backward),
              AppType::Claude);
    EXPECT_EQ(device_settings::next_visible_app(none, AppType::Codex, device_settings::Direction::Forward),
              std::nullopt);
}

TEST_F(SettingsTest, WebdavChecks) {
    struct Case {
        std::string url, root;
        bool enabled;
        std::string error;
    };
    // An empty error means the settings are accepted. The first row passes with no URL only
    // because syncing is off; the second has it on and fails. The two jianguoyun rows differ in
    // having a folder below /dav.
    for (const auto& c : std::vector<Case>{
             {"", "", false, ""},
             {"", "brindle-sync", true, "无效输入: WebDAV base_url 不能为空"},
             {"ftp://x/dav", "r", true, "无效输入: WebDAV base_url 仅支持 http/https"},
             {"https://dav.jianguoyun.com/", "r", true,
              "无效输入: 坚果云 WebDAV base_url 必须指向 /dav 下的目录，例如 https://dav.jianguoyun.com/dav/..."},
             {"https://dav.jianguoyun.com/dav/sub", "r", true, ""},
             {"https://example.com/x", "a/../b", true, "无效输入: WebDAV remote_root/profile 不能包含 '..'"},
         }) {
        brindle::core::WebDavSyncSettings w;
        w.enabled = c.enabled;
        w.base_url = c.url;
        w.remote_root = c.root;
        // Normalizing comes first, so the checks see tidied values. It must leave the ".." of
        // "a/../b" in place, or the last row would have nothing to refuse.
        device_settings::normalize_webdav(w);
        auto st = device_settings::validate_webdav(w);
        EXPECT_EQ(st ? std::string() : error_text(st.error()), c.error) << c.url;
    }
    // Outer blanks, the leading and trailing slash and the doubled slash all go, which leaves
    // "a/b".
    EXPECT_EQ(device_settings::normalize_remote_path(" /a//b/ "), "a/b");
    brindle::core::WebDavSyncStatus status;
    status.last_sync_at = 5;
    // Storing a status while no sync is configured succeeds, but must not bring sync settings into
    // being.
    ASSERT_TRUE(device_settings::set_webdav_sync_status(status));
    EXPECT_FALSE(device_settings::get_webdav_sync_settings());
}

TEST_F(SettingsTest, SmallRules) {
    EXPECT_EQ(device_settings::get_backup_retain_count(), 10u);
    // A stored 0 is raised to 1 when read, whereas a count never set gives 10.
    ASSERT_TRUE(device_settings::locked_update([](brindle::core::AppSettings& s) { s.backup_retain_count = 0; }));
    EXPECT_EQ(device_settings::get_backup_retain_count(), 1u);
    EXPECT_EQ(device_settings::resolve_override_dir("~"), home.home());
    EXPECT_EQ(device_settings::resolve_override_dir("~/x"), home.home() / "x");
    // Only "~" alone or followed by a slash stands for the home folder; "~x" stays an ordinary
    // name.
    EXPECT_EQ(device_settings::resolve_override_dir("~x"), fs::path("~x"));
    EXPECT_EQ(device_settings::sanitize_provider_name("My:Relay|A"), "my-relay-a");
    brindle::core::CodexOfficialHistoryUnifyMigration m;
    m.completed_at = "now";
    m.target_provider_id = "custom";
    ASSERT_TRUE(
        device_settings::locked_update([](brindle::core::AppSettings& s) { s.unify_codex_session_history = true; }));
    // The star takes the answer out of the result: the call itself has to succeed and say false.
    EXPECT_FALSE(*device_settings::record_codex_official_history_unify_migration(m));
}

TEST_F(SettingsTest, UpdateHostAndKeyWrittenByTheUserSurviveLaterSaves) {
    write_file(file(), R"({"updateRepositoryUrl": "https://releases.example/brindle", "updatePublicKey": "RWQkey"})");
    device_settings::set_settings_in_memory();
    // Setting the provider rewrites the whole file, so fields this setter knows nothing of have to
    // be carried over from the text on disk.
    ASSERT_TRUE(device_settings::set_current_provider(AppType::Claude, std::string("p1")));
    const auto saved = brindle::json::parse(read_file(file()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find("updateRepositoryUrl")->as_string(), "https://releases.example/brindle");
    EXPECT_EQ(saved->find("updatePublicKey")->as_string(), "RWQkey");
    EXPECT_EQ(saved->find("currentProviderClaude")->as_string(), "p1");
}

TEST_F(SettingsTest, SkipOnboardingEditsClaudesUserFile) {
    fs::path user = home.home() / ".claude.json";
    ASSERT_TRUE(device_settings::set_skip_claude_onboarding(true));
    // Both sides are parsed, so spacing and line breaks in the written file do not matter.
    EXPECT_EQ(*brindle::json::parse(read_file(user)), *brindle::json::parse(R"({"hasCompletedOnboarding": true})"));
    write_file(user, "[1]");
    auto st = device_settings::set_skip_claude_onboarding(false);
    ASSERT_FALSE(st);
    EXPECT_EQ(error_text(st.error()), "配置错误: ~/.claude.json 根必须是对象");
    // The refused call must leave the earlier choice alone. The user file now holds an array, so
    // this true cannot come from a key in it.
    EXPECT_TRUE(device_settings::get_skip_claude_onboarding());
}

TEST_F(SettingsTest, ConfigFolderChecks) {
    // An override of blanks counts as none, and the default folder under the home is used.
    env.set("BRINDLE_CONFIG_DIR", "   ");
    EXPECT_EQ(config_dir::get_app_config_dir(), home.home() / ".brindle");
    env.set("BRINDLE_CONFIG_DIR", "/");
    auto root = config_dir::validate_config_dir_override();
    ASSERT_FALSE(root);
    // English unless Chinese was chosen (no settings can be read from "/").
    EXPECT_EQ(error_text(root.error()), "无效输入: BRINDLE_CONFIG_DIR must not be a system directory: / (resolved: /)");
    // False selects Chinese and true English. The same check is repeated, so only the sentence
    // changes while the prefix stays.
    language::note_settings_language(false);
    EXPECT_EQ(error_text(config_dir::validate_config_dir_override().error()),
              "无效输入: BRINDLE_CONFIG_DIR 不能设置为系统目录: /（解析后: /）");
    // Back to English, because the loop below looks for the English wording.
    language::note_settings_language(true);
    // The folders the system keeps for itself, and what is inside those that
    // are the system's whole; a data folder inside /var or /tmp is the user's.
    const std::vector<std::pair<const char*, bool>> system_folders = {
        {"/etc", false},       {"/etc/brindle", false}, {"/usr", false},   {"/usr/local/share/b", false},
        {"/bin", false},       {"/sbin", false},        {"/lib64", false}, {"/boot", false},
        {"/dev", false},       {"/proc", false},        {"/sys", false},   {"/run", false},
        {"/var", false},       {"/var/", false},        {"/home", false},  {"/var/lib/brindle", true},
        {"/tmp/brindle", true}};
    for (const auto& [folder, taken] : system_folders) {
        env.set("BRINDLE_CONFIG_DIR", folder);
        auto checked = config_dir::validate_config_dir_override();
        EXPECT_EQ(checked.has_value(), taken) << folder;
        // A refusal alone would not prove the rule, as a folder can be refused for other reasons,
        // so the message has to name this one.
        if (!taken && !checked) {
            EXPECT_NE(error_text(checked.error()).find("must not be a system directory"), std::string::npos) << folder;
        }
    }
    // The path would resolve to plain "b" under the home, but a ".." in it is refused rather than
    // resolved.
    env.set("BRINDLE_CONFIG_DIR", (home.home() / "a" / ".." / "b").string());
    EXPECT_FALSE(config_dir::validate_config_dir_override());
    fs::create_directories(home.home() / "real");
    fs::create_directory_symlink(home.home() / "real", home.home() / "link");
    // The link is in the middle of the path, and the message must name the link itself, not the
    // whole path.
    env.set("BRINDLE_CONFIG_DIR", (home.home() / "link" / "cfg").string());
    auto link = config_dir::validate_config_dir_override();
    ASSERT_FALSE(link);
    EXPECT_EQ(error_text(link.error()), "无效输入: 配置目录路径不能包含符号链接: " + (home.home() / "link").string());
    // The folder may be new, but its parent must exist: "missing/cfg" fails, while "new-cfg"
    // directly under the home passes.
    env.set("BRINDLE_CONFIG_DIR", (home.home() / "missing" / "cfg").string());
    EXPECT_FALSE(config_dir::validate_config_dir_override());
    env.set("BRINDLE_CONFIG_DIR", (home.home() / "new-cfg").string());
    EXPECT_TRUE(config_dir::validate_config_dir_override());
    // Two kinds of no: a path with ".." is an error, while a path outside the configuration folder
    // is a successful result that holds nothing.
    auto bad = config_dir::resolve_managed_path(home.home() / "new-cfg" / "sub" / ".." / "x.json");
    EXPECT_FALSE(bad);
    EXPECT_FALSE(config_dir::resolve_managed_path(home.home() / "elsewhere.json")->has_value());
}

TEST_F(SettingsTest, AtomicWriteReplacesAndLeavesNoTemporaryFileOnFailure) {
    fs::path target = cfg / "x.txt";
    // The fixture never made the folder, so this first write also has to create it.
    ASSERT_TRUE(file_layer::write_text_atomic(target, "one"));
    ASSERT_TRUE(file_layer::write_text_atomic(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    // A file cannot be renamed over a directory, so the write fails at its target, when a
    // temporary file may already exist.
    fs::create_directories(cfg / "dir-target" / "inner");
    auto st = file_layer::write_text_atomic(cfg / "dir-target", "x");
    ASSERT_FALSE(st);
    std::size_t leftovers = 0;
    // Each comparison adds 1 for a name containing ".tmp." and 0 otherwise.
    for (auto& e : fs::directory_iterator(cfg))
        leftovers += e.path().filename().string().find(".tmp.") != std::string::npos;
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(SettingsTest, FolderMessagesFollowTheSettingsLanguage) {
    // Saving the setting is what switches the language; nothing here selects it directly. It has
    // to happen before the folder is pointed at "/", where no settings can be read.
    ASSERT_TRUE(device_settings::locked_update([](brindle::core::AppSettings& s) { s.language = "en"; }));
    env.set("BRINDLE_CONFIG_DIR", "/");
    auto root = config_dir::validate_config_dir_override();
    ASSERT_FALSE(root);
    EXPECT_EQ(error_text(root.error()), "无效输入: BRINDLE_CONFIG_DIR must not be a system directory: / (resolved: /)");
    language::note_settings_language(false);
}
