// A conversation host for the Hermes adapter's tests: its own folder tree under
// a temporary per-user data folder, a workspace, a chat model and the model
// route in the environment (nobody signed in), and an installed "Hermes" whose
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
#include "tests/support/quiet_conversation_app.h"

namespace hermes_test {

inline const std::filesystem::path& data_home() {
    static testing_support::TempDir dir;
    static const bool set = [] {
        ::setenv("LOCALAPPDATA", (dir.path() / "Local").string().c_str(), 1);
        pavo_runtime::account_access().load_auth = [] { return pavo_base::Dict(); };
        return true;
    }();
    (void)set;
    return dir.path();
}

inline std::string golden(const std::string& name) {
    return testing_support::read_file(std::filesystem::path(HERMES_GOLDEN_DIR) / name);
}

class HostApp : public test_support::QuietConversationApp {
public:
    explicit HostApp(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "workspace");
        state.set("workspace_path", (root_ / "workspace").string());
        state.set("active_model", "glm-5.3");
        state.set("sessions", pavo_base::List{pavo_base::Dict{{"id", "conv-1"}, {"messages", pavo_base::List()}}});
    }
    std::optional<std::filesystem::path> conversation_root() const override { return root_ / "conversation"; }

private:
    std::filesystem::path root_;
};

// An install folder inside the program's agents folder, with a Python venv
// (a link to Debian's python3) and an API server source.
inline std::filesystem::path make_install(const std::string& name, const std::string& api_server_source) {
    namespace fs = std::filesystem;
    const fs::path root = pavo_runtime::agents_root() / "hermes" / name;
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
        pavo_runtime::agents_root() / "hermes" / "current.json",
        pavo_base::to_json(pavo_base::Value(pavo_base::Dict{
            {"install_dir", install.string()}, {"executable", executable}, {"version", "0.9.0-test"}})));
}

struct Fixture {
    Fixture() {
        data_home();
        env.set("PAVO_API_KEY", "sk-test-secret-key-123");
        env.set("PAVO_MODEL_BASE_URL", "http://127.0.0.1:9/v1");
        env.set("PAVO_HERMES_API_MODE", std::nullopt);
        env.set("PAVO_AGENT_TIMEOUT", std::nullopt);
        env.set("PAVO_MEDIA_CONTEXT_FILE", std::nullopt);
        env.set("PAVO_MEDIA_TASK_DB", std::nullopt);
        env.set("PAVO_MEDIA_MCP_ROOT", (dir.path() / "media-mcp").string());
        app = std::make_unique<HostApp>(dir.path());
        adapter = std::make_shared<pavo_runtime::HermesAgentAdapter>(*app);
    }
    testing_support::ScopedEnv env;
    testing_support::TempDir dir;
    std::unique_ptr<HostApp> app;
    std::shared_ptr<pavo_runtime::HermesAgentAdapter> adapter;
};

} // namespace hermes_test
