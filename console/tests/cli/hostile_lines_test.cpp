// Outside text printed in the detail lines of the commands (a provider's
// fields, a prompt, a session's title, a file's text) and in an error: none of
// its control bytes reaches the terminal, with colours on or off, while the
// program's own colours still do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "pty_driver.h"
#include "run_brindle.h"
#include "testing/temp_env.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;

// A colour change right after the name, a window title, a C1 control (CSI as
// one code point), a backspace, a byte that is not UTF-8 and a carriage return.
const std::string kHostile = "evil\x1b[35mA\x1b]0;title\aB\xc2\x9b"
                             "31mC\bD\xff"
                             "E\rF";
const std::string kHostileSql =
    "'evil' || char(27) || '[35mA' || char(27) || ']0;title' || char(7) || 'B' || "
    "char(155) || '31mC' || char(8) || 'D' || CAST(X'FF' AS TEXT) || 'E' || char(13) || 'F'";

// The same as an id typed on the command line (arguments are UTF-8, so without
// the stray byte), and as the SQL that stores it.
const std::string kHostileId = "evil\x1b[35mA\x1b]0;title\aB\xc2\x9b"
                               "31mC\bDE\rF";
const std::string kHostileIdSql = "'evil' || char(27) || '[35mA' || char(27) || ']0;title' || char(7) || 'B' || "
                                  "char(155) || '31mC' || char(8) || 'D' || 'E' || char(13) || 'F'";

// The same in a JSON text (a JSON text is UTF-8, so without the stray byte).
const std::string kHostileJson = "evil\\u001b[35mA\\u001b]0;title\\u0007B\\u009b31mC\\bDE\\rF";

// Bytes of the text that must never reach a terminal.
void expect_nothing_of_it(const std::string& out, const std::string& what) {
    for (std::string_view bad : {"\x1b[35m", "\x1b]", "\a", "\b", "\r", "\xc2\x9b", "\xff"})
        EXPECT_EQ(out.find(bad), std::string::npos) << what << ": a byte of the outside text came through:\n" << out;
    // The program's own colour never starts right after the name either: the
    // name's colour sequence went, not just some of its bytes.
    EXPECT_EQ(out.find("evil\x1b"), std::string::npos) << what << "\n" << out;
}

struct HostileLines : Sandbox {
    testing_support::ProcessResult run_coloured(std::vector<std::string> args) const {
        return run(std::move(args), {}, {{"NO_COLOR", std::nullopt}, {"CLICOLOR_FORCE", "1"}});
    }
    // The program on a terminal of its own.
    std::unique_ptr<cli_test::PtyProcess> on_terminal(std::vector<std::string> args) const {
        args.insert(args.begin(), BRINDLE_BIN);
        return std::make_unique<cli_test::PtyProcess>(
            args,
            cli_test::PtyProcess::Env{{"HOME", home().string()},
                                      {"BRINDLE_CONFIG_DIR", config().string()},
                                      {"BRINDLE_LOG", std::nullopt},
                                      {"NO_COLOR", "1"}},
            dir.path());
    }
    void seed() const {
        const fs::path sql = dir.path() / "seed.sql";
        ASSERT_EQ(run({"config", "export", sql.string()}).status.code, 0);
        {
            std::ofstream f(sql, std::ios::app);
            f << "INSERT INTO providers (id, app_type, name, settings_config, category, created_at, sort_index, meta, "
                 "is_current, in_failover_queue) VALUES ('evil-g', 'gemini', "
              << kHostileSql
              << ", '{\"env\":{\"GOOGLE_GEMINI_BASE_URL\":\"https://g.example\"}}', 'custom', 1, 1, '{}', 1, 0);\n";
            f << "INSERT INTO providers (id, app_type, name, settings_config, category, created_at, sort_index, meta, "
                 "is_current, in_failover_queue) VALUES ('evil-c', 'claude', "
              << kHostileSql << ", '{\"env\":{\"ANTHROPIC_BASE_URL\":\"" << kHostileJson << "\",\"ANTHROPIC_MODEL\":\""
              << kHostileJson << "\"}}', 'custom', 1, 1, '{}', 1, 0);\n";
            // A provider whose id itself carries the text, for the question that quotes it.
            f << "INSERT INTO providers (id, app_type, name, settings_config, category, created_at, sort_index, meta, "
                 "is_current, in_failover_queue) VALUES ("
              << kHostileIdSql << ", 'claude', 'plain', '{\"env\":{}}', 'custom', 1, 2, '{}', 0, 0);\n";
            f << "INSERT INTO prompts (id, app_type, name, content, description, enabled) VALUES ('evil', 'claude', "
              << kHostileSql << ", " << kHostileSql << ", " << kHostileSql << ", 1);\n";
        }
        ASSERT_EQ(run({"config", "import", sql.string()}, "y\n").status.code, 0);
        fs::create_directories(home() / ".claude");
        // A live prompt file is read as text (one that is no UTF-8 is refused), so without the stray byte.
        testing_support::write_file(home() / ".claude" / "CLAUDE.md", kHostileId + "\n");
        const fs::path project = home() / ".claude" / "projects" / "-work-evil";
        fs::create_directories(project);
        std::ofstream(project / "eeee5555-0000-0000-0000-000000000005.jsonl")
            << "{\"type\":\"user\",\"sessionId\":\"eeee5555-0000-0000-0000-000000000005\",\"cwd\":\"/work/evil\","
               "\"timestamp\":\"2025-01-02T10:00:00.000Z\",\"message\":{\"role\":\"user\",\"content\":"
               "\""
            << kHostileJson << "\"}}\n";
    }
};

} // namespace

