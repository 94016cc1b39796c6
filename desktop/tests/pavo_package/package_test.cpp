// The packaged program as a user installs it: the package unpacked into a
// temporary root, its pavo started from there under Xvfb with a fresh home.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_update/background.h"
#include "pavo_update/file_digest.h"
#include "pavo_update/spawn.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/program_widgets.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using testing_support::ScriptedResponse;

namespace {

constexpr auto kLimit = std::chrono::seconds(120);

fs::path package_file(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value ? fs::path(value) : fs::path();
}

bool packages_required() {
    const char* v = std::getenv("PAVO_PACKAGE_REQUIRED");
    return v && std::string_view(v) == "1";
}

void run(std::vector<std::string> argv, const fs::path& cwd = {}) {
    auto r = testing_support::run_process({.argv = std::move(argv), .cwd = cwd}, {}, std::chrono::seconds(300));
    ASSERT_EQ(r.status.code, 0) << r.err << r.out;
}

template <class F>
bool wait_for(F done, std::chrono::seconds limit = kLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        tk::pump(50);
    }
    return true;
}

// The programs started from `folder` that still run (the restarted pavo and
// the updater are nobody's children here).
std::vector<pid_t> processes_from(const fs::path& folder) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || !exe.string().starts_with(folder.string() + "/")) continue;
        const pid_t pid = std::stoi(name);
        if (pavo_update::process_alive(pid)) out.push_back(pid);
    }
    return out;
}

// The red dot of a toplevel by its colour: a helper the test defines in the
// program's interpreter beside test_support::kProgramWidgetHelpers.
constexpr const char* kHelpers = R"tcl(
proc ::pkg_red_dot {top} {
    foreach w [::program_walk $top] {
        if {[winfo toplevel $w] ne $top || [winfo class $w] ne "Canvas" || ![winfo viewable $w]} continue
        foreach i [$w find all] {
            if {![catch {$w itemcget $i -fill} f] && [string equal -nocase $f #FF5F57]} {
                return [list [expr {[winfo rootx $w] + [winfo width $w] / 2}] [expr {[winfo rooty $w] + [winfo height $w] / 2}]]
            }
        }
    }
    return ""
}
)tcl";

// A pavo of the display found by its process id among the Tk programs.
class Window {
public:
    explicit Window(pid_t pid) : pid_(pid) {}
    bool connect() {
        return wait_for([&] {
            if (auto names = tk::try_call({"winfo", "interps"}))
                for (const auto& name : names->str_list()) {
                    auto pid = tk::try_call({"send", name, "pid"});
                    if (pid && pid->str() == std::to_string(pid_)) name_ = name;
                }
            return !name_.empty() && tk::try_call({"send", name_, test_support::kProgramWidgetHelpers}) &&
                   tk::try_call({"send", name_, kHelpers}).has_value() && eval("winfo viewable .") == "1";
        });
    }
    std::string eval(const std::string& script) {
        auto v = tk::try_call({"send", name_, script});
        return v ? v->str() : std::string();
    }
    // The user's click on the window's red dot.
    void close(const std::string& top = ".") {
        std::string at;
        ASSERT_TRUE(wait_for([&] { return !(at = eval("::pkg_red_dot " + top)).empty(); })) << top;
        std::istringstream xy(at);
        std::string x, y;
        xy >> x >> y;
        auto r = testing_support::run_process({.argv = {"xdotool", "mousemove", x, y, "click", "1"}});
        ASSERT_EQ(r.status.code, 0) << r.err;
    }

private:
    pid_t pid_;
    std::string name_;
};

class InstalledPackage : public testing_support::GuiTest {
protected:
    fs::path deb = package_file("PAVO_PACKAGE_DEB");
    fs::path next_deb = package_file("PAVO_PACKAGE_NEXT_DEB");
    testing_support::TempDir root;
    fs::path program;

    void SetUp() override {
        if (deb.empty() || !fs::exists(deb)) {
            if (packages_required()) FAIL() << "PAVO_PACKAGE_DEB names no package: " << deb;
            GTEST_SKIP() << "make package makes the package; .ci/run tests it";
        }
        ASSERT_NO_FATAL_FAILURE(run({"dpkg", "-x", deb.string(), (root / "installed").string()}));
        program = root / "installed" / "opt" / "pavo";
    }
    void TearDown() override {
        // Whatever the package's programs left running ends with the test.
        for (pid_t pid : processes_from(root.path())) ::kill(pid, SIGKILL);
    }
};

