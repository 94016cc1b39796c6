// The whole Hermes install against a loopback community mirror: what it
// leaves (the version folder, manifests, the download-chain log with the
// digests of the unsigned files), what a second run reuses, each failure
// with the text the user reads and the diagnostic file it names, and a
// cancel at every step (no process left, no staging folder, no version).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <regex>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/hermes/hermes_pipeline.h"
#include "pavo_runtime/installs/agents/hermes/hermes_pipeline_runtimes.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "testing/child_process.h"
#include "testing/hermes_mirror/hermes_mirror.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
namespace dm = pavo_runtime::installs::agents;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::ScriptedResponse;

namespace {

// The one log file the message names after `marker`.
fs::path named_log(const std::string& message, const std::string& marker) {
    const auto at = message.find(marker);
    return at == std::string::npos ? fs::path() : fs::path(message.substr(at + marker.size()));
}

std::string json_of(const Dict& d) {
    return pavo_base::to_json(Value(d));
}

struct Report {
    double fraction;
    std::string status, detail;
    bool current_existed;
};

class HermesPipeline : public ::testing::Test {
protected:
    testing_support::TempHome home;
    testing_support::StartedProcesses processes;
    testing_support::HermesMirror mirror{home.home() / "mirror", FAKE_HERMES_GATEWAY};
    std::mutex mutex;
    std::vector<Report> reports;
    dm::InstallJob job{"hermes", [this](double f, const std::string& s, const std::string& d) {
                           std::error_code ec;
                           const bool existed = fs::exists(dm::current_manifest_path("hermes"), ec);
                           std::lock_guard lock(mutex);
                           reports.push_back({f, s, d, existed});
                       }};

    ~HermesPipeline() override {
        const auto left = processes.survivors();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
    }
    fs::path install_dir() const { return dm::agents_root() / "hermes" / "cn" / mirror.commit().substr(0, 12); }
    static Dict read_json(const fs::path& file) {
        const auto v = pavo_base::parse_json(testing_support::read_file(file));
        return v && v->is_dict() ? v->as_dict() : Dict();
    }
    // Every staging folder or partial download left under the data folder.
    static std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dm::agents_root().parent_path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find("staging-") != std::string::npos || name.ends_with(".part") || name.starts_with(".incoming-"))
                out.push_back(it->path().string());
        }
        return out;
    }
    // Runs the install; the error's text (or "" on success), its kind in `kind`.
    std::string run_install(std::string* kind = nullptr) {
        try {
            dm::hermes::install_hermes(job);
            return "";
        } catch (const dm::InstallCancelled& e) {
            if (kind) *kind = "cancelled";
            return e.what();
        } catch (const std::exception& e) {
            if (kind) *kind = "failed";
            return e.what();
        }
    }
    static std::string asset_names(const Dict& chain) {
        std::string out;
        for (const Value& a : chain.get("assets").as_list()) {
            const std::string name = dm::member_text(a.as_dict(), "asset");
            out += (name.empty() ? "download" : name) + " "; // uv's records are its two downloads
        }
        return out;
    }
};