TEST(HostileLines, EveryDetailLineAndErrorDropsItsControls) {
    HostileLines box;
    box.seed();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool on_stderr;
        const char* shown;    // a cleaned piece of it that is still printed
        bool headings = true; // highlighted headings among the lines
    };
    const std::vector<Case> cases{
        {"gemini provider current", {"--app", "gemini", "provider", "current"}, false, "Name:     evilA"},
        {"claude provider current", {"--app", "claude", "provider", "current"}, false, "Base URL: evilA"},
        {"prompts show", {"prompts", "show", "evil"}, false, "Prompt Preset: evilA"},
        {"prompts current", {"prompts", "current"}, false, "Name:        evilA"},
        {"prompts live", {"prompts", "live"}, false, "evilA"},
        {"sessions show", {"sessions", "show", "eeee5555"}, false, "Title:    evilA", false},
        {"provider switch", {"provider", "switch", kHostileId}, false, "Switched to provider 'evilA", false},
        {"provider switch error", {"provider", "switch", kHostileId + "-gone"}, true, "Error: ", false},
    };
    for (const auto& c : cases) {
        for (bool coloured : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (coloured ? " (colours on)" : " (colours off)"));
            const auto r = coloured ? box.run_coloured(c.args) : box.run(c.args);
            const std::string& out = c.on_stderr ? r.err : r.out;
            EXPECT_EQ(r.status.code, c.on_stderr ? 1 : 0) << r.out << r.err;
            expect_nothing_of_it(out, c.what);
            EXPECT_NE(out.find(c.shown), std::string::npos) << out;
            EXPECT_NE(out.find("evil"), std::string::npos) << out;
            // Without colours nothing at all is an escape sequence; with them
            // the program's own still colour its headings.
            if (!coloured) {
                EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
            } else {
                for (auto at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
                    bool own = false;
                    for (std::string_view sgr :
                         {"\x1b[0m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[36m", "\x1b[1;94m"})
                        own = own || std::string_view(out).substr(at).starts_with(sgr);
                    EXPECT_TRUE(own) << "not one of the program's colours at " << at << ":\n" << out;
                }
                if (c.headings) {
                    EXPECT_NE(out.find("\x1b[1;94m"), std::string::npos) << out;
                }
            }
        }
    }
}

// A memory file is shown cleaned on a terminal and given as it is to a pipe,
// so that `hermes memory show > copy` keeps the file.
TEST(HostileLines, HermesMemoryIsCleanedOnATerminalAndRawInAPipe) {
    HostileLines box;
    ASSERT_EQ(box.run({"hermes", "memory", "set", "memory"}, kHostile).status.code, 0);
    EXPECT_EQ(box.run({"hermes", "memory", "show"}).out, kHostile + "\n");

    auto terminal = box.on_terminal({"hermes", "memory", "show"});
    auto& pty = *terminal;
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("F")) << pty.raw();
    EXPECT_EQ(pty.wait(), 0);
    std::string raw = pty.raw();
    // The terminal itself ends the line with a carriage return.
    if (raw.ends_with("\r\n")) raw.resize(raw.size() - 2);
    EXPECT_EQ(raw, "evilA]0;titleB31mCD\xef\xbf\xbd"
                   "E F")
        << raw;
}

// A question on the terminal that quotes the text (the id of the provider to
// delete) shows it cleaned; the prompt still draws itself.
TEST(HostileLines, AQuestionOnTheTerminalQuotesItCleaned) {
    HostileLines box;
    box.seed();
    auto terminal = box.on_terminal({"provider", "delete", kHostileId});
    auto& pty = *terminal;
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("delete provider 'evilA]0;titleB31mCD")) << pty.raw();
    pty.line("n");
    pty.wait();
    // The terminal's own line ends and the prompt's redrawing are carriage
    // returns and escape sequences of the program: the text's are not there.
    const std::string raw = pty.raw();
    for (std::string_view bad : {"\x1b[35m", "\x1b]", "\a", "\b", "\xc2\x9b", "\xff"})
        EXPECT_EQ(raw.find(bad), std::string::npos) << "a byte of the text reached the terminal:\n" << raw;
    EXPECT_NE(box.run({"provider", "list"}).out.find("plain"), std::string::npos) << "answered no, yet deleted";
}
