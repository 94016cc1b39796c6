// The Hermes virtual environment and the API dependency step, with scripted
// stand-ins for uv and for Python: the uv stand-in creates an environment
// whose Python is a copy of the managed one, and "installs" packages by
// dropping a marker that the environment's Python imports.
#include <gtest/gtest.h>

#include <thread>

#include "hermes_stand_in.h"
#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/hermes/hermes_api_deps.h"
#include "pavo_runtime/installs/agents/hermes/hermes_venv.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "testing/process_watch.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using pavo_base::Dict;

namespace installs_test {
namespace {

// A Python that answers --version with `version` and imports a package
// when <its folder>/../site/<name> exists.
std::string python_body(const std::string& version) {
    return "case \"$1\" in\n"
           "--version) echo '" +
           version +
           "';;\n"
           "-c) d=$(dirname \"$0\")/../site; if [ -f \"$d/aiohttp\" ]; then echo 3.14.1; else "
           "echo \"ModuleNotFoundError: No module named 'aiohttp'\" >&2; exit 1; fi;;\n"
           "esac";
}

class HermesVenv : public ::testing::Test {
protected:
    ~HermesVenv() override {
        const auto left = processes.survivors();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
    }
    // uv: "venv <dir> --python <py>" copies <py> to <dir>/bin/python; "pip
    // install --python <py> ..." records its arguments and drops the marker.
    fs::path uv(const std::string& extra = "") {
        return write_program(home / "bin" / "uv",
                             extra +
                                 "\ncase \"$1\" in\n"
                                 "venv) mkdir -p \"$2/bin\"; cp \"$4\" \"$2/bin/python\"; echo \"Using $4\";;\n"
                                 "pip) printf '%s\\n' \"$@\" > \"$HOME/uv-pip.args\"; "
                                 "mkdir -p \"$(dirname \"$4\")/../site\"; touch \"$(dirname \"$4\")/../site/aiohttp\"; "
                                 "echo 'Installed 1 package';;\n"
                                 "esac");
    }
    fs::path python(const std::string& version = "Python 3.11.9") {
        return write_program(home / "python" / "cpython-3.11.9-linux-x86_64-gnu" / "bin" / "python3",
                             python_body(version));
    }
    fs::path ensure() {
        return dm::hermes::ensure_hermes_venv(recorder.job, home / "bin" / "uv", python(), home, install_dir);
    }

    testing_support::ProgramHome temp;
    testing_support::StartedProcesses processes;
    RecordingJob recorder;
    const fs::path home = temp.home() / "hermes-home";
    const fs::path install_dir = temp.home() / "agents" / "hermes" / "cn" / "0123456789ab";
};

TEST_F(HermesVenv, CreatesTheEnvironmentFromTheManagedPython) {
    uv();
    const fs::path venv_python = ensure();
    EXPECT_EQ(venv_python, install_dir / "venv" / "bin" / "python");
    EXPECT_TRUE(fs::is_regular_file(venv_python));
    const auto reports = recorder.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].detail, "正在使用 Pavo 管理的 Python 3.11…");
    EXPECT_EQ(reports[1].detail, "Using " + (home / "python/cpython-3.11.9-linux-x86_64-gnu/bin/python3").string());
    EXPECT_EQ(reports[2].fraction, 0.58);
    EXPECT_EQ(reports[2].detail, "Python 3.11.9");
    // A second run reuses it without uv.
    fs::remove(home / "bin" / "uv");
    EXPECT_EQ(ensure(), venv_python);
    EXPECT_EQ(recorder.reports().size(), 4u);
}

TEST_F(HermesVenv, RefusesWhatDoesNotAnswerAsPython311) {
    uv();
    fs::create_directories(install_dir / "venv" / "keep");
    const std::string wrong = failure_text([&] {
        dm::hermes::ensure_hermes_venv(recorder.job, home / "bin" / "uv", python("Python 3.12.1"), home, install_dir);
    });
    EXPECT_EQ(wrong, "Hermes 独立环境创建前，Pavo 管理的 Python 3.11 校验失败：Python 3.12.1");
    EXPECT_TRUE(fs::exists(install_dir / "venv" / "keep")); // nothing touched
    const fs::path absent = home / "nowhere" / "python3";
    EXPECT_EQ(failure_text([&] {
                  dm::hermes::ensure_hermes_venv(recorder.job, home / "bin" / "uv", absent, home, install_dir);
              }),
              "Hermes 独立环境创建前，Pavo 管理的 Python 3.11 校验失败：" + absent.string());
    // A present environment of another version is made anew.
    write_program(install_dir / "venv" / "bin" / "python", python_body("Python 3.10.0"));
    EXPECT_EQ(ensure(), install_dir / "venv" / "bin" / "python");
    EXPECT_FALSE(fs::exists(install_dir / "venv" / "keep"));
}