TEST_F(HermesPipeline, InstallsFromTheMirrorAndSwitchesOnlyAfterTheStartCheck) {
    Dict manifest;
    try {
        manifest = dm::hermes::install_hermes(job);
    } catch (const std::exception& e) {
        const fs::path log = named_log(e.what(), "完整下载链日志：");
        FAIL() << e.what() << "\n" << (fs::exists(log) ? testing_support::read_file(log) : "");
    }

    const fs::path dir = install_dir();
    EXPECT_EQ(manifest.get("install_dir").as_string(), dir.string());
    EXPECT_EQ(manifest.get("executable").as_string(), (dir / "venv" / "bin" / "hermes").string());
    EXPECT_EQ(manifest.get("mirror_commit").as_string(), mirror.commit());
    EXPECT_EQ(manifest.get("version").as_string(), mirror.mirror_version());
    EXPECT_EQ(manifest.get("data_dir").as_string(), (dm::agent_data_root() / "hermes").string());
    EXPECT_EQ(manifest.get("source").as_string(), "hermes-china-community-mirror");
    EXPECT_EQ(manifest.get("repository_source_url").as_string(),
              mirror.base_url() + "/hermes-agent-" + mirror.commit() + ".zip?v=" + mirror.mirror_version());
    std::vector<std::string> keys;
    for (const auto& [key, value] : manifest) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"agent_id", "display_name", "version", "mirror_version", "mirror_commit",
                                              "install_dir", "executable", "data_dir", "source", "source_url",
                                              "repository_source_url", "source_commit", "installed_at"}));
    EXPECT_EQ(json_of(read_json(dm::current_manifest_path("hermes"))), json_of(manifest));
    EXPECT_EQ(json_of(read_json(dm::agents_root() / "hermes" / "cn" / "manifest.json")), json_of(manifest));
    ASSERT_TRUE(dm::read_installed_manifest("hermes"));

    // The installed command is the mirror's Hermes, in the environment's Python with the API dependency.
    const auto version = testing_support::run_process({.argv = {manifest.get("executable").as_string(), "--version"}});
    EXPECT_EQ(version.out, "Hermes Agent v0.9.0 (test mirror)\n");
    const auto aiohttp = testing_support::run_process(
        {.argv = {(dir / "venv" / "bin" / "python").string(), "-c", "import aiohttp; print(aiohttp.__version__)"}});
    EXPECT_EQ(aiohttp.out, "3.14.1\n");
    EXPECT_TRUE(fs::is_regular_file(dir / ".hermes-bootstrap")) << "the last stage ran";
    EXPECT_TRUE(fs::is_regular_file(dm::agent_data_root() / "hermes" / "node" / "current.json"));

    // The download-chain log: its fields, every asset in step order, ok.
    std::vector<fs::path> chains;
    for (const auto& e : fs::directory_iterator(dm::agent_install_logs_root()))
        if (e.path().filename().string().starts_with("hermes-download-chain-")) chains.push_back(e.path());
    ASSERT_EQ(chains.size(), 1u);
    const Dict chain = read_json(chains.front());
    EXPECT_EQ(chain.get("ok"), Value(true));
    EXPECT_EQ(chain.get("upstream_commit").as_string(), mirror.commit());
    EXPECT_EQ(asset_names(chain), "download download python git node repository ");
    std::vector<std::string> chain_keys;
    for (const auto& [key, value] : chain) chain_keys.push_back(key);
    EXPECT_EQ(chain_keys, (std::vector<std::string>{"check", "created_at", "mirror_version", "upstream_commit",
                                                    "gateway", "assets", "ok"}));
    const Dict python = chain.get("assets").as_list()[2].as_dict();
    EXPECT_EQ(python.get("metadata").as_dict().get("version").as_string(), "3.11.2");
    EXPECT_EQ(python.get("urls").as_list()[0].as_string().substr(0, mirror.base_url().size() + 8),
              mirror.base_url() + "/python/")
        << "the Python mirror first";

    // Progress rises through the windows; current.json appears only after the start check.
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        EXPECT_TRUE(r.fraction >= 0.0 && r.fraction <= 1.0) << r.status;
        if (r.status == "校验 Hermes") {
            EXPECT_FALSE(r.current_existed) << "current.json before the start check";
        }
    }
    const auto seen = [&](const std::string& status) {
        return std::any_of(reports.begin(), reports.end(), [&](const Report& r) { return r.status == status; });
    };
    for (const char* s :
         {"获取 Hermes 安装组件", "下载 Hermes uv", "下载 Hermes Python", "下载 Hermes Node.js", "下载 Hermes 源码",
          "安装 Hermes 依赖", "补齐 Hermes API 依赖", "校验 Hermes 兼容性", "校验 Hermes"})
        EXPECT_TRUE(seen(s)) << s;
    EXPECT_EQ(reports.back().fraction, 1.0);
    EXPECT_EQ(reports.back().status, "Hermes 安装完成");
    EXPECT_EQ(reports.back().detail, "已安装镜像版本 " + mirror.mirror_version());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();

    // A second run reuses every private runtime and the unpacked snapshot, and switches again.
    reports.clear();
    const Dict again = dm::hermes::install_hermes(job);
    EXPECT_EQ(again.get("install_dir"), manifest.get("install_dir"));
    EXPECT_EQ(again.get("source_commit"), manifest.get("source_commit"));
    std::vector<fs::path> all;
    for (const auto& e : fs::directory_iterator(dm::agent_install_logs_root()))
        if (e.path().filename().string().starts_with("hermes-download-chain-")) all.push_back(e.path());
    ASSERT_EQ(all.size(), 2u);
    for (const fs::path& p : all) {
        const Dict c = read_json(p);
        if (p == chains.front()) continue;
        EXPECT_EQ(asset_names(c), "uv python git node repository ");
        for (const Value& a : c.get("assets").as_list())
            if (a.as_dict().get("asset").as_string() != "git") {
                EXPECT_EQ(a.as_dict().get("reused"), Value(true));
            }
    }
}

