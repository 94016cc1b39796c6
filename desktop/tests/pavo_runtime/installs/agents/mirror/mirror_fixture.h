// A scripted HTTPS mirror for the installers: an HttpServer behind a TLS
// front with its own CA, named by the installer settings (environment) before
// the first request reads them; a temporary home; every started process
// checked at the end.
//
// The installers read their settings and place their folders once, at first
// use, as the program does: so the home and the front are the test program's,
// made once and shared by all its tests, which then also pass when they run
// together in one process. Each test finds the home empty and puts its own
// server behind the front.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "testing/http_server.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "testing/tls_front.h"

namespace installs_test {

// The test program's TLS front, with its CA; the mirror's settings name it.
testing_support::TlsFront& program_front();

class MirrorTest : public ::testing::Test {
protected:
    MirrorTest() : front(program_front()) { front.forward_to(server.port()); }
    ~MirrorTest() override {
        const auto left = processes.survivors();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
    }
    std::string url(const std::string& path) const { return front.base_url() + path; }
    // What GET `path` answers from now on (replacing the earlier answer).
    void route(const std::string& path, testing_support::ScriptedResponse response) {
        std::lock_guard lock(routes_mutex);
        const bool first = !routes.contains(path);
        routes[path] = std::move(response);
        if (first)
            server.on("GET", path, [this, path](const testing_support::RecordedRequest&) {
                std::lock_guard inner(routes_mutex);
                return routes.at(path);
            });
    }

    testing_support::ProgramHome home;
    testing_support::StartedProcesses processes;
    testing_support::HttpServer server;
    testing_support::TlsFront& front;
    testing_support::ScopedEnv env;
    std::mutex routes_mutex;
    std::map<std::string, testing_support::ScriptedResponse> routes;
};

// The message of the InstallError `f` throws ("" when it throws none).
std::string error_of(const std::function<void()>& f);

// A gzip tar of `folder`'s contents under "package/" (an npm package tarball).
std::string pack_npm_package(const std::filesystem::path& folder);
// "sha512-<base64>" of the bytes.
std::string npm_integrity(const std::string& bytes);

} // namespace installs_test