TEST_F(InstalledPackage, HoldsTheProgramFolderAndTheDesktopEntries) {
    for (const char* file :
         {"pavo", "pavo-webview", "pavo-skill-index", "install/pavo-updater", "install/ensure_pavo_git.sh",
          "brindle-cli/brindle", "runtime/tools/officecli/bin/officecli", "runtime/tools/officecli/metadata.json",
          "runtime/environments/document-parser/bin/pdf-worker", "runtime/agents/codex/codex",
          "assets/pavo-trademark.png", "assets/media_demo/pavo_media_demo.mp4",
          "pavo_ui/web_markdown_assets/marked_chat.html", "pavo_ui/web_markdown_assets/pavo_send_button.png"})
        EXPECT_TRUE(fs::is_regular_file(program / file)) << file;
    for (const char* program_file :
         {"pavo", "install/pavo-updater", "brindle-cli/brindle", "runtime/agents/codex/codex"})
        EXPECT_EQ(::access((program / program_file).c_str(), X_OK), 0) << program_file;
    const fs::path usr = root / "installed" / "usr";
    EXPECT_EQ(fs::read_symlink(usr / "bin" / "pavo"), fs::path("/opt/pavo/pavo"));
    const std::string entry = testing_support::read_file(usr / "share/applications/pavo.desktop");
    EXPECT_NE(entry.find("\nExec=/opt/pavo/pavo\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=pavo\n"), std::string::npos) << entry;
    EXPECT_TRUE(fs::is_regular_file(usr / "share/icons/hicolor/256x256/apps/pavo.png"));
    // Nothing of the build or its tests travels.
    for (const auto& item : fs::recursive_directory_iterator(root / "installed")) {
        const std::string name = item.path().filename().string();
        EXPECT_FALSE(name.ends_with("_tests") || name == "widget_gallery" || name.starts_with("fake_")) << item.path();
    }
}

// The installed program comes up with its window; the test aids a
// development run honours (an extension made to fail, the frozen-copy check)
// are not there.
TEST_F(InstalledPackage, StartsItsWindowAndHonoursNoTestAid) {
    testing_support::TempHome home;
    auto r = testing_support::run_process({.argv = {(program / "pavo").string()},
                                           .env = {{"DISPLAY", display()},
                                                   {"PAVO_GUI_SMOKE_TEST_MS", "300"},
                                                   {"PAVO_TEST_FAIL_EXTENSIONS", "pavo_restore_skills_catalog_patch"},
                                                   {"PAVO_CHECK_FROZEN_COPIES", "1"}}},
                                          {}, kLimit);
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out.find("install failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[restore-old-pavo-skills] installed"), std::string::npos) << r.out;
}

