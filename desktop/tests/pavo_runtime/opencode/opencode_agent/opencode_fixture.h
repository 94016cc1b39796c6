// A conversation host for the OpenCode adapter's tests: its own folder tree
// under a temporary per-user data folder, a workspace, a chat model and the
// model route in the environment (nobody signed in).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/opencode/opencode_adapter.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"

namespace opencode_test {

// One per-user data folder for the whole test process (the program fixes its
// data root at first use).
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

class HostApp : public test_support::QuietConversationApp {
public:
    explicit HostApp(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "workspace");
        state.set("workspace_path", (root_ / "workspace").string());
        state.set("active_model", "glm-5.3");
        state.set("sessions", pavo_base::List{pavo_base::Dict{{"id", "conv-1"}, {"messages", pavo_base::List()}}});
    }
    std::optional<std::filesystem::path> conversation_root() const override { return root_ / "conversation"; }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

struct Fixture {
    Fixture() {
        data_home();
        env.set("PAVO_API_KEY", "sk-test-secret-key-123");
        env.set("PAVO_MODEL_BASE_URL", "http://127.0.0.1:9/v1");
        env.set("PAVO_OPENCODE_API_MODE", std::nullopt);
        env.set("PAVO_OPENCODE_PROVIDER_NPM", std::nullopt);
        env.set("PAVO_AGENT_TIMEOUT", std::nullopt);
        env.set("PAVO_MEDIA_CONTEXT_FILE", std::nullopt);
        env.set("PAVO_MEDIA_TASK_DB", std::nullopt);
        env.set("PAVO_MEDIA_MCP_ROOT", (dir.path() / "media-mcp").string());
        app = std::make_unique<HostApp>(dir.path());
        adapter = std::make_shared<pavo_runtime::OpenCodeAgentAdapter>(*app);
    }
    testing_support::ScopedEnv env;
    testing_support::TempDir dir;
    std::unique_ptr<HostApp> app;
    std::shared_ptr<pavo_runtime::OpenCodeAgentAdapter> adapter;
};

} // namespace opencode_test
