// The packaged programs as a user installs them: the packages unpacked into a
// temporary root (a copy of the program folder its user owns), and, when the
// run installed them with apt-get (.ci/run does), the installation the
// package manager owns; pavo started from there under Xvfb with a fresh home.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_documents/pdf_adapter.h"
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

// The parent of a running process, 0 when it is gone.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid …": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// The pavo window program started from `folder`, 0 while there is none: the
// pavo whose parent is none of them (a pavo started by another one is told
// apart by its parent).
pid_t started_program(const fs::path& folder) {
    const std::vector<pid_t> running = processes_from(folder);
    for (pid_t pid : running) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() != "pavo") continue;
        if (std::ranges::find(running, parent_of(pid)) == running.end()) return pid;
    }
    return 0;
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

std::string package_field(const fs::path& deb, const char* field) {
    auto r = testing_support::run_process({.argv = {"dpkg-deb", "-f", deb.string(), field}});
    return std::string(pavo_base::strip(r.out));
}

// The version dpkg has installed of `name`, "" when none.
std::string installed_version(const std::string& name) {
    auto r = testing_support::run_process({.argv = {"dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", name}});
    const std::string out(pavo_base::strip(r.out));
    return r.status.code == 0 && out.starts_with("installed ") ? out.substr(10) : std::string();
}

class InstalledPackage : public testing_support::GuiTest {
protected:
    fs::path deb = package_file("PAVO_PACKAGE_DEB");
    fs::path next_deb = package_file("PAVO_PACKAGE_NEXT_DEB");
    fs::path brindle_deb = package_file("PAVO_PACKAGE_BRINDLE_DEB");
    testing_support::TempDir root;
    fs::path program;

    void SetUp() override {
        if (deb.empty() || !fs::exists(deb) || brindle_deb.empty() || !fs::exists(brindle_deb)) {
            if (packages_required()) FAIL() << "PAVO_PACKAGE_DEB/PAVO_PACKAGE_BRINDLE_DEB name no package: " << deb;
            GTEST_SKIP() << "make package makes the packages; .ci/run tests them";
        }
        // Both packages into one root, as they lie on a system: the program
        // folder's brindle-cli/brindle leads to the brindle package's program.
        for (const fs::path& package : {brindle_deb, deb})
            ASSERT_NO_FATAL_FAILURE(run({"dpkg", "-x", package.string(), (root / "installed").string()}));
        program = root / "installed" / "usr" / "lib" / "pavo";
    }
    void TearDown() override {
        // Whatever the package's programs left running ends with the test.
        for (pid_t pid : processes_from(root.path())) ::kill(pid, SIGKILL);
    }
    // The installation apt-get made of this very package, or a skip.
    bool package_manager_installation() {
        const std::string version = package_field(deb, "Version");
        if (installed_version("pavo") == version) return true;
        if (packages_required())
            ADD_FAILURE() << "pavo " << version << " is not installed (apt-get install ./" << deb.filename().string()
                          << ")";
        return false;
    }
};

