// What a new user reads on the command line where a text used to be wrong:
// no current provider, a sync time, a choice of two required arguments, an
// editor that cannot open without a terminal, a Hermes model section that
// does not read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/tests/cli/run_brindle.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using cli_test::Sandbox;

namespace {

// Without a current provider `current` says none is chosen and how to choose
// one, and fails; `list` ends its last line after the label.
TEST(NewUserTexts, NoCurrentProviderIsTheEmptyId) {
    Sandbox box;
    for (auto [app, name, id] :
         {std::tuple{"claude", "Claude", "claude"}, std::tuple{"open-code", "OpenCode", "opencode"}}) {
        SCOPED_TRACE(app);
        auto current = box.run({"--app", app, "provider", "current"});
        EXPECT_EQ(current.status.code, 1);
        EXPECT_EQ(current.out, "");
        EXPECT_EQ(current.err, std::string("Error: No current provider is chosen for ") + name +
                                   "; choose one with `brindle -a " + id + " use <id>`\n");
    }
    auto list = box.run({"provider", "list"});
    ASSERT_EQ(list.status.code, 0) << list.err;
    EXPECT_TRUE(list.out.ends_with("\nℹ Application: claude\n→ Current: \n")) << list.out;
}

// The sync time is shown as stored: the seconds since 1970 as a plain number.
TEST(NewUserTexts, LastSyncIsTheStoredNumber) {
    Sandbox box;
    ASSERT_EQ(
        box.run({"config", "webdav", "set", "--base-url", "https://dav.example/dav", "--username", "u"}).status.code,
        0);
    // The settings file as a finished sync leaves it.
    const fs::path settings = box.config() / "settings.json";
    const std::string base = testing_support::read_file(settings);
    const std::string empty_status = "\"status\": {}";
    const auto pos = base.find(empty_status);
    ASSERT_NE(pos, std::string::npos) << base;
    for (const char* stored : {"1700000000", "-5", "0"}) {
        SCOPED_TRACE(stored);
        std::string text = base;
        text.replace(pos, empty_status.size(), std::string("\"status\": {\"lastSyncAt\": ") + stored + "}");
        std::ofstream(settings, std::ios::trunc) << text;
        auto shown = box.run({"config", "webdav", "show"});
        ASSERT_EQ(shown.status.code, 0) << shown.err;
        EXPECT_NE(shown.out.find(std::string("\nLast Sync:    ") + stored + "\n"), std::string::npos) << shown.out;
    }
}

TEST(NewUserTexts, FetchModelsNamesBothWaysToCallIt) {
    Sandbox box;
    // Neither a provider nor a base URL: the one-off request has no URL.
    auto r = box.run({"provider", "fetch-models"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: No API URL configured for one-off model fetch\n");
    // A base URL of blanks passes the grammar and is no URL to the command.
    auto blank = box.run({"provider", "fetch-models", "--base-url", "  "});
    EXPECT_EQ(blank.status.code, 1);
    EXPECT_EQ(blank.out, "");
    EXPECT_EQ(blank.err, "Error: No API URL configured for one-off model fetch\n");
    // The key and the strategy belong to a one-off request only.
    auto keyed = box.run({"provider", "fetch-models", "p", "--api-key", "k"});
    EXPECT_EQ(keyed.status.code, 2);
    EXPECT_NE(keyed.err.find("--base-url <BASE_URL>"), std::string::npos) << keyed.err;
}

// Without a terminal and without an editor of the user's choice, the
// commands that would open vi refuse at once and print nothing else.
TEST(NewUserTexts, EditorCommandsWithoutATerminalRefuseAtOnce) {
    Sandbox box;
    const std::vector<std::pair<std::string, std::optional<std::string>>> no_editor{{"EDITOR", std::nullopt},
                                                                                    {"VISUAL", std::nullopt}};
    struct Case {
        std::vector<std::string> args;
        const char* names;
    } cases[] = {
        {{"mcp", "add"}, "`brindle mcp import`"},
        {{"prompts", "create", "--name", "p"}, "`brindle prompts create`"},
    };
    for (const auto& c : cases) {
        auto r = box.run(c.args, "", no_editor);
        EXPECT_EQ(r.status.code, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_NE(r.err.find("there is none"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Set EDITOR (or VISUAL)"), std::string::npos) << r.err;
    }
}

// A model section that does not read stops the switch with the record
// reader's own error after the section's name.
TEST(NewUserTexts, HermesModelSectionErrorsAreTheRecordReaders) {
    Sandbox box;
    fs::create_directories(box.home() / ".hermes");
    std::ofstream(box.home() / ".hermes" / "config.yaml")
        << "model:\n  default: m\n  context_length: -5\ncustom_providers:\n  - name: p\n    base_url: "
           "https://p.example/v1\n    model: m\n";
    ASSERT_EQ(box.run({"--app", "hermes", "provider", "import-live"}).status.code, 0);
    auto r = box.run({"--app", "hermes", "provider", "switch", "p"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("Failed to parse Hermes model config: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("must be an unsigned integer"), std::string::npos) << r.err;
}

} // namespace

namespace {

// A config folder that is a plain file is named as such, and the file is left
// as it was.
TEST(NewUserTexts, AConfigFolderThatIsAFileIsNamed) {
    Sandbox box;
    fs::create_directories(box.home());
    testing_support::write_file(box.config(), "mine\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"provider", "list"}, {"settings", "language", "zh"}, {"proxy", "show"}}) {
        auto r = box.run(args);
        EXPECT_EQ(r.status.code, 1) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Error: The config folder " + box.config().string() +
                             " is a file, not a folder. Move the file away, or point BRINDLE_CONFIG_DIR at another "
                             "folder.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("brindle.db"), std::string::npos) << r.err;
    }
    EXPECT_EQ(testing_support::read_file(box.config()), "mine\n");
}

// A HOME whose brindle data the system will not let brindle write: the
// message names the read-only folder and offers no restore. The folder's mode
// says so; root, whom no mode stops, runs brindle without the capabilities
// that pass over modes (setpriv is util-linux's, on every Debian system), so
// the case needs no mount and runs on every machine.
TEST(NewUserTexts, AReadOnlyConfigFolderIsNamed) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    const std::string before = testing_support::read_file(box.config() / "settings.json");
    using fs::perms;
    fs::permissions(box.config(), perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                                      perms::others_read | perms::others_exec);
    // Writable again at the end, so the sandbox can be removed.
    struct Writable {
        fs::path folder;
        ~Writable() { fs::permissions(folder, perms::owner_write, fs::perm_options::add); }
    } writable{box.config()};
    auto run_ro = [&](const std::string& args) {
        testing_support::ChildOptions o;
        if (::geteuid() == 0) o.argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
        o.argv.push_back(BRINDLE_BIN);
        std::istringstream words(args);
        for (std::string w; words >> w;) o.argv.push_back(w);
        o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", std::nullopt}, {"NO_COLOR", "1"}};
        return testing_support::run_process(std::move(o));
    };
    const auto probe = run_ro("--version");
    ASSERT_EQ(probe.status.code, 0) << probe.err;
    const std::string folder = box.config().string();
    for (const char* args : {"provider list", "settings language zh", "config backup"}) {
        auto r = run_ro(args);
        EXPECT_EQ(r.status.code, 1) << args;
        EXPECT_NE(r.err.find("Error: The config folder " + folder + " is read-only, so the database " + folder +
                             "/brindle.db cannot be opened there. No file was changed; make the folder writable, or "
                             "point BRINDLE_CONFIG_DIR at a writable folder.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("config import"), std::string::npos) << r.err;
    }
    EXPECT_EQ(testing_support::read_file(box.config() / "settings.json"), before);
}

} // namespace

namespace {

// `-v` in a fresh HOME: the folder that is still to be made is said once,
// however often the start-up checks it.
TEST(NewUserTexts, VerboseSaysTheNewFolderOnce) {
    Sandbox box;
    auto r = box.run({"-v"}, {}, {{"BRINDLE_CONFIG_DIR", std::nullopt}});
    const std::string said = "Config dir does not exist yet, resolved parent and rebuilt path: ";
    std::size_t count = 0;
    for (auto at = r.err.find(said); at != std::string::npos; at = r.err.find(said, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << r.err;
}

} // namespace
