/*
 * Tests shell completion set-up at three levels: the text functions that insert and cut a marked
 * block, the status computed inside the test process, and whole commands run in a sandbox. The
 * block ties them together, since install puts it in the shell's start-up file, status looks for
 * it and uninstall cuts it out. The marker lines are spelled out here, so changing them in the
 * program means changing them in these tests too.
 */
#include <gtest/gtest.h>

#include "cli/commands/completions.h"
#include "run_brindle.h"

namespace {

using namespace brindle::cli::commands::completions;
using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;

TEST(ManagedBlock, RemovalCutsTheBlockWithItsLineBreakAndKeepsTheRest) {
    // The block ends without a line break, so each case below chooses what follows the end marker.
    const std::string block = "# >>> brindle completions >>>\nx\n# <<< brindle completions <<<";
    // The CRLF after the block goes with it, while the break before it belongs to the line "a" and
    // stays. The second value of the pair tells whether a block was cut.
    EXPECT_EQ(remove_managed_block("a\n" + block + "\r\nb\n"), std::pair(std::string("a\nb\n"), true));
    EXPECT_EQ(remove_managed_block("a\n" + block), std::pair(std::string("a\n"), true));
    // A start marker without an end marker is no block.
    EXPECT_EQ(remove_managed_block("# >>> brindle completions >>>\nb\n"),
              std::pair(std::string("# >>> brindle completions >>>\nb\n"), false));
}

TEST(ManagedBlock, ZshBlockGoesBeforeTheFirstActiveCompinitLine) {
    // The comment mentions compinit first, but the block must land after it, directly before the
    // real call.
    auto text = with_managed_block("export A=1\n# compinit here\ncompinit\n", ManagedShell::Zsh);
    auto pos = text.find("# <<< brindle completions <<<\ncompinit\n");
    EXPECT_NE(pos, std::string::npos) << text;
    // The file already calls compinit, so the block must not start it a second time.
    EXPECT_EQ(text.find("autoload -Uz compinit"), std::string::npos);
    // Only a comment mentions compinit: the block brings its own start-up.
    auto appended = with_managed_block("# compinit\n", ManagedShell::Zsh);
    // The start-up lines stand before the end marker, so removing the block removes them too.
    EXPECT_NE(appended.find("autoload -Uz compinit\ncompinit\n# <<< brindle completions <<<\n"), std::string::npos);
}

TEST(CompletionsCommand, InstallActivateIsIdempotentAndUninstallUndoesIt) {
    Sandbox box;
    auto first = box.run({"completions", "install", "--shell", "bash", "--activate"});
    ASSERT_EQ(first.status.code, 0) << first.err;
    EXPECT_NE(first.out.find("Managed activation block: added to "), std::string::npos);
    auto rc = read_file(box.home() / ".bashrc");
    // rfind with position 0 can match only at the start, so 0 means the text begins with the
    // marker.
    EXPECT_EQ(rc.rfind("# >>> brindle completions >>>", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(box.home() / ".local/share/bash-completion/completions/brindle"));

    auto again = box.run({"completions", "install", "--shell", "bash", "--activate"});
    EXPECT_NE(again.out.find("already present in "), std::string::npos);
    // The whole file is compared, so a second block or a stray blank line would fail here.
    EXPECT_EQ(read_file(box.home() / ".bashrc"), rc);

    auto status = box.run({"completions", "status", "--shell", "bash"});
    EXPECT_NE(status.out.find("Managed activation block: yes"), std::string::npos);
    EXPECT_NE(status.out.find("Current shell likely needs reload: yes"), std::string::npos);

    auto removed = box.run({"completions", "uninstall", "--shell", "bash"});
    EXPECT_EQ(removed.status.code, 0);
    EXPECT_NE(removed.out.find("removed from "), std::string::npos);
    // Uninstall leaves an empty file behind and does not delete .bashrc.
    EXPECT_EQ(read_file(box.home() / ".bashrc"), "");
    // A second uninstall finds neither the completion file nor the block and reports each as
    // absent.
    auto nothing = box.run({"completions", "uninstall", "--shell", "bash"});
    EXPECT_NE(nothing.out.find("(already absent)"), std::string::npos);
    EXPECT_NE(nothing.out.find("not present in "), std::string::npos);
}

TEST(CompletionsCommand, BlockInTheMiddleMovesToTheEnd) {
    Sandbox box;
    std::filesystem::create_directories(box.home());
    write_file(box.home() / ".bashrc", "a\n# >>> brindle completions >>>\nold\n# <<< brindle completions <<<\nb\n");
    auto r = box.run({"completions", "install", "--shell", "bash", "--activate"});
    EXPECT_NE(r.out.find("updated in "), std::string::npos);
    auto rc = read_file(box.home() / ".bashrc");
    // The lines a, old block, b become a, b, new block: the old block is cut out and a fresh one
    // is appended.
    EXPECT_EQ(rc.rfind("a\nb\n# >>> brindle completions >>>\n", 0), 0u) << rc;
}

TEST(CompletionsCommand, ShellDetectionFromTheEnvironment) {
    Sandbox box;
    struct Case {
        std::optional<std::string> shell;
        int code;
        std::string needle;
    };
    // Only the last part of the path is used, and it must match exactly: C:/bash.exe gives
    // "bash.exe", which is not taken for bash.
    for (const auto& c : std::vector<Case>{{"/usr/bin/zsh", 0, "Detected shell: zsh (from SHELL=/usr/bin/zsh)"},
                                           {"/usr/bin/fish", 1, "Detected SHELL=fish."},
                                           {"C:/bash.exe", 1, "Detected SHELL=bash.exe."},
                                           {std::nullopt, 1, "Could not detect a supported shell from SHELL."}}) {
        auto r = box.run({"completions", "status"}, {}, {{"SHELL", c.shell}});
        EXPECT_EQ(r.status.code, c.code);
        // Both streams are joined so that one table can hold the detected shell as well as the
        // error texts.
        EXPECT_NE((r.out + r.err).find(c.needle), std::string::npos) << r.out << r.err;
    }
    // Naming a shell directly asks for its script, so a lifecycle word after it is refused.
    auto combined = box.run({"completions", "bash", "install"});
    EXPECT_EQ(combined.status.code, 1);
    EXPECT_NE(combined.err.find("shell generator path cannot be combined with lifecycle subcommands"),
              std::string::npos);
}

TEST(CompletionsStatus, NextStepFollowsWhatIsInstalled) {
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    // compute_status runs in this process, not in a child, so HOME has to be changed here.
    env.set("HOME", home.path().string());
    const auto h = home.path();
    // zsh, nothing installed, no .zshrc: install first; no block counts as absent.
    auto zsh = compute_status("zsh");
    ASSERT_TRUE(zsh);
    EXPECT_EQ(zsh->next_step, "Run `brindle completions install --shell zsh` to install the completion file.");
    EXPECT_FALSE(zsh->rc_file_exists);
    EXPECT_FALSE(zsh->managed_block_present);

    // The status needs only the file's presence; its content "x" is no real script.
    write_file(h / ".local/share/bash-completion/completions/brindle", "x");
    auto no_block = compute_status("bash");
    EXPECT_EQ(no_block->next_step, "Run `brindle completions install --shell bash --activate` to add a managed "
                                   "activation block to " +
                                       (h / ".bashrc").string() + ".");
    EXPECT_FALSE(no_block->active);

    // The completion file from the step above is still there, and with the block added both
    // conditions for active are met.
    write_file(h / ".bashrc", "# >>> brindle completions >>>\nsource x\n# <<< brindle completions <<<\n");
    auto active = compute_status("bash");
    EXPECT_TRUE(active->active);
    EXPECT_EQ(active->next_step, "Reload your shell or run `source " + (h / ".bashrc").string() + "`.");
    EXPECT_EQ(source_line(*active), "source " + (h / ".bashrc").string());
}

} // namespace
