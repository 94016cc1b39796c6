// The Hermes adapter on the shared agent test host (its own folders, the model
// route in the environment, nobody signed in), and an installed "Hermes" whose
// executable is the in-tree fake gateway and whose install folder holds an
// API server source the reasoning bridge can edit, with python3 as its venv.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_agent_host.h"

namespace hermes_test {

using runtime_agent_host::data_home;
using runtime_agent_host::HostApp;

inline std::string golden(const std::string& name) {
    return testing_support::read_file(std::filesystem::path(HERMES_GOLDEN_DIR) / name);
}

// An install folder inside the program's agents folder, with a Python venv
// (a link to Debian's python3) and an API server source.
inline std::filesystem::path make_install(const std::string& name, const std::string& api_server_source) {
    namespace fs = std::filesystem;
    const fs::path root = pavo_runtime::installs::agents::agents_root() / "hermes" / name;
    fs::create_directories(root / "gateway" / "platforms");
    fs::create_directories(root / "venv" / "bin");
    std::error_code ec;
    fs::remove(root / "venv" / "bin" / "python", ec);
    fs::create_symlink("/usr/bin/python3", root / "venv" / "bin" / "python");
    testing_support::write_file(root / "gateway" / "platforms" / "api_server.py", api_server_source);
    return root;
}

inline void write_manifest(const std::filesystem::path& install, const std::string& executable) {
    testing_support::write_file(
        pavo_runtime::installs::agents::agents_root() / "hermes" / "current.json",
        pavo_base::to_json(pavo_base::Value(pavo_base::Dict{
            {"install_dir", install.string()}, {"executable", executable}, {"version", "0.9.0-test"}})));
}

struct Fixture : runtime_agent_host::Host {
    Fixture() {
        env.set("PAVO_HERMES_API_MODE", std::nullopt);
        // The agent's media server is the in-tree stand-in.
        adapter = std::make_shared<pavo_runtime::hermes::HermesAgentAdapter>(*app, FAKE_MEDIA_MCP_SERVER);
    }
    std::shared_ptr<pavo_runtime::hermes::HermesAgentAdapter> adapter;
};

} // namespace hermes_test