TEST_F(InstalledPackage, HoldsTheProgramFolderAndTheDesktopEntries) {
    for (const char* file :
         {"pavo", "pavo-guardian", "pavo-webview", "libpavo-webview-display.so", "pavo-webview-display.json",
          "pavo-file-chooser", "pavo-skill-index", "skill_catalog.json", "install/pavo-updater",
          "install/ensure_pavo_git.sh", "runtime/tools/officecli/bin/officecli",
          "runtime/tools/officecli/metadata.json", "runtime/environments/document-parser/bin/pdf-worker",
          "runtime/agents/codex/codex", "assets/pavo-trademark.png", "assets/media_demo/pavo_media_demo.mp4",
          "pavo_ui/web_markdown_assets/marked_chat.html", "pavo_ui/web_markdown_assets/marked_chat_render.js",
          "pavo_ui/web_markdown_assets/pavo_send_button.png"})
        EXPECT_TRUE(fs::is_regular_file(program / file)) << file;
    for (const char* program_file :
         {"pavo", "pavo-guardian", "install/pavo-updater", "brindle-cli/brindle", "runtime/agents/codex/codex"})
        EXPECT_EQ(::access((program / program_file).c_str(), X_OK), 0) << program_file;
    const fs::path usr = root / "installed" / "usr";
    EXPECT_EQ(fs::read_symlink(usr / "bin" / "pavo"), fs::path("../lib/pavo/pavo"));
    EXPECT_EQ(fs::read_symlink(program / "brindle-cli" / "brindle"), fs::path("../../../bin/brindle"));
    EXPECT_TRUE(fs::is_regular_file(usr / "bin" / "brindle"));
    EXPECT_TRUE(fs::is_regular_file(usr / "lib" / "brindle" / "libbrindle_js.so"));
    for (const char* page :
         {"share/man/man1/pavo.1.gz", "share/man/man1/brindle.1.gz", "share/doc/pavo/copyright",
          "share/doc/pavo/changelog.gz", "share/doc/brindle/copyright", "share/doc/brindle/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(usr / page)) << page;
    const std::string entry = testing_support::read_file(usr / "share/applications/pavo.desktop");
    EXPECT_NE(entry.find("\nExec=pavo\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=pavo\n"), std::string::npos) << entry;
    EXPECT_TRUE(fs::is_regular_file(usr / "share/icons/hicolor/256x256/apps/pavo.png"));
    // pavo runs the brindle it was built with.
    const std::string depends = package_field(deb, "Depends");
    EXPECT_NE(depends.find("brindle (= " + package_field(brindle_deb, "Version") + ")"), std::string::npos) << depends;
    EXPECT_NE(package_field(brindle_deb, "Depends").find("sensible-utils"), std::string::npos);
    // The heap Tcl allocates from is loaded at run time, out of dpkg-shlibdeps' sight.
    EXPECT_NE(depends.find("libmimalloc2.0"), std::string::npos) << depends;
    // Nothing of the build or its tests travels.
    for (const auto& item : fs::recursive_directory_iterator(root / "installed")) {
        const std::string name = item.path().filename().string();
        EXPECT_FALSE(name.ends_with("_tests") || name == "widget_gallery" || name.starts_with("fake_")) << item.path();
    }
}

// Every helper and data file that a program folder built here holds is in
// the package, and each one the program starts runs from there, started the
// way the program starts it.
TEST_F(InstalledPackage, HoldsEveryFileOfABuiltProgramFolderAndEachHelperRuns) {
    const fs::path built = PAVO_BUILT_PROGRAM_FOLDER;
    ASSERT_TRUE(fs::is_directory(built)) << built;
    for (const auto& item : fs::recursive_directory_iterator(built)) {
        const fs::path relative = fs::relative(item.path(), built);
        const std::string first = relative.begin()->string();
        // The console program's own output and the developer tools are no
        // part of a program folder.
        if (first == "brindle" || first == "widget_gallery" || item.is_directory()) continue;
        EXPECT_TRUE(fs::exists(program / relative)) << relative;
    }
    testing_support::TempHome home;
    tk::Interp interp; // the waits below pump its events
    const auto runs = [&](std::vector<std::string> argv, const std::string& expected) {
        auto r = testing_support::run_process({.argv = argv, .env = {{"DISPLAY", display()}}}, {}, kLimit);
        EXPECT_EQ(r.status.code, 0) << argv[0] << ": " << r.err << r.out;
        EXPECT_NE((r.out + r.err).find(expected), std::string::npos) << argv[0] << ": " << r.out << r.err;
    };
    runs({(program / "brindle-cli/brindle").string(), "--version"}, "5.");
    runs({(root / "installed/usr/bin/brindle").string(), "--version"}, "5.");
    runs({(program / "runtime/agents/codex/codex").string(), "--version"}, "codex");
    runs({(program / "install/pavo-updater").string(), "--help"}, "usage: pavo-updater");
    const pavo_documents::OfficeCliStatus office = pavo_documents::OfficeCliAdapter(program).status(true);
    EXPECT_TRUE(office.available) << office.reason;
    // A PDF through the document service's worker.
    const fs::path pdf = root / "one.pdf";
    auto made = testing_support::run_process(
        {.argv = {"sh", "-c",
                  "printf '.PP\nThe packaged worker reads this page.\n' | groff -ms -Tpdf > " + pdf.string()}});
    ASSERT_EQ(made.status.code, 0) << made.err;
    pavo_documents::PdfAdapter reader(program);
    ASSERT_TRUE(reader.available());
    EXPECT_NE(reader.parse(pdf, "doc-1").summary.find("The packaged worker reads this page."), std::string::npos);
    // The skills page's catalog.
    auto catalog = pavo_base::parse_json(testing_support::read_file(program / "skill_catalog.json"));
    ASSERT_TRUE(catalog && catalog->is_dict());
    EXPECT_FALSE(catalog->get("categories").as_list().empty());
    // The file chooser and the web view come up as windows of the display.
    const auto shows_window = [&](std::vector<std::string> argv, const std::string& name) {
        testing_support::ChildProcess helper({.argv = argv, .env = {{"DISPLAY", display()}}});
        const bool shown = wait_for([&] {
            auto r = testing_support::run_process(
                {.argv = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(helper.pid())},
                 .env = {{"DISPLAY", display()}}});
            return r.status.code == 0 && !pavo_base::strip(r.out).empty();
        });
        EXPECT_TRUE(shown) << name << ": " << helper.stderr_text();
        EXPECT_TRUE(helper.running()) << name << ": " << helper.stderr_text();
    };
    shows_window({(program / "pavo-file-chooser").string(), "--mode", "open", "--title", "pkg-check"}, "file chooser");
    shows_window({(program / "pavo-webview").string(), "0"}, "web view");
    EXPECT_TRUE(fs::is_regular_file(program / "pavo_ui/web_markdown_assets/marked_chat.html"));
}

// The installed program comes up with its window; the test aids a
// development run honours (an extension made to fail, the owner-thread
// check) are not there.
// The packaged brindle is built without the switches its test suites set
// (a thread start made to fail, a first load held, no file manager opened):
// not even their names are in the program.
// Every folder of both packages, the root entry "./" included, is one that
// every user may enter: a folder kept private by how a package was put
// together would make the installed files unreachable for all but root.
TEST_F(InstalledPackage, EveryFolderOfBothPackagesIsOpenToAllUsers) {
    for (const fs::path& package : {brindle_deb, deb}) {
        SCOPED_TRACE(package.filename().string());
        auto r = testing_support::run_process({.argv = {"dpkg-deb", "-c", package.string()}});
        ASSERT_EQ(r.status.code, 0) << r.err;
        int folders = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != 'd') continue;
            ++folders;
            EXPECT_EQ(line.substr(0, 10), "drwxr-xr-x") << line;
        }
        // CPack writes no root entry; the repacked brindle package does, and
        // it is checked like every other folder.
        EXPECT_GT(folders, 1);
    }
}

