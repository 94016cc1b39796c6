/*
 * Tests the local tool check, the search for conflicting variables in shell startup files, and the
 * PATH lookup for MCP commands. The version parser is called directly; the rest runs the built
 * program in a sandbox. Small shell scripts stand in for the tools, and startup files written to
 * the sandbox's home supply the variables. Such files must be in place before the program starts,
 * and the checks then read the printed tables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/base/local_env_check.h"
#include "run_brindle.h"

namespace {

using cli_test::Sandbox;
using namespace brindle::cli::base::local_env_check;

TEST(LocalToolCheck, VersionTextFromToolOutput) {
    EXPECT_EQ(version_from_output("tool 1.2.3"), "1.2.3");
    // The leading v is dropped in either case, and the pre-release part is kept.
    EXPECT_EQ(version_from_output("Version V2.1.3-beta.1"), "2.1.3-beta.1");
    // The whole version, its build part too.
    EXPECT_EQ(version_from_output("v1.2.3-beta.1+build"), "1.2.3-beta.1+build");
    EXPECT_EQ(version_from_output("1.2.3+build.7 (x)"), "1.2.3+build.7");
    // Two numbers are enough for a version.
    EXPECT_EQ(version_from_output("2.1"), "2.1");
    // Text without a version is shown itself, cut to 32 characters: of 40 letters, 32 remain and
    // the ellipsis follows.
    EXPECT_EQ(version_from_output(std::string(40, 'x')), std::string(32, 'x') + "…");
}

void script(const std::filesystem::path& path, const std::string& body) {
    testing_support::write_file(path, "#!/bin/sh\n" + body);
    // Without the execute bit the program could not be started as a tool.
    chmod(path.c_str(), 0755);
}

TEST(LocalToolCheck, EnvToolsReportsEachToolFromItsProgram) {
    Sandbox box;
    auto bin = box.dir.path() / "bin";
    std::filesystem::create_directories(bin);
    script(bin / "claude", "echo '2.0.1 (Claude Code)'\n");
    script(bin / "codex", "echo 'codex-cli 0.46.0' >&2\n");                      // standard error only
    script(bin / "gemini", "[ \"$1\" = -v ] && echo 0.9.0 && exit 0\nexit 1\n"); // second argument works
    script(bin / "opencode", "exit 0\n");                                        // no output
    // exec puts sleep in the shell's place, so stopping the one process ends it and no leftover
    // child keeps the output open.
    script(bin / "hermes", "exec sleep 30\n");                                   // hangs
    script(bin / "openclaw", "printf '\\377 v9.8.7\\n'\n");                      // a byte that is not UTF-8
    // The scripts' folder comes first, so they hide any installed tools of the same names. The
    // system folders stay because the hanging script needs sleep.
    auto r = box.run({"env", "tools"}, {}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    // Failing tools are rows of the report, not a failure of the command.
    ASSERT_EQ(r.status.code, 0) << r.err;
    // The padding is part of each row, so these texts also pin the column width. The script that
    // sleeps for 30 seconds must be reported after 2.
    for (const char* row : {"│ Claude   ┆ ok (2.0.1)", "│ Codex    ┆ ok (0.46.0)", "│ Gemini   ┆ ok (0.9.0)",
                            "│ OpenCode ┆ error (no output)", "│ Hermes   ┆ error (version check timed out after 2s)",
                            "│ OpenClaw ┆ ok (9.8.7)"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    // The table ends its last line and nothing follows it.
    EXPECT_TRUE(r.out.ends_with("┘\n")) << r.out;
    EXPECT_FALSE(r.out.ends_with("\n\n")) << r.out;
}

// A failed check's own texts are the same in both languages; a failure's output
// is cut to 48 characters.
TEST(LocalToolCheck, FailuresKeepTheirTextsInEveryLanguage) {
    Sandbox box;
    ASSERT_EQ(box.run({"settings", "language", "zh"}).status.code, 0);
    auto bin = box.dir.path() / "bin";
    std::filesystem::create_directories(bin);
    script(bin / "opencode", "exit 0\n");
    // The script prints 60 letters and fails, so the report shows 48 of them and an ellipsis.
    script(bin / "openclaw", "echo " + std::string(60, 'e') + "; exit 3\n");
    auto r = box.run({"env", "tools"}, {}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("error (no output)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error (" + std::string(48, 'e') + "…)"), std::string::npos) << r.out;
}

TEST(EnvironmentChecks, VariablesFromShellStartupFilesAreReportedPerTool) {
    Sandbox box;
    std::filesystem::create_directories(box.home());
    // One variable should count for Claude: the second line is a comment, and the third belongs to
    // another tool.
    testing_support::write_file(box.home() / ".bashrc",
                                "export ANTHROPIC_BASE_URL=\"https://a-very-long-proxy.example.com/x\"\n"
                                "# export ANTHROPIC_API_KEY=commented\nmy_openai_proxy=http://p\n");
    auto claude = box.run({"env", "check"});
    EXPECT_EQ(claude.status.code, 0);
    EXPECT_NE(claude.out.find("⚠ Found 1 environment variable(s) that may conflict:"), std::string::npos) << claude.out;
    // The long value is cut to 27 characters plus three dots, 30 in all.
    EXPECT_NE(claude.out.find("https://a-very-long-proxy.e..."), std::string::npos);
    EXPECT_NE(claude.out.find("┆ system "), std::string::npos) << claude.out;
    // The name matches in lower case, with openai in its middle and without export.
    auto codex = box.run({"--app", "codex", "env", "list"});
    EXPECT_NE(codex.out.find("my_openai_proxy"), std::string::npos) << codex.out;
    // The same startup file yields no conflict for this tool, whose name is given here as
    // open-code.
    auto opencode = box.run({"env", "check", "--app", "open-code"});
    EXPECT_NE(opencode.out.find("✓ No environment variable conflicts detected"), std::string::npos);
    EXPECT_NE(opencode.out.find("Your opencode configuration should work correctly."), std::string::npos);
}

// A start-up file that is a pipe, a folder or unreadable is passed over at once
// (never waited on); the other files are still read.
TEST(EnvironmentChecks, AStartupFileThatCannotBeReadIsPassedOver) {
    Sandbox box;
    std::filesystem::create_directories(box.home());
    // Opening a pipe for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(mkfifo((box.home() / ".bashrc").c_str(), 0600), 0);
    std::filesystem::create_directories(box.home() / ".zshrc");
    testing_support::write_file(box.home() / ".profile", "export ANTHROPIC_BASE_URL=https://p.example\n");
    // The process is run directly to set a limit of 20 seconds, so a program stuck on the pipe
    // fails the test instead of hanging it.
    auto r = testing_support::run_process(box.options({"env", "list"}), {}, std::chrono::seconds(20));
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("ANTHROPIC_BASE_URL"), std::string::npos) << r.out;
    // A count of one shows that the variable in .profile was still found after the two unusable
    // files.
    EXPECT_NE(r.out.find("1 environment variable(s) found:"), std::string::npos) << r.out;
}

// Each value is shown as the shell gives it to the program: the note after it,
// the quotes and the escapes are not part of it.
TEST(EnvironmentChecks, ValuesAreShownAsTheShellReadsThem) {
    struct Row {
        const char* line;
        const char* value;
    };
    // Row i must define ANTHROPIC_K(i+1), since the loop below builds the name from the position.
    // In K4 the quotes join the pieces fo, "ur fo" and ur into "four four"; in K5 the # is inside
    // a word and starts no comment. K8 ends in a carriage return, as in a file with Windows line
    // ends, and it must not reach the value.
    const Row rows[] = {
        {"export ANTHROPIC_K1=\"sk-one\"  # work key", "sk-one"},
        {"ANTHROPIC_K2=http://two # note", "http://two"},
        {"export ANTHROPIC_K3='three three'", "three three"},
        {"ANTHROPIC_K4=fo\"ur fo\"ur", "four four"},
        {"ANTHROPIC_K5=five#hash", "five#hash"},
        {"ANTHROPIC_K6=\"six \\\"quoted\\\"\"", "six \"quoted\""},
        {"ANTHROPIC_K7=seven; echo done", "seven"},
        {"ANTHROPIC_K8=eight\\ escaped\r", "eight escaped"},
    };
    Sandbox box;
    std::filesystem::create_directories(box.home());
    std::string rc;
    for (const auto& r : rows) rc += std::string(r.line) + "\n";
    testing_support::write_file(box.home() / ".bashrc", rc);
    auto list = box.run({"env", "list"});
    ASSERT_EQ(list.status.code, 0) << list.err;
    EXPECT_NE(list.out.find("8 environment variable(s) found:"), std::string::npos) << list.out;
    // The Value cell of each variable's row, padding taken off.
    auto value_of = [&](const std::string& name) {
        // The space after the name keeps a name from matching a longer one that starts with it.
        const auto row = list.out.find("│ " + name + " ");
        if (row == std::string::npos) return std::string("(no row)");
        // The separator takes several bytes in UTF-8, so its length is measured from the string,
        // not counted as two characters.
        const auto from = list.out.find("┆ ", row) + std::string("┆ ").size();
        // The cell ends at the next column separator; the padding before it is removed below.
        std::string cell = list.out.substr(from, list.out.find("┆", from) - from);
        while (cell.ends_with(' ')) cell.pop_back();
        return cell;
    };
    // Index 0 checks ANTHROPIC_K1, index 7 ANTHROPIC_K8.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(value_of("ANTHROPIC_K" + std::to_string(i + 1)), rows[i].value) << rows[i].line << "\n" << list.out;
}

TEST(McpValidate, ReportsWhetherTheCommandIsOnThePathAndSucceedsEitherWay) {
    Sandbox box;
    auto found = box.run({"mcp", "validate", "sh"});
    EXPECT_EQ(found.status.code, 0);
    EXPECT_NE(found.out.find("✓ Command 'sh' is available in PATH"), std::string::npos);
    auto missing = box.run({"mcp", "validate", "no-such-program-xyz"});
    // A missing command is a finding, not an error, so a script must read the text to tell the two
    // apart.
    EXPECT_EQ(missing.status.code, 0);
    EXPECT_NE(missing.out.find("✗ Command 'no-such-program-xyz' not found in PATH\nMake sure"), std::string::npos);
}

} // namespace
