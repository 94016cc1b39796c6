// The install diagnostics: address lists, record names and forms, and the
// user environment guard's record.
#include <gtest/gtest.h>

#include "hermes_stand_in.h"
#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/hermes/hermes_diagnostics.h"
#include "pavo_runtime/installs/agents/hermes/hermes_env_guard.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using pavo_base::Dict;

namespace installs_test {
namespace {

TEST(HermesDiagnostics, FindsAddressesInText) {
    struct Case {
        std::string text;
        std::vector<std::string> urls;
    };
    const std::vector<Case> cases{
        {"see (https://a.example/x). then https://a.example/x again", {"https://a.example/x"}},
        {"HTTP://UP.example/Path, 'https://q.example/a'b <http://lt.example>",
         {"HTTP://UP.example/Path", "https://q.example/a", "http://lt.example"}},
        {"https://x.example/a]}:;", {"https://x.example/a"}},
        {"http:// nothing https://", {}},
        {"", {}},
        {"链接：https://镜像.example/路径　下一个", {"https://镜像.example/路径"}},
    };
    for (const Case& c : cases) EXPECT_EQ(dm::hermes::urls_in_text(c.text), c.urls) << c.text;
}

TEST(HermesDiagnostics, ListsTheAddressesAStageWasConfiguredWith) {
    testing_support::ProgramHome temp;
    const fs::path script = temp.home() / "install.cn.ps1";
    testing_support::write_file(script, "\xEF\xBB\xBF$MirrorBaseUrl = 'https://m.example/'\n"
                                        "$gitTag = \"v2.47.1.windows.1\"\n$gitVer = '2.47.1'\n"
                                        "# https://m.example/python/cpython.tar.gz\n"
                                        "# https://m.example/uv/install.ps1\n"
                                        "# https://m.example/git/extra.zip\n"
                                        "# https://pypi.example/simple\n");
    const std::vector<std::string> env{"UV_PYTHON_INSTALL_MIRROR=https://py.example/builds", "UV_DEFAULT_INDEX="};
    EXPECT_EQ(dm::hermes::hermes_stage_configured_urls("python", script, env),
              (std::vector<std::string>{"https://py.example/builds", "https://m.example/python/cpython.tar.gz",
                                        "https://m.example/uv/install.ps1"}));
    const auto git = dm::hermes::hermes_stage_configured_urls("git", script, env);
    ASSERT_EQ(git.size(), 2u);
    EXPECT_TRUE(git[0].starts_with("https://m.example/third-party/git-for-windows/releases/download/"
                                   "v2.47.1.windows.1/PortableGit-2.47.1-"))
        << git[0];
    EXPECT_EQ(git[0].find("?v="), std::string::npos);
    EXPECT_EQ(git[1], "https://m.example/git/extra.zip");
    EXPECT_EQ(dm::hermes::hermes_stage_configured_urls("dependencies", script, env).size(), 5u);
    EXPECT_TRUE(dm::hermes::hermes_stage_configured_urls("dependencies", temp.home() / "absent", env).empty());
    EXPECT_EQ(dm::hermes::hermes_stage_configured_urls("git", temp.home() / "absent", env), std::vector<std::string>{});
}

TEST(HermesDiagnostics, WritesRecordsUnderTheirNames) {
    testing_support::ProgramHome temp;
    const Dict record{{"check", "hermes-install-stage"}, {"stage", "config templates/x"}, {"text", "中文"}};
    const fs::path stage = dm::hermes::write_hermes_stage_diagnostic(record);
    EXPECT_TRUE(stage.filename().string().starts_with("hermes-stage-config-templates-x-2")) << stage;
    EXPECT_EQ(testing_support::read_file(stage),
              "{\n  \"check\": \"hermes-install-stage\",\n  \"stage\": \"config templates/x\",\n"
              "  \"text\": \"中文\"\n}");
    EXPECT_TRUE(
        dm::hermes::write_hermes_stage_diagnostic(Dict{}).filename().string().starts_with("hermes-stage-unknown-"));
    const fs::path dep = dm::hermes::write_hermes_dependency_diagnostic(Dict{{"check", "hermes-aiohttp-import"}});
    EXPECT_EQ(dep.parent_path(), dm::agent_install_logs_root());
    EXPECT_EQ(dep.filename().string().size(), std::string("hermes-aiohttp-20260101-000000-0123abcd.json").size());
    const std::string created = dm::hermes::diagnostic_created_at();
    ASSERT_EQ(created.size(), 24u) << created; // 2026-12-19T22:00:00+0000
    EXPECT_EQ(created[10], 'T');
}

TEST(HermesDiagnostics, TheUserEnvironmentGuardFindsNoPersistentValue) {
    testing_support::ScopedEnv env;
    env.set(dm::hermes::HERMES_GUARDED_USER_VARIABLE, "/somewhere/bash");
    const dm::hermes::UserEnvironmentState state =
        dm::hermes::read_user_environment(dm::hermes::HERMES_GUARDED_USER_VARIABLE);
    EXPECT_FALSE(state.existed);
    dm::hermes::restore_user_environment(dm::hermes::HERMES_GUARDED_USER_VARIABLE, state);
    EXPECT_STREQ(std::getenv(dm::hermes::HERMES_GUARDED_USER_VARIABLE), "/somewhere/bash");
}

} // namespace
} // namespace installs_test
