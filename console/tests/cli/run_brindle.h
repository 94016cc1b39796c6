// Runs the built brindle as a child process in a temporary HOME and
// configuration folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../common/free_port.h"
#include "core/provider.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace cli_test {

struct Sandbox {
    testing_support::TempDir dir;
    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path config() const { return dir.path() / "home" / ".brindle"; }

    // How `run` starts the program, for a test that starts it itself.
    testing_support::ChildOptions options(std::vector<std::string> args) const {
        std::filesystem::create_directories(home());
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home().string()},
                 {"BRINDLE_CONFIG_DIR", config().string()},
                 {"BRINDLE_LOG", std::nullopt},
                 {"NO_COLOR", "1"}};
        o.cwd = dir.path();
        return o;
    }

    testing_support::ProcessResult run(std::vector<std::string> args, std::string input = {},
                                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
        testing_support::ChildOptions o = options(std::move(args));
        o.env.insert(o.env.end(), env.begin(), env.end());
        return testing_support::run_process(std::move(o), input);
    }

    // Saves `p` among `app`'s providers in the sandbox's database (made by
    // the program's first run); false where the database refuses it.
    bool save_provider(const std::string& app, const brindle::core::Provider& p) const {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        return db && brindle::database::dao::providers::save_provider(**db, app, p).has_value();
    }
};

// A provider of these settings (JSON text) for a test to store.
inline brindle::core::Provider provider(std::string id, std::string name, std::string_view settings) {
    brindle::core::Provider p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.settings_config = *brindle::json::parse(settings);
    return p;
}

using test_common::free_port;

// `brindle proxy serve` of the sandbox on a free loopback port, as a child that
// the caller ends; `ready` tells whether it printed where it listens.
struct ServeChild {
    std::string port;
    testing_support::ChildProcess child;
    bool ready = false;

    explicit ServeChild(const Sandbox& box) : port(std::to_string(free_port())), child(options(box, port)) {
        ready = child.wait_for_stdout("Listening on http://127.0.0.1:" + port, std::chrono::seconds(20));
    }
    std::string output() const { return child.stdout_text() + child.stderr_text(); }

private:
    static testing_support::ChildOptions options(const Sandbox& box, const std::string& port) {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN, "proxy", "serve", "--listen-address", "127.0.0.1", "--listen-port", port};
        o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
        return o;
    }
};

} // namespace cli_test
