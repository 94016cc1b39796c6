/*
 * Runs one stage of the community installer as a child process, turns its output into progress,
 * and leaves a diagnostic file when the stage fails or needed recovery. run_hermes_stage builds a
 * StageRun, whose run method drives the attempts; take sorts each output line into an Attempt
 * while the child runs. For the "python" and "git" stages a bad exit code is not final: the real
 * environment is checked, and the stage may run a second time. Success returns normally, while
 * failure and cancellation leave as exceptions.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_stage_runner.h"

#include <deque>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_diagnostics.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stages.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_security/redaction.h"
#include "pavo_runtime/installs/agents/hermes/hermes_names.h"

namespace pavo_runtime::installs::agents::hermes {

namespace {

// The two limits bound the memory and diagnostic size of a long run; the oldest entries are
// dropped first.
constexpr std::size_t kKeptLines = 400;
constexpr std::size_t kKeptSamples = 120;
constexpr std::string_view kAnnounce = "PAVO_HERMES_DOWNLOAD_START|";

// What one run of the interpreter left.
struct Attempt {
    std::deque<std::string> lines;
    std::deque<Dict> samples;
    // The last announced download, or null when the child announced none.
    Value download_source;
    int return_code = 0;
};

List listed(const auto& items) {
    List out;
    for (const auto& item : items) out.push_back(item);
    return out;
}

// Joins the last `count` lines. With 10 lines and a count of 6 it starts at index 4; the size test
// keeps the unsigned subtraction from wrapping when there are fewer lines.
std::string joined_tail(const std::deque<std::string>& lines, std::size_t count, const char* separator) {
    std::string out;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : separator) + lines[i];
    return out;
}

// "-"? digits, else -1.
long long announced_total(std::string_view text) {
    std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    // Eighteen digits always fit in a long long, so std::stoll below cannot overflow.
    if (digits.empty() || digits.size() > 18) return -1;
    for (char c : digits)
        if (c < '0' || c > '9') return -1;
    return std::stoll(std::string(text));
}

// `line` must begin with kAnnounce. After the prefix, "<url>|2048" gives a total of 2048; without
// a bar, or with a total that is not a number, the total is -1.
Value announcement(std::string_view line) {
    const std::string_view rest = line.substr(kAnnounce.size());
    const std::size_t bar = rest.find('|');
    const std::string url(rest.substr(0, bar));
    const long long total = bar == std::string_view::npos ? -1 : announced_total(rest.substr(bar + 1));
    return Dict{{"url", url}, {"total", total}};
}

// Git paths and their existence, as the stage saw them.
Dict git_environment(const fs::path& home, const std::vector<std::string>& env) {
    // Empty parts are kept: "a;;b" gives three entries, and an empty text gives one empty entry.
    auto split = [](const std::string& text) {
        List out;
        for (std::size_t start = 0;;) {
            const std::size_t at = text.find(';', start);
            out.push_back(text.substr(start, at - start));
            if (at == std::string::npos) return out;
            start = at + 1;
        }
    };
    std::error_code ec;
    const fs::path git = home / "git" / "cmd" / "git", bash = home / "git" / "bin" / "bash";
    const auto bash_env = env_entry(env, "HERMES_GIT_BASH_PATH");
    List prefix;
    const List path = split(env_entry(env, "PATH").value_or(""));
    for (std::size_t i = 0; i < path.size() && i < 3; ++i) prefix.push_back(path[i]);
    return Dict{{"managed_git", git.string()},
                {"managed_git_exists", fs::is_regular_file(git, ec)},
                {"managed_bash", bash.string()},
                {"managed_bash_exists", fs::is_regular_file(bash, ec)},
                {"injected_paths", split(env_entry(env, "PAVO_HERMES_GIT_PATHS").value_or(""))},
                {"bash_environment", bash_env ? Value(*bash_env) : Value()},
                {"path_prefix", prefix}};
}

Value env_or_null(const std::vector<std::string>& env, std::string_view name) {
    const auto v = env_entry(env, name);
    return v ? Value(*v) : Value();
}

// One stage from first attempt to final outcome. The object serves a single run() call, because
// stage_runs_ and validation_ gather the history that the diagnostics report.
class StageRun {
public:
    StageRun(InstallJob& job, const fs::path& installer, const std::string& stage, const std::string& title,
             double start, double end, const fs::path& home, const fs::path& install_dir, const std::string& commit)
        : job_(job), installer_(installer), stage_(stage), title_(title), start_(start), end_(end), home_(home),
          install_dir_(install_dir), env_(hermes_stage_environment(home, commit)),
          git_environment_(git_environment(home, env_)),
          validation_(Dict{{"stage", stage}, {"supported", stage == "python" || stage == "git"}}) {
        command_ = hermes_stage_command(resolve_hermes_stage_shell(), installer, stage, home, install_dir, commit);
    }

    // Each attempt ends in one of three ways: exit code 0 returns, a passed environment check
    // returns despite the exit code, and anything else leads to a retry or to fail(). The check
    // also follows the second attempt, so a stage that worked but exited badly twice still
    // succeeds.
    void run() {
        const bool verifiable = stage_ == "python" || stage_ == "git";
        const int attempts = verifiable ? 2 : 1;
        Attempt last;
        for (int number = 1; number <= attempts; ++number) {
            last = run_once();
            stage_runs_.push_back(run_record(number, last));
            if (last.return_code == 0) {
                // A success on the first attempt writes no diagnostic; one after a retry is
                // recorded, so the earlier failure can still be looked up.
                if (number > 1) write_recovery("hermes-install-stage-retry", "stage-retry");
                report(1.0, "完成");
                return;
            }
            if (!verifiable) break;
            report(0.75, "安装器返回异常，正在检查实际环境…");
            auto [verified, result] = verify_hermes_stage_environment(job_, stage_, home_, env_);
            // Kept even when the check fails, so that fail() reports the result of the latest
            // check.
            validation_ = result;
            if (verified) {
                const fs::path log =
                    write_recovery("hermes-install-stage-environment-recovery", "environment-verification");
                job_.progress(end_, title_, "实际环境验证通过（诊断日志：" + log.filename().string() + "）");
                return;
            }
            if (number < attempts) {
                report(0.82, "环境尚未就绪，等待后重试…");
                // The wait doubles as a cancellation point: a true result means the job was
                // cancelled, and no second child is started.
                if (job_.wait_cancelled(1.2)) throw InstallCancelled("Hermes 安装已取消。");
            }
        }
        fail(last);
    }

private:
    // Maps a share of this stage onto the whole job's progress. For a stage from 0.4 to 0.6, a
    // factor of 0.75 reports 0.55.
    void report(double factor, const std::string& detail) const {
        job_.progress(start_ + (end_ - start_) * factor, title_, detail);
    }

    Attempt run_once() {
        Attempt a;
        a.return_code = run_job_child(job_, command_, env_, [&](const std::string& raw) { take(a, raw); });
        // Checked before the return code is used, so a child that ended because of a cancellation
        // is not taken for a failed stage.
        if (job_.cancelled()) throw InstallCancelled("Hermes 安装已取消。");
        return a;
    }

    // Handles one raw output line. Announcements and progress lines return early and stay out of
    // a.lines, so a long download cannot push real messages out of the kept tail.
    void take(Attempt& a, const std::string& raw) const {
        const std::string_view trimmed = pavo_base::strip(raw);
        if (trimmed.empty()) return;
        // Redaction comes before any use, so stored lines, announced addresses and progress texts
        // are all built from the redacted line.
        const std::string line = pavo_security::redact_sensitive_text(trimmed);
        if (std::string_view(line).starts_with(kAnnounce)) {
            a.download_source = announcement(line);
            return;
        }
        if (const auto sample = parse_hermes_download_progress(line)) {
            a.samples.push_back(sample_dict(*sample));
            if (a.samples.size() > kKeptSamples) a.samples.pop_front();
            // 30 of 120 bytes gives 0.25. An unknown total shows the middle of the stage, and the
            // cap keeps progress within `end_` when more arrives than was announced.
            const double ratio =
                sample->total > 0 ? std::min(static_cast<double>(sample->received) / sample->total, 1.0) : 0.5;
            report(ratio, format_hermes_download_progress(*sample));
            return;
        }
        a.lines.push_back(line);
        if (a.lines.size() > kKeptLines) a.lines.pop_front();
        // Ordinary output says nothing about how far the stage is, so the factor is fixed. The cut
        // counts code points, which keeps a multi-byte character whole.
        report(0.55, std::string(pavo_base::cp_slice(line, 0, 180)));
    }

    static List observed_urls(const Attempt& a) {
        // Lines are joined with a line break so that an address at the end of one does not run
        // into the next.
        return listed(urls_in_text(joined_tail(a.lines, a.lines.size(), "\n")));
    }

    static Dict run_record(int number, const Attempt& a) {
        return Dict{{"attempt", number},
                    {"return_code", a.return_code},
                    {"output", listed(a.lines)},
                    {"observed_urls", observed_urls(a)},
                    {"download_source", a.download_source},
                    {"download_progress", listed(a.samples)}};
    }

    List configured_urls() const { return listed(hermes_stage_configured_urls(stage_, installer_, env_)); }

    // For stages that succeeded in the end. Returns the diagnostic's path, whose file name run()
    // shows to the user.
    fs::path write_recovery(const std::string& check, const std::string& recovery) const {
        return write_hermes_stage_diagnostic(Dict{{"check", check},
                                                  {"created_at", diagnostic_created_at()},
                                                  {"stage", stage_},
                                                  {"title", title_},
                                                  {"recovered", true},
                                                  {"recovery", recovery},
                                                  {"stage_runs", stage_runs_},
                                                  {"environment_validation", validation_},
                                                  {"configured_urls", configured_urls()},
                                                  {"installer", installer_.string()},
                                                  {"install_dir", install_dir_.string()},
                                                  {"hermes_home", home_.string()},
                                                  {"git_environment", git_environment_}});
    }

    // The diagnostic is written before the throw because the error message names its path.
    [[noreturn]] void fail(const Attempt& last) const {
        const fs::path log =
            write_hermes_stage_diagnostic(Dict{{"check", "hermes-install-stage"},
                                               {"created_at", diagnostic_created_at()},
                                               {"stage", stage_},
                                               {"title", title_},
                                               {"return_code", last.return_code},
                                               {"installer", installer_.string()},
                                               {"install_dir", install_dir_.string()},
                                               {"hermes_home", home_.string()},
                                               {"output", listed(last.lines)},
                                               {"stage_runs", stage_runs_},
                                               {"configured_urls", configured_urls()},
                                               {"observed_urls", observed_urls(last)},
                                               {"environment_validation", validation_},
                                               {"git_environment", git_environment_},
                                               {"managed_python", env_or_null(env_, "UV_MANAGED_PYTHON")},
                                               {"python_mirror", env_or_null(env_, "UV_PYTHON_INSTALL_MIRROR")},
                                               {"system_certs", env_or_null(env_, "UV_SYSTEM_CERTS")}});
        std::string detail = joined_tail(last.lines, 6, "\n");
        // Reached when the last attempt printed nothing but blank, announcement or progress lines;
        // exit code 3 then reads "PowerShell 退出码 3".
        if (detail.empty()) detail = "PowerShell 退出码 " + std::to_string(last.return_code);
        throw InstallError("Hermes 安装阶段失败：" + title_ + "\n" + detail + "\n完整日志：" + log.string());
    }

    // Held by reference, so the job must outlive this object; the paths and texts below are
    // copies.
    InstallJob& job_;
    const fs::path installer_;
    const std::string stage_, title_;
    const double start_, end_;
    const fs::path home_, install_dir_;
    // Must stay declared before git_environment_: members are initialised in declaration order,
    // and git_environment_ is computed from env_.
    const std::vector<std::string> env_;
    // Taken at construction, before the first attempt, so it does not show files that the stage
    // itself created.
    const Dict git_environment_;
    Dict validation_;
    std::vector<std::string> command_;
    List stage_runs_;
};

} // namespace

void run_hermes_stage(InstallJob& job, const fs::path& installer, const std::string& stage, const std::string& title,
                      double start, double end, const fs::path& hermes_home, const fs::path& install_dir,
                      const std::string& mirror_commit) {
    // Comes before StageRun is built, so a job that is already cancelled neither looks for a shell
    // nor prepares an environment.
    job.check_cancelled();
    StageRun(job, installer, stage, title, start, end, hermes_home, install_dir, mirror_commit).run();
}

} // namespace pavo_runtime::installs::agents::hermes
