// The update panel in a real window on Xvfb, against a scripted account
// service and package host: the announcement of the running release, the
// background download and staging of a newer one with the hand-over to
// pavo-updater at close, a start of the program while an installation runs,
// which shows only the updater's progress window, what the update folder
// keeps (and one it cannot clear, left silently), and a copy its user may not write telling why it cannot update.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>
#include <zip.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "billing_client/local_data.h"
#include "billing_client/transport.h"
#include "ctk/ctk.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/update_panel/update_panel.h"
#include "pavo_base/json.h"
#include "pavo_update/background.h"
#include "pavo_update/file_digest.h"
#include "pavo_update/spawn.h"
#include "pavo_version/pavo_version.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "tests/support/temp_names.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using namespace std::chrono_literals;
using testing_support::ScriptedResponse;
using namespace test_support::gui;

namespace {

std::string zip_bytes(const fs::path& where) {
    int error = 0;
    zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    static const std::string program = "#!/bin/sh\nexit 0\n";
    zip_file_add(z, "pavo", zip_source_buffer(z, program.data(), program.size(), 0), 0);
    zip_close(z);
    return read_file(where);
}

// Processes whose command line holds every one of `needles`. Other tests (and
// other checkouts on the same machine) run updaters too: a test names its own
// state folder among the needles.
std::vector<long> processes_with(const std::vector<std::string>& needles) {
    std::vector<long> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool all = true;
        for (const auto& needle : needles) all = all && cmd.find(needle) != std::string::npos;
        if (all && pavo_update::process_alive(std::stol(name))) out.push_back(std::stol(name));
    }
    return out;
}

// Waits up to `limit` of wall-clock time for `done`, without a window to serve.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class UpdatePanelGui : public test_support::PavoWindowTest {
protected:
    testing_support::HttpServer server;
    pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();

    void SetUp() override {
        PavoWindowTest::SetUp();
        use_account_service(server.base_url());
        fs::create_directories(program / "install");
        fs::copy_file(fs::path(PAVO_BIN_DIR) / "install" / "pavo-updater", program / "install" / "pavo-updater");
    }
    void TearDown() override { pavo_version::set_packaging_flag(std::nullopt); }
    void serve_manifest(const std::string& version, const std::string& notes, const std::string& digest,
                        std::size_t size) {
        server.on("GET", "/app/version",
                  ScriptedResponse::json(200, R"({"ok": true, "data": {"latest_version": ")" + version +
                                                  R"(", "min_supported_version": "1.0.0", "release_notes": )" + notes +
                                                  R"(, "package_url": ")" + server.url("/pkg/Pavo.zip") +
                                                  R"(", "sha256": ")" + digest + R"(", "package_size": )" +
                                                  std::to_string(size) + "}}"));
    }
    // Release 9.0.0 in the manifest and its ZIP package on the host; the package's bytes.
    std::string serve_release_9() {
        const std::string package = zip_bytes(home.home() / "made.zip");
        server.on("GET", "/pkg/Pavo.zip", ScriptedResponse::text(200, package, "application/zip"));
        serve_manifest("9.0.0", R"(["新版本"])", pavo_update::bytes_sha256(package), package.size());
        return package;
    }
    // Builds the window with the program's composer; its update panel, which
    // starts the release check.
    static update_panel::UpdatePanel* build_with_panel(App& app) {
        use_program_composer(app);
        app.build();
        return update_panel::update_panel(app.extensions());
    }
};

} // namespace

TEST_F(UpdatePanelGui, TheRunningReleasesNotesAreAnnouncedOnce) {
    serve_manifest(std::string(pavo_version::APP_VERSION), R"(["修复了若干问题", "  "])", std::string(64, 'a'), 0);
    tk::Interp interp;
    App app(options());
    auto* panel = build_with_panel(app);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(wait_until([&] { return panel->announcement() && panel->announcement()->exists(); }));
    EXPECT_TRUE(update_panel::announcement_seen(paths.settings, std::string(pavo_version::APP_VERSION)));
    EXPECT_EQ(panel->announcement()->title_label->text(), "Pavo 公告");
    const std::string shown = panel->announcement()->path();
    EXPECT_TRUE(contains(label_texts(shown), "Pavo 1.0.2 更新"));
    EXPECT_TRUE(contains(label_texts(shown), "修复了若干问题"));
    const auto button = find_text(shown, "知道了");
    ASSERT_TRUE(button);
    click(button->path());
    EXPECT_TRUE(wait_until([&] { return !panel->announcement()->exists(); }));
    // The next check finds the version recorded: no second window.
    auto first = panel->announcement();
    wait_until([&] { return !panel->check_running(); });
    panel->check_updates_once();
    wait_until([&] { return !panel->check_running(); });
    tk::pump(200);
    EXPECT_EQ(panel->announcement(), first);
    EXPECT_FALSE(panel->update_ready());
    app.destroy();
}

