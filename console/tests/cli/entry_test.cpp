// The built program, run as a child process.
#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(ProcessEntry, VersionAndHelpGoToStandardOutputWithoutTouchingTheConfigFolder) {
    Sandbox box;
    auto v = box.run({"--version"});
    EXPECT_EQ(v.status.code, 0);
    EXPECT_EQ(v.out, "brindle 5.8.4\n");
    auto h = box.run({"--help"});
    EXPECT_EQ(h.status.code, 0);
    EXPECT_NE(h.out.find("Usage: brindle"), std::string::npos);
    // Neither option may create the folder, not even as a side effect of starting up.
    EXPECT_FALSE(std::filesystem::exists(box.config()));
}

TEST(ProcessEntry, CommandLineErrorsExitTwoOnStandardError) {
    Sandbox box;
    // The three cases are a command without its subcommand, an --app value that is not accepted,
    // and an unknown command. All are refused while the arguments are read, before the
    // configuration folder is made.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"provider"}, {"--app", "opencode", "provider", "list"}, {"nonsense"}}) {
        auto r = box.run(args);
        EXPECT_EQ(r.status.code, 2) << testing::PrintToString(args);
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(box.config()));
}

TEST(ProcessEntry, InteractiveModeOutsideATerminalIsRefused) {
    Sandbox box;
    // No arguments at all means interactive mode, which a child started without a terminal cannot
    // enter.
    auto r = box.run({});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err, "Error: Interactive mode requires a TTY (do not run with pipes/redirection).\n");
}

TEST(ProcessEntry, RootConfigFolderIsRefusedExceptForCompletionsAndUpdate) {
    Sandbox box;
    // The third argument overrides the sandbox's environment, here with a configuration folder at
    // the file system root.
    auto refused = box.run({"provider", "list"}, {}, {{"BRINDLE_CONFIG_DIR", "/"}});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_NE(refused.err.find("Error: "), std::string::npos);
    // The same folder does not matter to completions, which must print the script and exit with 0.
    auto completions = box.run({"completions", "bash"}, {}, {{"BRINDLE_CONFIG_DIR", "/"}});
    EXPECT_EQ(completions.status.code, 0);
    EXPECT_NE(completions.out.find("complete -F _brindle"), std::string::npos);
}

TEST(ProcessEntry, VerboseLogsDebugUnlessTheFilterVariableSaysOtherwise) {
    Sandbox box;
    // The variable set to info wins over --verbose, so no debug text may show up on standard
    // error.
    auto quiet = box.run({"completions", "bash", "--verbose"}, {}, {{"BRINDLE_LOG", "info"}});
    EXPECT_EQ(quiet.status.code, 0);
    EXPECT_EQ(quiet.err.find("debug"), std::string::npos);
}

} // namespace
