// The "--version" probes of the Hermes runtimes, run on real children.
#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_probe.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;

namespace {

class HermesProbe : public ::testing::Test {
protected:
    testing_support::ProgramHome home;
    testing_support::StartedProcesses processes;
    ~HermesProbe() override { EXPECT_TRUE(processes.survivors().empty()); }
    fs::path script(const std::string& name, const std::string& body, bool executable = true) {
        const fs::path p = home.home() / name;
        testing_support::write_file(p, "#!/bin/sh\n" + body + "\n");
        if (executable) fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    pavo_base::Dict probe(const fs::path& program, double timeout = 15.0) {
        return dm::hermes::run_environment_probe({program.string(), "--version"}, dm::environment_with({}), timeout);
    }
};

TEST_F(HermesProbe, RecordsEveryOutcome) {
    struct Case {
        const char* what;
        fs::path program;
        std::string json; // the record without "command"
        double timeout = 15.0;
    };
    const std::vector<Case> cases{
        {"missing", home.home() / "absent",
         R"({"exists": false, "return_code": null, "stdout": "", "stderr": "", "ok": false})"},
        {"a folder", home.home(), R"({"exists": false, "return_code": null, "stdout": "", "stderr": "", "ok": false})"},
        {"python", script("py", "printf 'Python 3.11.9\\r\\n'"),
         R"({"exists": true, "return_code": 0, "stdout": "Python 3.11.9", "stderr": "", "ok": true})"},
        {"exit 1", script("fail", "echo broken >&2; exit 1"),
         R"({"exists": true, "return_code": 1, "stdout": "", "stderr": "broken", "ok": false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pavo_base::Dict got = probe(c.program, c.timeout);
        EXPECT_EQ(got.get("command").as_list().size(), 2u);
        got.erase("command");
        EXPECT_EQ(pavo_base::to_json(pavo_base::Value(got)), c.json);
    }
    for (const auto& [what, program, timeout] : std::vector<std::tuple<const char*, fs::path, double>>{
             {"not a program", script("text", "echo hi", false), 15.0},
             {"never ends", script("hang", "exec sleep 300"), 1.0},
         }) {
        SCOPED_TRACE(what);
        const pavo_base::Dict got = probe(program, timeout);
        EXPECT_TRUE(got.get("exists").as_bool());
        EXPECT_TRUE(got.get("return_code").is_null());
        EXPECT_FALSE(got.get("ok").as_bool());
        EXPECT_TRUE(got.contains("error_type"));
        EXPECT_FALSE(got.get("error").as_string().empty());
    }
}

TEST_F(HermesProbe, ReadinessRules) {
    const pavo_base::Dict stderr_311 = probe(script("a", "echo 'Python 3.11.4' >&2"));
    const pavo_base::Dict py312 = probe(script("b", "echo 'Python 3.12.1'"));
    const pavo_base::Dict failed = probe(script("c", "echo 'Python 3.11.4'; exit 2"));
    EXPECT_TRUE(dm::hermes::python_311_ready({py312, stderr_311}));
    EXPECT_FALSE(dm::hermes::python_311_ready({py312, failed}));
    EXPECT_FALSE(dm::hermes::python_311_ready({}));
    EXPECT_TRUE(dm::hermes::git_ready({failed, py312}, {stderr_311}));
    EXPECT_FALSE(dm::hermes::git_ready({py312}, {}));
}

TEST_F(HermesProbe, OneEntryPerFile) {
    const fs::path python = script("python", "true");
    fs::create_directories(home.home() / "sub");
    fs::create_symlink(python, home.home() / "link");
    const std::vector<fs::path> got = dm::hermes::unique_existing_files(
        {home.home() / "absent", python, home.home() / "sub" / ".." / "python", home.home() / "link", home.home()});
    EXPECT_EQ(got, std::vector<fs::path>{python});
    EXPECT_TRUE(dm::hermes::unique_existing_files({}).empty());
}

} // namespace