// The road of one update: the running release finds a newer one in the
// manifest, downloads and stages it in the background; the close hands it to
// pavo-updater, which waits for the program to end, installs it and starts the
// new release, which shows that release's notes once.
TEST_F(InstalledPackage, UpdatesItselfToTheNextReleaseFromALoopbackManifest) {
    if (next_deb.empty() || !fs::exists(next_deb)) {
        if (packages_required()) FAIL() << "PAVO_PACKAGE_NEXT_DEB names no package: " << next_deb;
        GTEST_SKIP() << "the next release's package is made by .ci/run";
    }
    // The next release's ZIP package: its program folder as one top folder
    // (the pinned Codex CLI is the same in both and stays out).
    ASSERT_NO_FATAL_FAILURE(run({"dpkg", "-x", next_deb.string(), (root / "next").string()}));
    const fs::path zip = root / "pavo-next.zip";
    ASSERT_NO_FATAL_FAILURE(
        run({"zip", "-qr1", zip.string(), "pavo", "-x", "pavo/runtime/agents/codex/*"}, root / "next" / "opt"));
    const std::string version = [&] {
        auto r = testing_support::run_process({.argv = {"dpkg-deb", "-f", next_deb.string(), "Version"}});
        return std::string(pavo_base::strip(r.out));
    }();
    ASSERT_NE(version, "1.0.2");

    testing_support::HttpServer service;
    const std::string bytes = testing_support::read_file(zip);
    const std::string digest = pavo_update::file_sha256(zip);
    service.on("GET", "/downloads/pavo-next.zip", ScriptedResponse::text(200, bytes, "application/zip"));
    const Dict manifest{{"latest_version", version},
                        {"min_supported_version", "1.0.0"},
                        {"title", "Pavo " + version + " 已发布"},
                        {"release_notes", pavo_base::List{"新版本说明：安装包自更新"}},
                        {"package_url", service.url("/downloads/pavo-next.zip")},
                        {"package_size", static_cast<long long>(bytes.size())},
                        {"sha256", digest}};
    service.on("GET", "/app/version", ScriptedResponse::json(200, pavo_base::to_json(Dict{{"data", manifest}})));

    testing_support::TempHome home;
    billing_client::reload_data_paths();
    billing_client::save_billing_settings(Dict{{"billing_api_url", service.base_url()},
                                               {"payment_api_url", service.base_url()},
                                               {"model_api_url", "https://gateway.example.com/v1"}});
    const fs::path updates = pavo_data::PavoDataPaths::defaults().updates;
    pavo_update::BackgroundContext context = pavo_update::BackgroundContext::defaults();
    context.updates = updates;
    const fs::path state = pavo_update::update_paths(program, context);

    tk::Interp interp;
    tk::call({"wm", "withdraw", "."});
    const std::string old_pavo = testing_support::read_file(program / "pavo");
    // The updater and the release it starts inherit the program's standard
    // streams (the test's pipes): the child stays, and its readers drain
    // them, to the end of the test.
    testing_support::ChildProcess pavo(
        {.argv = {(program / "pavo").string()},
         .env = {{"DISPLAY", display()}, {"PAVO_TEST_FAIL_EXTENSIONS", "pavo_restore_skills_catalog_patch"}}});
    {
        Window window(pavo.pid());
        ASSERT_TRUE(window.connect()) << pavo.stderr_text();
        // Staged in the background, without a word to the user.
        ASSERT_TRUE(wait_for([&] { return fs::exists(state / "pending.json"); })) << pavo.stderr_text();
        auto pending = pavo_base::parse_json(testing_support::read_file(state / "pending.json"));
        ASSERT_TRUE(pending && pending->is_dict());
        EXPECT_EQ(pavo_update::file_sha256(pavo_base::to_str(pending->get("package"))), digest);
        EXPECT_EQ(window.eval("::program_top {Pavo " + version + " 已发布}"), "")
            << "no announcement before the update";
        ASSERT_NO_FATAL_FAILURE(window.close());
        ASSERT_TRUE(wait_for([&] { return !pavo.running(); })) << "the red dot ends the program";
        auto status = pavo.wait(std::chrono::milliseconds(0));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << pavo.stderr_text();
    }
    // The updater installs the next release and starts it.
    pid_t restarted = 0;
    ASSERT_TRUE(wait_for([&] {
        for (pid_t pid : processes_from(program))
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename() == "pavo") restarted = pid;
        return restarted != 0;
    })) << (fs::exists(updates / "last-install.json") ? testing_support::read_file(updates / "last-install.json") : "");
    auto result = pavo_base::parse_json(testing_support::read_file(updates / "last-install.json"));
    ASSERT_TRUE(result && result->is_dict());
    EXPECT_EQ(result->get("ok"), pavo_base::Value(true));
    EXPECT_EQ(pavo_base::to_str(result->get("message")), "安装成功，即将重启。");
    EXPECT_NE(testing_support::read_file(program / "pavo"), old_pavo);
    EXPECT_EQ(testing_support::read_file(program / "pavo"), testing_support::read_file(root / "next/opt/pavo/pavo"));
    EXPECT_TRUE(fs::is_regular_file(program / "runtime/agents/codex/codex")) << "what the package lacks stays";

    // The new release runs: its notes are shown once, as the running release's.
    Window window(restarted);
    ASSERT_TRUE(window.connect());
    const std::string notes_window = [&] {
        std::string top;
        wait_for([&] { return !(top = window.eval("::program_top {Pavo " + version + " 已发布}")).empty(); });
        return top;
    }();
    ASSERT_FALSE(notes_window.empty()) << "the new release shows its notes";
    EXPECT_NE(window.eval("::program_top {新版本说明：安装包自更新}"), "");
    ASSERT_NO_FATAL_FAILURE(window.close("."));
    ASSERT_TRUE(wait_for([&] { return !pavo_update::process_alive(restarted); }));
    // The release that was pending runs now: nothing is pending any more.
    EXPECT_FALSE(fs::exists(state / "pending.json"));
}

} // namespace
