#include "updater/run.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <thread>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_update/background.h"
#include "pavo_update/file_digest.h"
#include "pavo_update/spawn.h"
#include "updater/safe_extract.h"
#include "updater/swap.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

using pavo_base::Dict;
using pavo_base::Value;

constexpr const char* kUsage =
    "usage: pavo-updater --package PATH --sha256 HEX --install-dir DIR --wait-pid PID --launch-json JSON\n"
    "       pavo-updater --target DIR --package PATH --sha256 HEX --wait-pid PID --state-root DIR\n"
    "       pavo-updater --state-root DIR --progress-only\n";

struct Options {
    std::map<std::string, std::string> values;
    bool progress_only = false;
    bool has(const std::string& k) const { return values.contains(k); }
    const std::string& at(const std::string& k) const { return values.at(k); }
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "%spavo-updater: error: %s\n", kUsage, message.c_str());
    return 2;
}

std::optional<long> parse_pid(const std::string& s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stol(s);
}

// What one run installs, and where it reports.
struct Job {
    fs::path package, install_dir;
    std::string sha256;
    long wait_pid = 0;
    std::optional<fs::path> state_root; // install mode
    std::optional<std::string> launch_json;
};

void report_state(const Job& job, std::string_view status, int progress, const std::string& message = {}) {
    if (!job.state_root) return;
    Dict state{{"status", status}, {"progress", progress}, {"pid", static_cast<long long>(::getpid())}};
    if (!message.empty()) state.set("message", message);
    pavo_update::write_install_state(*job.state_root, state);
}

void verify(const Job& job) {
    std::error_code ec;
    if (!fs::is_regular_file(job.package, ec) || pavo_update::file_sha256(job.package) != pavo_base::lower(job.sha256))
        throw UpdaterError("更新包安全校验失败，未执行安装。");
}

void install_zip(const Job& job) {
    fs::path stage = stage_root_for(job.install_dir);
    fs::path unpacked = stage / "unpacked";
    if (fs::exists(fs::symlink_status(unpacked))) fs::remove_all(unpacked);
    fs::create_directories(stage);
    try {
        safe_extract(job.package, unpacked);
    } catch (const std::exception&) {
        // A refused package leaves nothing of what it unpacked so far behind.
        std::error_code ec;
        fs::remove_all(unpacked, ec);
        throw;
    }
    swap_in(job.install_dir, package_source(unpacked), stage);
}

std::vector<std::string> restart_command(const Job& job) {
    if (!job.launch_json) {
        fs::path program = job.install_dir / "pavo";
        if (::access(program.c_str(), X_OK) == 0) return {program.string()};
        return {};
    }
    auto parsed = pavo_base::parse_json(*job.launch_json);
    if (!parsed) throw UpdaterError(parsed.error().message);
    if (!parsed->is_list() || parsed->as_list().empty()) throw UpdaterError("重启命令无效。");
    std::vector<std::string> argv;
    for (const Value& word : parsed->as_list()) argv.push_back(pavo_base::to_str(word));
    return argv;
}

int run(const Job& job) {
    try {
        report_state(job, "installing", 5);
        verify(job);
        wait_for_exit(job.wait_pid);
        if (pavo_base::lower(job.package.extension().string()) != ".zip") throw UpdaterError("不支持的更新包格式。");
        report_state(job, "installing", 40);
        install_zip(job);
        std::vector<std::string> restart = restart_command(job);
        write_result(true, "安装成功，即将重启。");
        report_state(job, "done", 100); // before the restart: its start-up guard reads it
        if (!restart.empty()) pavo_update::start_detached(restart, job.install_dir);
        // The new release has started: the previous tree and the unpacked
        // package beside the installation go (hundreds of megabytes).
        std::error_code ec;
        fs::remove_all(stage_root_for(job.install_dir), ec);
        if (ec) report_state(job, "done", 100, "旧版本目录未能删除：" + ec.message());
        return 0;
    } catch (const std::exception& e) {
        // The result file and the state are where the program that waits
        // for the update reads of its failure.
        pavo_base::report_error(e, [&](const std::exception& error) {
            try {
                write_result(false, error.what());
            } catch (const std::exception& write_error) {
                pavo_base::drop_error(write_error, "the updater writes nothing on its standard streams");
            }
            try {
                report_state(job, "failed", 100, error.what());
            } catch (const std::exception& state_failure) {
                pavo_base::drop_error(state_failure, "the updater writes nothing on its standard streams");
            }
        });
        return 1;
    }
}

std::optional<Options> parse(const std::vector<std::string>& argv, std::string& error) {
    static const std::vector<std::string> known{"--package",     "--sha256", "--install-dir", "--wait-pid",
                                                "--launch-json", "--target", "--state-root"};
    Options o;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--progress-only") {
            o.progress_only = true;
            continue;
        }
        if (std::find(known.begin(), known.end(), a) == known.end()) {
            error = "unrecognized argument: " + a;
            return std::nullopt;
        }
        if (i + 1 >= argv.size()) {
            error = "argument " + a + ": expected one argument";
            return std::nullopt;
        }
        o.values[a] = argv[++i];
    }
    return o;
}

std::optional<std::string> missing(const Options& o, std::initializer_list<const char*> names) {
    std::string list;
    for (const char* n : names)
        if (!o.has(n)) list += (list.empty() ? "" : ", ") + std::string(n);
    if (list.empty()) return std::nullopt;
    return "the following arguments are required: " + list;
}

fs::path resolved(const std::string& p) {
    return fs::weakly_canonical(fs::absolute(p));
}

} // namespace

void wait_for_exit(long pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!pavo_update::process_alive(pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    throw UpdaterError("Pavo 主程序未能及时退出，更新已停止。");
}

void write_result(bool ok, const std::string& message) {
    fs::path updates = pavo_data::PavoDataPaths::defaults().updates;
    fs::create_directories(updates);
    Dict record{{"ok", ok}, {"message", message}, {"at", static_cast<long long>(std::time(nullptr))}};
    pavo_base::atomic_write_file(updates / "last-install.json", pavo_base::to_json(record, pavo_base::kJsonIndent2Crlf),
                                 {.create_parents = false});
}

int main_with(const std::vector<std::string>& argv) {
    if (argv.size() >= 2 && (argv[1] == "-h" || argv[1] == "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    auto o = parse(argv, error);
    if (!o) return usage_error(error);
    if (o->progress_only) {
        if (auto m = missing(*o, {"--state-root"})) return usage_error(*m);
        return show_progress(o->at("--state-root"));
    }
    bool install_mode = o->has("--target");
    auto m = install_mode ? missing(*o, {"--target", "--package", "--sha256", "--wait-pid", "--state-root"})
                          : missing(*o, {"--package", "--sha256", "--install-dir", "--wait-pid", "--launch-json"});
    if (m) return usage_error(*m);
    auto pid = parse_pid(o->at("--wait-pid"));
    if (!pid) return usage_error("argument --wait-pid: invalid int value: '" + o->at("--wait-pid") + "'");
    Job job;
    job.package = resolved(o->at("--package"));
    job.install_dir = resolved(o->at(install_mode ? "--target" : "--install-dir"));
    job.sha256 = o->at("--sha256");
    job.wait_pid = *pid;
    if (install_mode) job.state_root = resolved(o->at("--state-root"));
    else job.launch_json = o->at("--launch-json");
    return run(job);
}

} // namespace updater
