// Runs the built brindle as a child process in a temporary HOME and
// configuration folder.
#pragma once

#include <string>
#include <vector>

#include "../common/free_port.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace cli_test {

struct Sandbox {
    testing_support::TempDir dir;
    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path config() const { return dir.path() / "home" / ".brindle"; }

    testing_support::ProcessResult run(std::vector<std::string> args, std::string input = {},
                                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
        std::filesystem::create_directories(home());
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home().string()},
                 {"BRINDLE_CONFIG_DIR", config().string()},
                 {"BRINDLE_LOG", std::nullopt},
                 {"NO_COLOR", "1"}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.cwd = dir.path();
        return testing_support::run_process(std::move(o), input);
    }
};

using test_common::free_port;

} // namespace cli_test