// The Python build's archive name and mirror address from the official one.
TEST(HermesPythonAddresses, NameIsDecodedAndTheMirrorKeepsTheEscapes) {
    const std::string url = "https://github.com/astral-sh/python-build-standalone/releases/download/20240726/"
                            "cpython-3.11.9%2B20240726-x86_64-unknown-linux-gnu-install_only.tar.gz?x=1#f";
    EXPECT_EQ(dm::hermes::url_file_name(url), "cpython-3.11.9+20240726-x86_64-unknown-linux-gnu-install_only.tar.gz");
    EXPECT_EQ(dm::hermes::hermes_python_mirror_url("https://m.example/python/", url),
              "https://m.example/python/20240726/cpython-3.11.9%2B20240726-x86_64-unknown-linux-gnu-install_only.tar.gz"
              "?x=1#f");
    EXPECT_EQ(dm::hermes::hermes_python_mirror_url("https://m.example/python", "https://h.example/a.tar.gz"),
              "https://m.example/python/https://h.example/a.tar.gz");
    // A name that would leave the downloads folder falls back to a plain one.
    for (const char* bad : {"https://h.example/..", "https://h.example/a%2F..%2Fb", "https://h.example/", "x%00y"})
        EXPECT_EQ(dm::hermes::url_file_name(bad), "python-build.tar.gz") << bad;
}

