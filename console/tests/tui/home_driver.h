// A tmux server of its own over a temporary HOME, and the brindle commands a
// test sets that HOME up with before the program runs in the pane.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/tmux_driver.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace tmux_test {

class HomeDriver : public TmuxDriver {
public:
    explicit HomeDriver(std::string prefix) : TmuxDriver(std::move(prefix)) {
        std::filesystem::create_directories(home());
    }
    // The pane runs in the HOME: it ends before the folder goes.
    ~HomeDriver() { kill_server(); }

    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::filesystem::path config() const { return home() / ".brindle"; }
    std::filesystem::path work() const { return dir_.path(); }

    // The key `key` (in tmux's names) `times` times over.
    void press(const std::string& key, int times) const {
        for (int i = 0; i < times; ++i) keys(key);
    }

    // A brindle command the test's set-up depends on: one that fails is a
    // test failure with what it printed.
    bool setup(const std::vector<std::string>& args, std::string input = {}) const {
        return setup_done(run(args, std::move(input)), args);
    }
    testing_support::ProcessResult run(std::vector<std::string> args, std::string input = {}) const {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home().string()}, {"BRINDLE_CONFIG_DIR", config().string()}, {"NO_COLOR", "1"}};
        o.cwd = dir_.path();
        return testing_support::run_process(std::move(o), input);
    }
    // Adds `rows` (SQL statements) to the database the way a user would:
    // written after the program's own export, and the whole imported back.
    void seed_database(const std::string& rows) const {
        const auto sql = dir_.path() / "seed.sql";
        setup({"config", "export", sql.string()});
        std::ofstream(sql, std::ios::app) << rows;
        setup({"config", "import", sql.string()}, "y\n");
    }
    // What sqlite3 prints for `query` on the database; the program may be
    // writing, so the query waits for its lock.
    std::string sql(const std::string& query) const {
        return sh("sqlite3 -cmd '.timeout 60000' " + quote((config() / "brindle.db").string()) + " " + quote(query) +
                  " 2>&1");
    }

    // Runs `statements` on the database, waiting for the program's lock: one
    // that fails is a test failure with what sqlite3 said.
    bool run_sql(const std::string& statements) const {
        const auto file = dir_.path() / "statements.sql";
        std::ofstream(file) << statements;
        return setup_sh("sqlite3 -cmd '.timeout 60000' " + quote((config() / "brindle.db").string()) + " < " +
                        quote(file.string()));
    }

private:
    testing_support::TempDir dir_;
};

} // namespace tmux_test