TEST_F(InstalledPackage, BrindleCarriesNoTestSwitch) {
    const std::string brindle = testing_support::read_file(root / "installed" / "usr" / "bin" / "brindle");
    ASSERT_GT(brindle.size(), 1000000u);
    for (const char* name : {"BRINDLE_TUI_TEST_", "BRINDLE_TEST_DISABLE_OPEN"})
        EXPECT_EQ(brindle.find(name), std::string::npos) << name;
}

// The desktop's test switches are compiled out with their gate: the
// installed program does not even name them.
TEST_F(InstalledPackage, PavoCarriesNoTestSwitch) {
    const std::string pavo = testing_support::read_file(program / "pavo");
    ASSERT_GT(pavo.size(), 1000000u);
    for (const char* name : {"PAVO_CHECK_STATE_OWNER", "PAVO_MEDIA_GATEWAY_OVERRIDE", "PAVO_MEDIA_KEY_OVERRIDE",
                             "PAVO_AGNES_KEY_OVERRIDE", "PAVO_AGNES_HOST", "PAVO_AUDIO_OUTPUT"})
        EXPECT_EQ(pavo.find(name), std::string::npos) << name;
}

TEST_F(InstalledPackage, StartsItsWindowAndHonoursNoTestAid) {
    testing_support::TempHome home;
    auto r = testing_support::run_process({.argv = {(program / "pavo").string()},
                                           .env = {{"DISPLAY", display()},
                                                   {"PAVO_GUI_SMOKE_TEST_MS", "300"},
                                                   {"PAVO_TEST_FAIL_EXTENSIONS", "pavo_restore_skills_catalog_patch"},
                                                   {"PAVO_CHECK_STATE_OWNER", "1"}}},
                                          {}, kLimit);
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out.find("install failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[restore-old-pavo-skills] installed"), std::string::npos) << r.out;
}

