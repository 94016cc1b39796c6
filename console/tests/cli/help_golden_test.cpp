// The --help page of every command node, compared with the recorded pages
// (UPDATE_GOLDENS=1 records them again).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cli/grammar/parser.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle::cli::grammar;

void walk(const Command& root, const Command& node, std::vector<std::string> path, std::string& out) {
    std::string title = "brindle";
    for (const auto& w : path) title += " " + w;
    std::vector<std::string> args = path;
    args.push_back("--help");
    auto outcome = parse(root, args);
    out += "==== " + title + " --help\n" + outcome.text;
    for (const auto& sub : node.subcommands) {
        auto next = path;
        next.push_back(sub.name);
        walk(root, sub, next, out);
    }
}

TEST(HelpPages, EveryCommandNodeMatchesItsRecordedPage) {
    std::string pages;
    walk(brindle_command(), brindle_command(), {}, pages);
    const std::string golden = std::string(CLI_GOLDEN_DIR) + "/help_pages.txt";
    if (std::getenv("UPDATE_GOLDENS")) {
        std::ofstream(golden, std::ios::binary) << pages;
        GTEST_SKIP() << "recorded";
    }
    EXPECT_EQ(pages, testing_support::read_file(golden));
}

} // namespace
