// The environment of the Hermes children.
#include <gtest/gtest.h>

#include <map>

#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "testing/temp_env.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> as_map(const std::vector<std::string>& env) {
    std::map<std::string, std::string> out;
    for (const std::string& e : env) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    return out;
}

class HermesEnvironment : public ::testing::Test {
protected:
    testing_support::ProgramHome home;
    testing_support::ScopedEnv env;
    fs::path hermes_home = home.home() / "hermes";
};

TEST_F(HermesEnvironment, KeepsOutsidePythonSettingsAndThePathOut) {
    env.set("PYTHONPATH", "/elsewhere");
    env.set("VIRTUAL_ENV", "/venv");
    env.set("uv_config_file", "/uv.toml");
    env.set("PATH", "/opt/other/bin:/usr/bin");
    env.set("PAVO_KEEP_ME", "kept");
    const auto got = as_map(dm::hermes::isolated_hermes_python_env({{"UV_NO_CONFIG", "1"}}, hermes_home));
    EXPECT_FALSE(got.contains("PYTHONPATH"));
    EXPECT_FALSE(got.contains("VIRTUAL_ENV"));
    EXPECT_FALSE(got.contains("uv_config_file"));
    EXPECT_EQ(got.at("PAVO_KEEP_ME"), "kept");
    EXPECT_EQ(got.at("UV_NO_CONFIG"), "1"); // extra wins
    EXPECT_EQ(got.at("PYTHONNOUSERSITE"), "1");
    EXPECT_EQ(got.at("PYTHONSAFEPATH"), "1");
    EXPECT_EQ(got.at("PYTHONUTF8"), "1");
    EXPECT_EQ(got.at("PYTHONIOENCODING"), "utf-8");
    EXPECT_EQ(got.at("PATH").find("/opt/other"), std::string::npos);
    EXPECT_EQ(got.at("PAVO_HERMES_GIT_PATH"), "/usr/bin/git");
    EXPECT_EQ(got.at("HERMES_GIT_BASH_PATH"), "/usr/bin/bash");
    EXPECT_EQ(got.at("PAVO_HERMES_GIT_PATHS"), "/usr/bin");
    EXPECT_EQ(got.at("PAVO_HERMES_RUNTIME_PATHS"), "/usr/bin");
    EXPECT_EQ(got.at("PATH"), "/usr/bin:/usr/local/bin:/bin");
    EXPECT_FALSE(got.contains("PAVO_HERMES_NODE_PATH"));
}

TEST_F(HermesEnvironment, TheManagedNodeComesFirstAfterGit) {
    for (const char* v : {"v20.9.0", "v22.1.0"})
        testing_support::write_file(hermes_home / "node" / v / "x64" / "bin" / "node", "");
    testing_support::write_file(hermes_home / "node" / "bin" / "node", ""); // not a folder down enough
    const fs::path newest = hermes_home / "node" / "v22.1.0" / "x64" / "bin";
    EXPECT_EQ(dm::hermes::managed_hermes_node(hermes_home), newest / "node");
    const auto got = as_map(dm::hermes::isolated_hermes_python_env({}, hermes_home));
    EXPECT_EQ(got.at("PAVO_HERMES_NODE_PATH"), (newest / "node").string());
    EXPECT_EQ(got.at("PAVO_HERMES_RUNTIME_PATHS"), "/usr/bin;" + newest.string());
    EXPECT_EQ(got.at("PATH"), "/usr/bin:" + newest.string() + ":/usr/local/bin:/bin");
}

} // namespace