// A manifest on a loopback server that offers `version` with a ZIP package.
struct ReleaseService {
    testing_support::HttpServer service;
    ReleaseService(const std::string& version, const std::string& bytes, const std::string& digest) {
        service.on("GET", "/downloads/pavo-next.zip", ScriptedResponse::text(200, bytes, "application/zip"));
        const Dict manifest{{"latest_version", version},
                            {"min_supported_version", "1.0.0"},
                            {"title", "Pavo " + version + " 已发布"},
                            {"release_notes", pavo_base::List{"新版本说明：安装包自更新"}},
                            {"package_url", service.url("/downloads/pavo-next.zip")},
                            {"package_size", static_cast<long long>(bytes.size())},
                            {"sha256", digest}};
        service.on("GET", "/app/version", ScriptedResponse::json(200, pavo_base::to_json(Dict{{"data", manifest}})));
        billing_client::reload_data_paths();
        billing_client::save_billing_settings({.billing_api_url = service.base_url(),
                                               .payment_api_url = service.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
    }
    std::size_t asked(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& request : service.requests()) n += request.path() == path;
        return n;
    }
};

// The road of one update of a program folder its user owns (unpacked from
// the packages, writable, listed by no package): the running release finds a
// newer one in the manifest, downloads and stages it in the background; the
// close hands it to pavo-updater, which waits for the program to end,
// installs it and starts the new release, which shows that release's notes
// once. Beside the folder nothing is left of the update.
TEST_F(InstalledPackage, AUserOwnedCopyUpdatesItselfToTheNextReleaseAndLeavesNothingBesideIt) {
    if (next_deb.empty() || !fs::exists(next_deb)) {
        if (packages_required()) FAIL() << "PAVO_PACKAGE_NEXT_DEB names no package: " << next_deb;
        GTEST_SKIP() << "the next release's package is made by .ci/run";
    }
    // The next release's ZIP package: its program folder as one top folder
    // (the pinned Codex CLI and the link to the brindle package are the same
    // in both and stay out).
    ASSERT_NO_FATAL_FAILURE(run({"dpkg", "-x", next_deb.string(), (root / "next").string()}));
    const fs::path zip = root / "pavo-next.zip";
    ASSERT_NO_FATAL_FAILURE(
        run({"zip", "-qr1", zip.string(), "pavo", "-x", "pavo/runtime/agents/codex/*", "pavo/brindle-cli/*"},
            root / "next" / "usr" / "lib"));
    const std::string version = package_field(next_deb, "Version");
    ASSERT_NE(version, package_field(deb, "Version"));

    testing_support::TempHome home;
    ReleaseService release(version, testing_support::read_file(zip), pavo_update::file_sha256(zip));
    const std::string digest = pavo_update::file_sha256(zip);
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
        EXPECT_EQ(window.eval("::program_top {*软件包管理器*}"), "") << "a user's copy is not the package manager's";
        ASSERT_NO_FATAL_FAILURE(window.close());
        ASSERT_TRUE(wait_for([&] { return !pavo.running(); })) << "the red dot ends the program";
        auto status = pavo.wait(std::chrono::milliseconds(0));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << pavo.stderr_text();
    }
    // The updater installs the next release and starts it.
    pid_t restarted = 0;
    ASSERT_TRUE(wait_for([&] {
        restarted = started_program(program);
        return restarted != 0;
    })) << (fs::exists(updates / "last-install.json") ? testing_support::read_file(updates / "last-install.json") : "");
    auto result = pavo_base::parse_json(testing_support::read_file(updates / "last-install.json"));
    ASSERT_TRUE(result && result->is_dict());
    EXPECT_EQ(result->get("ok"), pavo_base::Value(true));
    EXPECT_EQ(pavo_base::to_str(result->get("message")), "安装成功，即将重启。");
    EXPECT_NE(testing_support::read_file(program / "pavo"), old_pavo);
    EXPECT_EQ(testing_support::read_file(program / "pavo"),
              testing_support::read_file(root / "next/usr/lib/pavo/pavo"));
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
    // Once the new release has started, the previous tree and the unpacked
    // package are gone: beside the program folder is only what was there.
    std::set<std::string> beside;
    EXPECT_TRUE(wait_for([&] {
        beside.clear();
        for (const auto& entry : fs::directory_iterator(program.parent_path()))
            beside.insert(entry.path().filename().string());
        return beside == std::set<std::string>{"brindle", "pavo"};
    })) << fmt::format("{}", fmt::join(beside, ", "));
    // The new release's start clears what the update left in the update
    // folder: the installed package, the updater's copy, the pending record.
    std::set<std::string> kept;
    EXPECT_TRUE(wait_for([&] {
        kept.clear();
        for (const auto& entry : fs::recursive_directory_iterator(updates))
            if (!entry.is_directory()) kept.insert(fs::relative(entry.path(), updates).string());
        return kept == std::set<std::string>{"last-install.json", state.filename().string() + "/install-state.json"};
    })) << fmt::format("{}", fmt::join(kept, ", "));
    ASSERT_NO_FATAL_FAILURE(window.close("."));
    ASSERT_TRUE(wait_for([&] { return !pavo_update::process_alive(restarted); }));
    // The release that was pending runs now: nothing is pending any more.
    EXPECT_FALSE(fs::exists(state / "pending.json"));
}