TEST_F(UpdatePanelGui, ANewerReleaseIsStagedQuietlyAndHandedToTheUpdaterAtClose) {
    const std::string package = serve_release_9();
    tk::Interp interp;
    App app(options());
    auto* panel = build_with_panel(app);
    ASSERT_TRUE(wait_until([&] { return panel->update_ready(); })) << panel->last_error();
    EXPECT_FALSE(panel->announcement()) << "a newer release is not announced";
    pavo_update::BackgroundContext context = pavo_update::BackgroundContext::defaults();
    fs::path state = pavo_update::update_paths(program, context);
    auto pending = pavo_base::parse_json(read_file(state / "pending.json"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->get("package"), pavo_base::Value((paths.updates / "pavo-9.0.0.zip").string()));
    EXPECT_EQ(read_file(paths.updates / "pavo-9.0.0.zip"), package);

    pavo_version::set_packaging_flag(true);
    app.destroy();
    auto record = pavo_update::read_install_state(state);
    ASSERT_TRUE(record) << panel->last_error();
    const long updater = static_cast<long>(record->get("pid").as_int());
    EXPECT_TRUE(pavo_update::process_alive(updater));
    EXPECT_EQ(fs::path(pavo_update::process_program(updater)), state / "pavo-updater");
    // It waits for this process, which stays: end it here.
    kill(static_cast<pid_t>(updater), SIGKILL);
    waitpid(static_cast<pid_t>(updater), nullptr, 0);
}

// A check whose manifest arrives after the window closed downloads nothing:
// the worker ends at once instead of fetching a package for a closed window.
TEST_F(UpdatePanelGui, ACheckAnsweredAfterTheCloseDownloadsNothing) {
    server.on("GET", "/pkg/Pavo.zip", ScriptedResponse::stall());
    server.on("GET", "/app/version",
              ScriptedResponse::json(200, R"({"ok": true, "data": {"latest_version": "9.0.0", )"
                                          R"("min_supported_version": "1.0.0", "release_notes": [], "package_url": ")" +
                                              server.url("/pkg/Pavo.zip") + R"(", "sha256": ")" + std::string(64, 'a') +
                                              R"(", "package_size": 100}})")
                  .after(1500ms));
    tk::Interp interp;
    App app(options());
    auto* panel = build_with_panel(app);
    ASSERT_TRUE(wait_until([&] { return panel->check_running(); }));
    app.destroy();
    EXPECT_TRUE(eventually([&] { return !panel->check_running(); }, 30s)) << "the check ends";
    for (const auto& r : server.requests()) EXPECT_NE(r.target, "/pkg/Pavo.zip") << "nothing is downloaded";
    EXPECT_FALSE(panel->update_ready());
}

// A manifest request that the service never answers stops when the window
// closes: the step time-out here is an hour, so only the close can end it.
TEST_F(UpdatePanelGui, AManifestRequestUnderWayStopsAtTheClose) {
    server.on("GET", "/app/version", ScriptedResponse::stall());
    App::Options o = options();
    o.update_check_transport.step_timeout = [](double) { return std::chrono::milliseconds(std::chrono::hours(1)); };
    tk::Interp interp;
    App app(o);
    auto* panel = build_with_panel(app);
    ASSERT_TRUE(wait_until([&] { return panel->check_running(); }));
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : server.requests())
            if (r.target == "/app/version") return true;
        return false;
    })) << "the manifest was asked for";
    app.destroy();
    EXPECT_TRUE(eventually([&] { return !panel->check_running(); })) << "the request stops with the window";
    EXPECT_FALSE(panel->update_ready());
}