// The deadline (total + 15 s) holds even when the gateway cannot keep its own
// limits: here it is stopped (SIGSTOP) while its server stalls; the deadline
// kills its group and the download fails with the deadline's text.
TEST_F(HermesPipeline, AGatewayPastItsDeadlineIsKilled) {
    mirror.answer("/stalled.bin", ScriptedResponse::stall());
    const fs::path target = home.home() / "downloads" / "stalled.bin";
    dm::hermes::GatewayRequest r;
    r.status = "下载";
    r.total_timeout = 5;
    std::string message;
    std::thread worker([&] {
        try {
            dm::hermes::run_hermes_download_gateway(job, {mirror.base_url() + "/stalled.bin"}, target, r);
        } catch (const std::exception& e) {
            message = e.what();
        }
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!mirror.requested("/stalled.bin") && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool stopped = false;
    for (const pid_t pid : processes.running())
        if (testing_support::describe_process(pid).find("hermes-download-gateway") != std::string::npos)
            stopped = ::kill(pid, SIGSTOP) == 0;
    worker.join();
    ASSERT_TRUE(stopped) << message;
    EXPECT_EQ(message, "Hermes 下载失败：超过 20 秒的强制截止时间");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    EXPECT_TRUE(processes.running().empty());
}

// One failure: how it is brought about, the text the user reads, the
// diagnostic file the text names and what it records.
struct FailureCase {
    std::string name;
    std::function<void(testing_support::HermesMirror&)> arrange;
    std::regex message;
    std::string log_marker; // "" when the message names no file
    std::function<void(const Dict& log, const fs::path& install_dir, const testing_support::HermesMirror&)> check;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class HermesPipelineFailure : public HermesPipeline, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HermesPipelineFailure, SaysWhatFailedAndLeavesItsDiagnostic) {
    const FailureCase& c = GetParam();
    c.arrange(mirror);
    std::string kind;
    const std::string message = run_install(&kind);
    EXPECT_EQ(kind, "failed") << message;
    EXPECT_TRUE(std::regex_match(message, c.message)) << message;
    Dict log;
    if (!c.log_marker.empty()) {
        const fs::path file = named_log(message, c.log_marker);
        ASSERT_TRUE(fs::is_regular_file(file)) << message;
        EXPECT_EQ(file.parent_path(), dm::agent_install_logs_root());
        log = read_json(file);
    }
    c.check(log, install_dir(), mirror);
    EXPECT_FALSE(fs::exists(dm::current_manifest_path("hermes"))) << "the active version never changed";
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

const std::string kChain = "Hermes 安装失败。\n完整下载链日志：";

INSTANTIATE_TEST_SUITE_P(
    Table, HermesPipelineFailure,
    ::testing::Values(
        FailureCase{"BadDigest",
                    [](testing_support::HermesMirror& m) {
                        // Both sources deliver a Python build whose bytes differ from uv's metadata.
                        for (const auto& e : fs::recursive_directory_iterator(m.site() / "python"))
                            if (e.is_regular_file()) {
                                std::string bytes = testing_support::read_file(e.path());
                                bytes[bytes.size() / 2] ^= 0x5a;
                                const std::string rel = e.path().filename().string();
                                m.answer("/python/20230507/" + rel,
                                         ScriptedResponse::text(200, bytes, "application/octet-stream"));
                                m.answer("/official/python-build-standalone/releases/download/20230507/" + rel,
                                         ScriptedResponse::text(200, bytes, "application/octet-stream"));
                            }
                    },
                    std::regex(kChain + ".*hermes-download-chain-.*\\.json"), "完整下载链日志：",
                    [](const Dict& log, const fs::path& dir, const testing_support::HermesMirror&) {
                        EXPECT_EQ(log.get("ok"), Value(false));
                        EXPECT_EQ(log.get("error").as_string(), "Hermes 下载失败：SHA-256 校验失败");
                        EXPECT_EQ(log.get("error_type").as_string(), "InstallError");
                        EXPECT_FALSE(fs::exists(dir));
                    }},
        FailureCase{
            "MissingCommit",
            [](testing_support::HermesMirror& m) {
                m.edit("install.ps1", [](std::string& s) {
                    s = std::regex_replace(s, std::regex("\\$UpstreamCommit = \"[0-9a-f]+\"\n"), "");
                });
            },
            std::regex("Hermes 安装组件下载失败，请检查网络或安全软件后重试。\n完整日志：.*hermes-download-.*\\.json"),
            "完整日志：",
            [](const Dict& log, const fs::path& dir, const testing_support::HermesMirror&) {
                EXPECT_EQ(log.get("download_ok"), Value(false));
                EXPECT_EQ(log.get("error").as_string(), "Hermes 下载源没有提供版本标识。");
                EXPECT_FALSE(fs::exists(dir));
            }},
        FailureCase{"UnpatchableInstaller",
                    [](testing_support::HermesMirror& m) {
                        m.edit("install.ps1", [](std::string& s) {
                            s = std::regex_replace(s, std::regex("function Sync-EnvPath"), "function Sync-UserPath");
                        });
                    },
                    std::regex("Hermes 中文社区安装器 PATH 结构已变化，无法安全注入私有 Git。"), "",
                    [](const Dict&, const fs::path& dir, const testing_support::HermesMirror&) {
                        // The installer's own log says it was fetched and read; no chain log was started.
                        int downloads = 0, chains = 0;
                        for (const auto& e : fs::directory_iterator(dm::agent_install_logs_root())) {
                            const std::string n = e.path().filename().string();
                            if (n.starts_with("hermes-download-chain-")) ++chains;
                            else if (n.starts_with("hermes-download-")) {
                                ++downloads;
                                const auto v = pavo_base::parse_json(testing_support::read_file(e.path()));
                                EXPECT_EQ(v->as_dict().get("parse_ok"), Value(true));
                            }
                        }
                        EXPECT_EQ(downloads, 1);
                        EXPECT_EQ(chains, 0);
                        EXPECT_FALSE(fs::exists(dir));
                    }},
        FailureCase{
            "StageExitsWithOne", [](testing_support::HermesMirror& m) { m.control("stage-dependencies", "fail"); },
            std::regex(kChain + ".*hermes-download-chain-.*\\.json"), "完整下载链日志：",
            [](const Dict& log, const fs::path& dir, const testing_support::HermesMirror&) {
                EXPECT_EQ(log.get("ok"), Value(false));
                const std::string error = log.get("error").as_string();
                EXPECT_TRUE(error.starts_with("Hermes 安装阶段失败：安装 Hermes 依赖\n")) << error;
                EXPECT_EQ(error.find("sk-live-abcdef0123456789"), std::string::npos) << "secrets redacted";
                const fs::path stage_log = named_log(error, "完整日志：");
                EXPECT_TRUE(fs::is_regular_file(stage_log)) << error;
                EXPECT_TRUE(stage_log.filename().string().starts_with("hermes-stage-dependencies-"));
                EXPECT_EQ(testing_support::read_file(stage_log).find("sk-live-abcdef0123456789"), std::string::npos);
                EXPECT_FALSE(fs::exists(dir)) << "the new version folder is removed";
            }},
        FailureCase{"StalledServer",
                    [](testing_support::HermesMirror& m) {
                        m.answer("/-/binary/node/index.json", ScriptedResponse::stall());
                        m.answer("/official-node/dist/index.json", ScriptedResponse::stall());
                    },
                    std::regex(kChain + ".*hermes-download-chain-.*\\.json"), "完整下载链日志：",
                    [](const Dict& log, const fs::path& dir, const testing_support::HermesMirror&) {
                        EXPECT_EQ(log.get("ok"), Value(false));
                        // Both sources stalled: the gateway's own limits end the download.
                        const std::string error = log.get("error").as_string();
                        EXPECT_TRUE(std::regex_match(
                            error, std::regex("Hermes 下载失败：(Operation timed out after [0-9]+ milliseconds with 0 "
                                              "bytes received|超过总下载时限)")))
                            << error;
                        EXPECT_FALSE(fs::exists(dir));
                    }},
        FailureCase{"NoStageInterpreter",
                    [](testing_support::HermesMirror& m) { m.setting("PAVO_HERMES_STAGE_SHELL", "/nonexistent/pwsh"); },
                    std::regex("Hermes 安装阶段需要 PowerShell，但没有找到可运行的解释器：/nonexistent/pwsh\n"
                               "请安装 PowerShell（pwsh），或用环境变量 PAVO_HERMES_STAGE_SHELL 指定解释器。"),
                    "",
                    [](const Dict&, const fs::path& dir, const testing_support::HermesMirror& m) {
                        EXPECT_FALSE(m.requested("/install.ps1")) << "nothing is downloaded";
                        EXPECT_FALSE(fs::exists(dir));
                    }},
        FailureCase{"MissingRunsApi", [](testing_support::HermesMirror& m) { m.drop_runs_api(); },
                    std::regex("Hermes 镜像版本与 Pavo 不兼容：缺少 Runs API 能力 run_stop。"), "",
                    [](const Dict&, const fs::path& dir, const testing_support::HermesMirror&) {
                        // Everything was installed and logged as ok; only the switch is refused.
                        EXPECT_TRUE(fs::is_directory(dir));
                        const fs::path channel = dm::agents_root() / "hermes" / "cn" / "manifest.json";
                        ASSERT_TRUE(fs::is_regular_file(channel));
                        for (const auto& e : fs::directory_iterator(dm::agent_install_logs_root()))
                            if (e.path().filename().string().starts_with("hermes-download-chain-")) {
                                const auto v = pavo_base::parse_json(testing_support::read_file(e.path()));
                                EXPECT_EQ(v->as_dict().get("ok"), Value(true));
                            }
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

// A cancel while one step runs: how that step is held, and what tells the test
// it runs. Inside the download and install steps a cancel ends the install as
// its failure, naming the log that records the cancel; the installer script's
// download before them and the API dependency after them end as cancelled.
struct CancelCase {
    std::string name;
    std::function<void(testing_support::HermesMirror&)> hold;
    std::function<bool(const testing_support::HermesMirror&)> holding;
    std::string message_prefix;
    std::string kind = "failed";
    bool version_stays = false; // cancelled after the version folder was complete
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class HermesPipelineCancel : public HermesPipeline, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(HermesPipelineCancel, LeavesNoProcessNoStagingAndNoVersion) {
    const CancelCase& c = GetParam();
    c.hold(mirror);
    std::string kind, message;
    std::thread worker([&] { message = run_install(&kind); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!c.holding(mirror) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool held = c.holding(mirror);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well inside the step
    job.cancel();
    worker.join();
    ASSERT_TRUE(held) << "the step never started: " << message;
    EXPECT_EQ(kind, c.kind) << message;
    EXPECT_TRUE(message.starts_with(c.message_prefix)) << message;
    if (c.kind == "failed") {
        const fs::path file = named_log(message, "完整下载链日志：");
        ASSERT_TRUE(fs::is_regular_file(file)) << message;
        const Dict log = read_json(file);
        EXPECT_EQ(log.get("ok"), Value(false));
        EXPECT_EQ(log.get("error_type"), Value("InstallCancelled"));
    }
    EXPECT_TRUE(processes.running().empty()) << testing_support::describe_process(processes.running().front());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_EQ(fs::exists(install_dir()), c.version_stays);
    EXPECT_FALSE(fs::exists(dm::current_manifest_path("hermes")));
}

CancelCase stalled(const std::string& name, const std::string& path, const std::string& prefix) {
    return {name, [path](testing_support::HermesMirror& m) { m.answer(path, ScriptedResponse::stall()); },
            [path](const testing_support::HermesMirror& m) { return m.requested(path); }, prefix};
}
CancelCase hung(const std::string& name, const std::string& step, const std::string& prefix) {
    return {name, [step](testing_support::HermesMirror& m) { m.control(step, "hang"); },
            [step](const testing_support::HermesMirror& m) { return m.started(step); }, prefix};
}

const std::string kCancelled = "Hermes 安装失败。\n完整下载链日志：";

INSTANTIATE_TEST_SUITE_P(
    EveryStep, HermesPipelineCancel,
    ::testing::Values(
        [] {
            CancelCase c = stalled("Installer", "/install.ps1", "Hermes 下载已取消。");
            c.kind = "cancelled";
            return c;
        }(),
        stalled("Uv", "/third-party/github/astral-sh/uv/releases/download/0.5.11/uv-x86_64-unknown-linux-gnu.tar.gz",
                kCancelled),
        stalled("Python", "/python/20230507/cpython-3.11.2+20230507-x86_64-unknown-linux-gnu-install_only.tar.gz",
                kCancelled),
        stalled("Node", "/-/binary/node/v22.11.0/node-v22.11.0-linux-x64.tar.xz", kCancelled),
        stalled("Source", "/hermes-agent-3f5c2a9d81b04e6f7a2c9e1d0b8f4a6c2e7d9b13.zip", kCancelled),
        hung("Venv", "venv", kCancelled), hung("Stage", "stage-dependencies", kCancelled),
        [] {
            CancelCase c = hung("ApiDependency", "pip-aiohttp", "Hermes 安装已取消。");
            c.kind = "cancelled";
            c.version_stays = true;
            return c;
        }()),
    [](const ::testing::TestParamInfo<CancelCase>& test) { return test.param.name; });

} // namespace