// The installation apt-get made: a newer release in the manifest is not
// downloaded, the window says once that the package manager updates it, and
// after the close the package's files are as dpkg installed them.
TEST_F(InstalledPackage, ThePackageManagersInstallationTellsOfANewerReleaseOnceAndDownloadsNothing) {
    if (!package_manager_installation()) GTEST_SKIP() << "pavo is not installed by the package manager here";
    const fs::path installed = "/usr/lib/pavo";
    // An updater of an earlier test's own copy may still be ending: only one
    // this test's program started counts.
    const auto updaters = [] {
        std::set<std::string> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec).filename() == "pavo-updater")
                pids.insert(entry.path().filename().string());
        }
        return pids;
    };
    const std::set<std::string> earlier_updaters = updaters();
    testing_support::TempHome home;
    ReleaseService release("9.9.9", "not to be downloaded", std::string(64, 'a'));
    tk::Interp interp;
    tk::call({"wm", "withdraw", "."});
    const auto start = [&] {
        return std::make_unique<testing_support::ChildProcess>(testing_support::ChildOptions{
            .argv = {"pavo"}, // as the menu entry starts it
            .env = {{"DISPLAY", display()}, {"PAVO_TEST_FAIL_EXTENSIONS", "pavo_restore_skills_catalog_patch"}}});
    };
    {
        auto pavo = start();
        Window window(pavo->pid());
        ASSERT_TRUE(window.connect()) << pavo->stderr_text();
        std::string notice;
        ASSERT_TRUE(wait_for([&] { return !(notice = window.eval("::program_top {*软件包管理器*}")).empty(); }))
            << pavo->stderr_text();
        EXPECT_EQ(window.eval("::program_top {Pavo 更新}"), notice) << "the notice's title bar";
        EXPECT_NE(window.eval("::program_top {发现新版本 Pavo 9.9.9}"), "");
        EXPECT_EQ(release.asked("/downloads/pavo-next.zip"), 0u) << "nothing is downloaded";
        ASSERT_NO_FATAL_FAILURE(window.close());
        ASSERT_TRUE(wait_for([&] { return !pavo->running(); }));
        auto status = pavo->wait(std::chrono::milliseconds(0));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << pavo->stderr_text();
    }
    // No updater was started, nothing is staged beside the installation and
    // dpkg finds its files as it installed them.
    for (const std::string& pid : updaters()) EXPECT_TRUE(earlier_updaters.contains(pid)) << "an updater runs: " << pid;
    EXPECT_FALSE(fs::exists(installed.parent_path() / ".pavo.pavo-update"));
    auto verify = testing_support::run_process({.argv = {"dpkg", "-V", "pavo", "brindle"}});
    EXPECT_EQ(verify.status.code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "");
    // The next start checks again and says nothing: the user was told.
    const std::size_t checks = release.asked("/app/version");
    auto pavo = start();
    Window window(pavo->pid());
    ASSERT_TRUE(window.connect()) << pavo->stderr_text();
    ASSERT_TRUE(wait_for([&] { return release.asked("/app/version") > checks; }));
    for (int i = 0; i < 20; ++i) tk::pump(50); // the check's answer reaches the window
    EXPECT_EQ(window.eval("::program_top {*软件包管理器*}"), "");
    EXPECT_EQ(release.asked("/downloads/pavo-next.zip"), 0u);
    ASSERT_NO_FATAL_FAILURE(window.close());
    ASSERT_TRUE(wait_for([&] { return !pavo->running(); }));
}

} // namespace