TEST_F(UpdatePanelGui, AStartDuringAnInstallationShowsOnlyTheProgressWindow) {
    pavo_update::BackgroundContext context = pavo_update::BackgroundContext::defaults();
    fs::path state = pavo_update::update_paths(pavo_version::app_root(), context);
    fs::copy_file(fs::path(PAVO_BIN_DIR) / "install" / "pavo-updater", state / "pavo-updater");
    // The updater at work: a process whose program is named pavo-updater.
    fs::create_directories(home.home() / "bin");
    fs::copy_file("/bin/sleep", home.home() / "bin" / "pavo-updater");
    testing_support::ChildProcess installer({.argv = {(home.home() / "bin" / "pavo-updater").string(), "60"}});
    ASSERT_TRUE(eventually(
        [&] { return fs::path(pavo_update::process_program(installer.pid())).filename() == "pavo-updater"; }));
    write_file(state / "install-state.json",
               R"({"status": "installing", "progress": 40, "pid": )" + std::to_string(installer.pid()) + "}");
    // The progress window inherits the program's standard streams: the
    // program's own end is what is waited for, not theirs.
    testing_support::ChildProcess pavo(
        {.argv = {"/bin/sh", "-c", "exec \"$0\" >/dev/null 2>&1", (fs::path(PAVO_BIN_DIR) / "pavo").string()}});
    auto status = pavo.wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    std::vector<long> windows;
    eventually([&] { return !(windows = processes_with({"--progress-only", state.string()})).empty(); });
    ASSERT_EQ(windows.size(), 1u) << "the progress window runs";
    EXPECT_TRUE(eventually([&] {
        testing_support::ChildProcess search({.argv = {"xdotool", "search", "--onlyvisible", "--name", "^Pavo"}});
        auto found = search.wait(10s);
        return found && found->code == 0;
    })) << "the window is on the screen";
    write_file(state / "install-state.json", R"({"status": "done", "progress": 100, "pid": 1})");
    EXPECT_TRUE(eventually([&] { return !pavo_update::process_alive(windows[0]); }))
        << "it closes once the installation has ended";
}

namespace {

// Every file below `root` as its path relative to it (folders only by what they hold).
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

std::string pending_record(const fs::path& package, const std::string& version) {
    return R"({"package": ")" + package.string() + R"(", "config": {"latest_version": ")" + version +
           R"(", "min_supported_version": "1.0.0", "title": "", "release_notes": [], "package_url": "", )" +
           R"("package_size": 0, "sha256": ""}})";
}

// This thread (and the threads it starts) without root's right to write what
// its permission bits refuse: as any user who is not root, a folder of mode
// 0555 is not writable; the owner's own rights stay.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

} // namespace

// After a self-update the new release's start finds the installed package,
// the updater's copy, the pending record of the installed release, older
// packages and another release's partial download: it keeps only what some
// next step needs (another installation's pending package, the result
// record). A later check keeps the package it downloads and nothing else.
TEST_F(UpdatePanelGui, TheUpdateFolderKeepsOnlyWhatTheNextStepNeeds) {
    const std::string running(pavo_version::APP_VERSION);
    pavo_update::BackgroundContext context = pavo_update::BackgroundContext::defaults();
    const fs::path updates = paths.updates;
    const fs::path state = pavo_update::update_paths(program, context);
    const std::string own = state.filename().string();
    fs::copy_file(fs::path(PAVO_BIN_DIR) / "install" / "pavo-updater", state / "pavo-updater");
    write_file(state / "install-state.json", R"({"status": "done", "progress": 100, "pid": 1})");
    write_file(state / "pending.json", pending_record(updates / ("pavo-" + running + ".zip"), running));
    for (const std::string& name :
         {"pavo-" + running + ".zip", std::string("pavo-1.0.1.zip"), std::string("pavo-1.0.1.zip.part"),
          std::string("pavo-8.0.0.zip.part"), std::string("pavo-7.0.0.zip"), std::string("last-install.json")})
        write_file(updates / name, "bytes of " + name);
    // Another installation of this user has 7.0.0 pending.
    const fs::path other = updates / "0123456789abcdef0123";
    fs::create_directories(other);
    write_file(other / "pending.json", pending_record(updates / "pavo-7.0.0.zip", "7.0.0"));

    // The first check finds the running release the latest, the second 9.0.0.
    serve_manifest(running, "[]", std::string(64, 'a'), 0);
    const std::string package = serve_release_9();
    tk::Interp interp;
    App app(options());
    auto* panel = build_with_panel(app);
    ASSERT_TRUE(wait_until([&] { return server.request_count() > 0 && !panel->check_running(); }, 30s));
    EXPECT_EQ(files_below(updates),
              (std::set<std::string>{"last-install.json", "pavo-7.0.0.zip", own + "/install-state.json",
                                     "0123456789abcdef0123/pending.json"}));

    // A newer release: its partial download is resumed and becomes the
    // package; another release's partial goes.
    write_file(updates / "pavo-9.0.0.zip.part", package.substr(0, package.size() / 2));
    write_file(updates / "pavo-8.0.0.zip.part", "another release");
    panel->check_updates_once();
    ASSERT_TRUE(wait_until([&] { return panel->update_ready(); }, 30s)) << panel->last_error();
    EXPECT_EQ(files_below(updates), (std::set<std::string>{"last-install.json", "pavo-7.0.0.zip", "pavo-9.0.0.zip",
                                                           own + "/install-state.json", own + "/pending.json",
                                                           "0123456789abcdef0123/pending.json"}));
    EXPECT_EQ(read_file(updates / "pavo-9.0.0.zip"), package);
    app.destroy();
}

