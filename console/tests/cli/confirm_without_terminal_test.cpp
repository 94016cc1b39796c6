// Every command that asks before it changes something, run with no terminal and
// no answer on standard input: its prompt fails, saying what it asks and that it
// needs a terminal, and nothing changes.
#include <gtest/gtest.h>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "run_brindle.h"

namespace {

using cli_test::Sandbox;
namespace dao = brindle::database::dao;

TEST(ConfirmWithoutTerminal, EachConfirmingCommandNamesItsQuestionAndChangesNothing) {
    Sandbox box;
    // The program runs once in the sandbox before the test opens the database itself.
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    {
        // The inner block closes this connection before the next child process works on the same
        // database.
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        int sort = 0;
        for (const char* id : {"alpha", "beta"}) {
            brindle::core::Provider p;
            p.id = p.name = id;
            p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"}})");
            // The providers get sort indexes 10 and 20, in the order of the list.
            p.sort_index = static_cast<std::size_t>(sort += 10);
            ASSERT_TRUE(dao::providers::save_provider(**db, "claude", p).has_value());
        }
        // With alpha current, beta is a provider that is not in use, and so a plain candidate for
        // deletion.
        ASSERT_TRUE(dao::providers::set_current_provider(**db, "claude", "alpha").has_value());
    }
    // Beta is queued for failover before the first case tries to enable failover.
    ASSERT_EQ(box.run({"failover", "add", "beta"}).status.code, 0);
    struct Case {
        std::vector<std::string> args;
        std::string question;
    };
    const std::vector<Case> cases = {
        {{"failover", "enable"},
         "Automatic failover requires proxy routing for claude. Enable proxy routing for this app now?"},
        {{"provider", "delete", "beta"}, "Are you sure you want to delete provider 'beta'?"},
        {{"auth", "logout"}, "Remove all ChatGPT Codex OAuth authentication data?"},
        {{"config", "reset"}, "Are you sure you want to reset to default configuration?"},
    };
    // All cases share one sandbox, so each relies on the ones before it having changed nothing.
    // They run without input, and a refused prompt must end the command with exit code 1.
    for (const auto& c : cases) {
        auto r = box.run(c.args);
        EXPECT_EQ(r.status.code, 1) << c.args[0];
        // The question is quoted whole inside the error, so a changed wording of any prompt fails
        // here.
        EXPECT_NE(r.err.find("Error: Prompt failed: this command asks \"" + c.question +
                             "\" and needs a terminal to answer it; nothing was changed\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(box.run({"provider", "list"}).out.find("beta"), std::string::npos); // still there

    // The overwrite question of an export is an input of the export: its failure says so.
    const auto target = box.dir.path() / "kept.json";
    // The target must exist already, or the export would have nothing to ask about.
    testing_support::write_file(target, "{}");
    auto exported = box.run({"provider", "export", "beta", "-o", target.string()});
    EXPECT_EQ(exported.status.code, 1);
    // The whole error text is compared, so nothing else may be printed on standard error. It
    // begins with "Input failed", where the confirmations above begin with "Prompt failed".
    EXPECT_EQ(exported.err, "Error: Input failed: this command asks \"File '" + target.string() +
                                "' already exists. Overwrite?\" and needs a terminal to answer it; nothing was "
                                "changed\n");
    // The old content proves that the file was not truncated or rewritten before the question.
    EXPECT_EQ(testing_support::read_file(target), "{}");

    // The language is stored in the sandbox and affects later runs, so this step comes after the
    // English checks.
    ASSERT_EQ(box.run({"settings", "language", "zh"}).status.code, 0);
    // Beta still exists, so the same question is reached again. The sentence around it is Chinese,
    // while the question itself stays in English.
    auto zh = box.run({"provider", "delete", "beta"});
    EXPECT_NE(zh.err.find("输入失败: 此命令需要回答“Are you sure you want to delete provider "
                          "'beta'?”，须在终端中运行；未做任何更改"),
              std::string::npos)
        << zh.err;
}

} // namespace