TEST_F(HermesVenv, ReportsAFailingUv) {
    struct Case {
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases{
        {"exit 2", "Hermes 独立环境创建失败：\nuv venv 退出码 2"},
        {"for i in 1 2 3 4 5 6 7 8 9 10; do echo \"  l$i  \"; echo; done; exit 1",
         "Hermes 独立环境创建失败：\nl5\nl6\nl7\nl8\nl9\nl10"},

        // A key uv prints (an index address with its token) never reaches the dialog.
        {"echo 'error: https://u:sk-live-abcdef0123456789@pypi.example/simple'; exit 1", "(redacted)"},
    };
    for (const Case& c : cases) {
        write_program(home / "bin" / "uv", c.body);
        const std::string said = failure_text([&] { ensure(); });
        if (c.error == "(redacted)") {
            EXPECT_TRUE(said.starts_with("Hermes 独立环境创建失败：\nerror: ")) << said;
            EXPECT_EQ(said.find("sk-live-abcdef0123456789"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, c.error);
        }
    }
}

TEST_F(HermesVenv, CancellingStopsUv) {
    // Creating the environment, then installing the dependency.
    for (const bool dependency : {false, true}) {
        SCOPED_TRACE(dependency ? "pip install" : "venv");
        RecordingJob job;
        if (dependency) {
            uv();
            ensure();
        }
        fs::remove(temp.home() / "uv-started");
        write_program(home / "bin" / "uv", "touch \"$HOME/uv-started\"; sleep 300 & wait");
        std::thread canceller([&] {
            for (int i = 0; i < 600 && !fs::exists(temp.home() / "uv-started"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            job.job.cancel();
        });
        const std::string error = failure_text([&] {
            if (dependency) dm::hermes::ensure_hermes_pavo_dependencies(job.job, home, install_dir);
            else dm::hermes::ensure_hermes_venv(job.job, home / "bin" / "uv", python(), home, install_dir);
        });
        canceller.join();
        EXPECT_EQ(error, "Hermes 安装已取消。");
    }
}

TEST_F(HermesVenv, InstallsAndProvesTheApiDependency) {
    uv();
    ensure();
    dm::hermes::ensure_hermes_pavo_dependencies(recorder.job, home, install_dir);
    EXPECT_EQ(testing_support::read_file(temp.home() / "uv-pip.args"),
              "pip\ninstall\n--python\n" + (install_dir / "venv/bin/python").string() + "\n--default-index\n" +
                  dm::mirror_settings().hermes_pypi_mirror + "\naiohttp==3.14.1\n");
    EXPECT_EQ(recorder.reports().back().detail, "Installed 1 package");
    EXPECT_EQ(recorder.reports().back().status, "补齐 Hermes API 依赖");
    EXPECT_TRUE(install_logs("hermes-aiohttp-").empty());
}

TEST_F(HermesVenv, AFailingDependencyCheckLeavesItsRecord) {
    uv();
    ensure();
    write_program(home / "bin" / "uv", "echo 'resolved'");
    const std::string error =
        failure_text([&] { dm::hermes::ensure_hermes_pavo_dependencies(recorder.job, home, install_dir); });
    const auto logs = install_logs("hermes-aiohttp-");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(error, "Hermes API 依赖校验失败（Python 退出码 1）。\n错误：ModuleNotFoundError: No module named "
                     "'aiohttp'\n完整日志：" +
                         logs.front().string());
    const Dict record = pavo_base::parse_json(testing_support::read_file(logs.front()))->as_dict();
    EXPECT_EQ(record.keys(), (std::vector<std::string>{"check", "created_at", "python", "python_exists", "install_dir",
                                                       "command", "environment", "return_code", "stdout", "stderr"}));
    const Dict environment = record.get("environment").as_dict();
    EXPECT_EQ(environment.keys(), (std::vector<std::string>{"UV_DEFAULT_INDEX", "PYTHONNOUSERSITE", "PATH"}));
    write_program(home / "bin" / "uv", "exit 7");
    EXPECT_EQ(failure_text([&] { dm::hermes::ensure_hermes_pavo_dependencies(recorder.job, home, install_dir); }),
              "Hermes API 依赖安装失败：\nuv 退出码 7");
    fs::remove_all(install_dir / "venv");
    EXPECT_EQ(failure_text([&] { dm::hermes::ensure_hermes_pavo_dependencies(recorder.job, home, install_dir); }),
              "Hermes 安装完成，但无法定位运行环境。");
}

} // namespace
} // namespace installs_test
