// A `brindle proxy serve` in the foreground, as a user runs it in another
// terminal, for tests that watch the terminal UI follow it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "free_port.h"
#include "testing/child_process.h"

namespace test_common {

// The proxy of the HOME `home` taking over `app` on a free loopback port,
// started with `binary`; none when it did not say it runs within 20 seconds.
inline std::unique_ptr<testing_support::ChildProcess>
start_foreground_proxy(const std::string& binary, const std::filesystem::path& home, const std::string& app) {
    testing_support::ChildOptions o;
    o.argv = {binary, "proxy", "serve", "--takeover", app, "--listen-port", std::to_string(free_port())};
    o.env = {{"HOME", home.string()}, {"NO_COLOR", "1"}};
    auto proxy = std::make_unique<testing_support::ChildProcess>(o);
    if (!proxy->wait_for_stdout("Local Proxy Running", std::chrono::seconds(20))) return nullptr;
    return proxy;
}

} // namespace test_common
