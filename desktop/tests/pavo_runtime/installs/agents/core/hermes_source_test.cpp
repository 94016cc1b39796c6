// The Runs API contract check of a Hermes source tree and the community
// installer's PATH patch, on real files.
#include <gtest/gtest.h>

#include "pavo_runtime/installs/agents/hermes/hermes_source.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "testing/temp_env.h"
#include "hermes_stand_in.h"
#include "tests/support/temp_names.h"

namespace dm = pavo_runtime::installs::agents;

using installs_test::install_error_of;

namespace {

// The statement the patch looks for, spelled exactly as it must stand in the installer. A change
// of one blank is enough for a refusal, as the last test shows.
const std::string kRefresh = "    $env:Path = [Environment]::GetEnvironmentVariable(\"Path\", \"User\") + \";\" + "
                             "[Environment]::GetEnvironmentVariable(\"Path\", \"Machine\")";
const std::string kFunction = "function Sync-EnvPath {\n" + kRefresh + "\n}";

class HermesSource : public ::testing::Test {
protected:
    // Declared before installer, whose initial value is a path below it; members are initialised
    // in declaration order.
    testing_support::ProgramHome home;
    fs::path installer = home.home() / "install.cn.ps1";
};

TEST_F(HermesSource, ContractNeedsTheApiServerWithBothRunsOperations) {
    // Nothing has been written below this path yet, so the first check meets a missing file.
    const fs::path tree = home.home() / "tree";
    const std::string prefix = "Hermes 镜像版本与 Pavo 不兼容：";
    EXPECT_EQ(install_error_of([&] { dm::hermes::validate_hermes_source_contract(tree); }),
              prefix + "缺少 gateway/platforms/api_server.py。");
    struct Case {
        std::string source, error;
    };
    // The contract is a search for the two names in the text, not a parse of the Python: the first
    // source has them in a comment alone and passes. Absent names are reported together, joined by
    // 、.
    for (const Case& c : std::vector<Case>{
             {"# run_submission and run_stop, only in a comment\n", ""},
             {"def run_submission(): pass\n", prefix + "缺少 Runs API 能力 run_stop。"},
             {"def runs(): pass\n", prefix + "缺少 Runs API 能力 run_submission、run_stop。"},
         }) {
        SCOPED_TRACE(c.source);
        write_file(tree / "gateway" / "platforms" / "api_server.py", c.source);
        EXPECT_EQ(install_error_of([&] { dm::hermes::validate_hermes_source_contract(tree); }), c.error);
    }
}

TEST_F(HermesSource, PatchRewritesTheOneSyncEnvPath) {
    // The input starts with a byte order mark and uses CRLF line ends. The patched file has
    // neither, which the checks on '\r' and on its first characters prove.
    write_file(installer, "\xEF\xBB\xBF$MirrorVersion = 'v1'\r\n" + kFunction + "\r\nSync-EnvPath\r\n");
    dm::hermes::patch_hermes_community_installer(installer);
    const std::string patched = read_file(installer);
    EXPECT_EQ(patched.find('\r'), std::string::npos);
    EXPECT_TRUE(patched.starts_with("$MirrorVersion = 'v1'\nfunction Sync-EnvPath {\n    $registryPath = "));
    EXPECT_NE(patched.find("    # PAVO-HERMES-PRIVATE-GIT-PATH-V1\n    if ($env:PAVO_HERMES_RUNTIME_PATHS) {\n"
                           "        $env:Path = $env:PAVO_HERMES_RUNTIME_PATHS + \";\" + $registryPath\n"),
              std::string::npos);
    // The call after the function is left as it was; the function body alone is rewritten.
    EXPECT_TRUE(patched.ends_with("        $env:Path = $registryPath\n    }\n}\nSync-EnvPath\n"));
    // Patched already: the same text again.
    write_file(installer, "\xEF\xBB\xBF" + patched);
    // The byte order mark was put back first, so this second pass still has to remove it while
    // adding nothing to the function.
    dm::hermes::patch_hermes_community_installer(installer);
    EXPECT_EQ(read_file(installer), patched);
}

TEST_F(HermesSource, PatchRefusesAnInstallerOfAnotherShape) {
    const std::string refused = "Hermes 中文社区安装器 PATH 结构已变化，无法安全注入私有 Git。";
    std::string spaced = kFunction;
    // Replaces the 11 characters of "$env:Path =" with a version that has two blanks, giving a
    // statement of the same meaning but another spelling.
    spaced.replace(spaced.find("$env:Path ="), 11, "$env:Path  =");
    // The patch needs exactly one function of the known shape; these texts have none, two, and one
    // that differs by a blank.
    for (const std::string& text :
         {std::string("Write-Host 'no function'\n"), kFunction + "\n" + kFunction + "\n", spaced + "\n"}) {
        SCOPED_TRACE(text);
        write_file(installer, text);
        EXPECT_EQ(install_error_of([&] { dm::hermes::patch_hermes_community_installer(installer); }), refused);
        // A refusal comes before any change reaches the file, so the installer stays byte for byte
        // as it was.
        EXPECT_EQ(read_file(installer), text);
    }
}

} // namespace
