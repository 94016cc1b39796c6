// The real brindle on a pseudo-terminal in a sandbox's HOME, for the tests
// that answer its forms the way a user does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pty_driver.h"
#include "run_brindle.h"

namespace cli_test {

inline std::unique_ptr<PtyProcess> start_on_terminal(const Sandbox& box, std::vector<std::string> args) {
    std::vector<std::string> argv = {BRINDLE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<PtyProcess>(argv,
                                        PtyProcess::Env{{"HOME", box.home().string()},
                                                        {"BRINDLE_CONFIG_DIR", box.config().string()},
                                                        {"BRINDLE_LOG", std::nullopt},
                                                        {"NO_COLOR", "1"},
                                                        {"TERM", "xterm"}},
                                        box.dir.path());
}

} // namespace cli_test

// Waits for a prompt's input line ("? <message>"), drawn once the terminal
// is in raw mode, then answers it.
#define ANSWER(proc, prompt, keys)                                                                                     \
    do {                                                                                                               \
        ASSERT_TRUE((proc)->expect(std::string("? ") + (prompt))) << (proc)->screen();                                 \
        (proc)->send(keys);                                                                                            \
    } while (0)