// An update folder that cannot be cleared (a file stands where this
// installation's state folder goes) is left as it is, silently: the check
// goes on and ends without an error, and nothing is written to standard error.
TEST_F(UpdatePanelGui, AnUpdateFolderThatCannotBeClearedIsLeftSilently) {
    pavo_update::BackgroundContext context = pavo_update::BackgroundContext::defaults();
    const fs::path state = pavo_update::update_paths(program, context);
    fs::remove_all(state);
    write_file(state, "not a folder");
    write_file(paths.updates / "pavo-1.0.1.zip", "an older package");
    serve_manifest(std::string(pavo_version::APP_VERSION), "[]", std::string(64, 'a'), 0);
    testing::internal::CaptureStderr();
    {
        tk::Interp interp;
        App app(options());
        auto* panel = build_with_panel(app);
        EXPECT_TRUE(wait_until([&] { return server.request_count() > 0 && !panel->check_running(); }, 30s));
        EXPECT_EQ(panel->last_error(), "");
        app.destroy();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("pavo-update"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(paths.updates / "pavo-1.0.1.zip")) << "left as it was";
}

// A copy in a folder its user may not write cannot be replaced: a newer
// release is not downloaded, and the window says once, in "Pavo 更新", that
// this copy cannot update itself and why; neither a later check nor the next
// start says it again.
TEST_F(UpdatePanelGui, ACopyItsUserMayNotWriteSaysOnceWhyItCannotUpdateItself) {
    serve_manifest("9.0.0", R"(["新版本"])", std::string(64, 'a'), 1000);
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    WithoutPermissionOverride not_root;
    {
        tk::Interp interp;
        App app(options());
        auto* panel = build_with_panel(app);
        ASSERT_TRUE(wait_until([&] { return panel->package_notice() && panel->package_notice()->exists(); }, 30s))
            << panel->last_error();
        EXPECT_EQ(panel->ownership(), pavo_update::InstallationOwner::nobody);
        EXPECT_EQ(panel->package_notice()->title_label->text(), "Pavo 更新");
        const auto texts = label_texts(panel->package_notice()->path());
        EXPECT_TRUE(contains(texts, "发现新版本 Pavo 9.0.0"));
        EXPECT_TRUE(contains(texts, "当前版本为 " + std::string(pavo_version::APP_VERSION) + "。"));
        EXPECT_TRUE(contains(texts, "安装目录不可写，无法自动更新。"));
        EXPECT_TRUE(contains(texts, "安装目录：" + program.string() + "（更新需要写入该目录及其上级目录）"));
        EXPECT_FALSE(contains(texts, "sudo apt update && sudo apt upgrade")) << "not the package manager's text";
        const auto button = find_text(panel->package_notice()->path(), "知道了");
        ASSERT_TRUE(button);
        click(button->path());
        EXPECT_TRUE(wait_until([&] { return !panel->package_notice()->exists(); }));
        wait_until([&] { return !panel->check_running(); });
        panel->check_updates_once();
        ASSERT_TRUE(wait_until([&] { return server.request_count() >= 2 && !panel->check_running(); }, 30s));
        tk::pump(200);
        EXPECT_FALSE(panel->package_notice()->exists()) << "said once";
        EXPECT_EQ(panel->last_error(), "安装目录不可写，无法自动更新。");
        app.destroy();
    }
    {
        tk::Interp interp;
        App app(options());
        auto* panel = build_with_panel(app);
        ASSERT_TRUE(wait_until([&] { return server.request_count() >= 3 && !panel->check_running(); }, 30s));
        tk::pump(200);
        EXPECT_FALSE(panel->package_notice()) << "the next start says nothing";
        app.destroy();
    }
    for (const auto& r : server.requests()) EXPECT_NE(r.target, "/pkg/Pavo.zip") << "nothing is downloaded";
    EXPECT_FALSE(fs::exists(paths.updates / "pavo-9.0.0.zip.part"));
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
}
