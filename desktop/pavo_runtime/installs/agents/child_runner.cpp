#include "pavo_runtime/installs/agents/child_runner.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/installs/agents/install_job.h"

extern char** environ;

namespace pavo_agent_download_manager {

using pavo_runtime::OwnedProcess;
using Clock = std::chrono::steady_clock;

std::string lossy_utf8(std::string_view bytes) {
    if (pavo_base::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) pavo_base::append_utf8(out, pavo_base::decode_utf8(bytes, pos));
    return out;
}

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        bool replaced = false;
        for (const auto& [k, v] : overrides) replaced = replaced || k == name;
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
    return out;
}

namespace {

struct Streams {
    int fds[2] = {-1, -1};
    std::string pending[2];
    ~Streams() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    bool open() const { return fds[0] >= 0 || fds[1] >= 0; }
};

std::shared_ptr<OwnedProcess> start(const std::vector<std::string>& argv,
                                    const std::optional<std::vector<std::string>>& env, Streams& streams) {
    pavo_runtime::StdioPipes pipes;
    pavo_runtime::SpawnOptions options;
    options.argv = argv;
    options.env = env;
    options.pipes = &pipes;
    auto process = OwnedProcess::spawn(options);
    if (pipes.stdin_fd >= 0) ::close(pipes.stdin_fd);
    streams.fds[0] = pipes.stdout_fd;
    streams.fds[1] = pipes.stderr_fd;
    return process;
}

// Reads what is ready on the open streams into `sink(index, bytes)`, waiting up
// to `wait_ms`. Closes a stream at its end.
void pump(Streams& s, int wait_ms, const std::function<void(int, std::string_view)>& sink) {
    pollfd fds[2];
    int n = 0, which[2];
    for (int i = 0; i < 2; ++i)
        if (s.fds[i] >= 0) {
            fds[n] = {s.fds[i], POLLIN, 0};
            which[n++] = i;
        }
    if (n == 0 || ::poll(fds, static_cast<nfds_t>(n), wait_ms) <= 0) return;
    char buffer[65536];
    for (int k = 0; k < n; ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
        if (got > 0) {
            sink(which[k], std::string_view(buffer, static_cast<std::size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            ::close(s.fds[which[k]]);
            s.fds[which[k]] = -1;
            sink(which[k], {}); // end of this stream
        }
    }
}

} // namespace

CapturedRun capture_output(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env,
                           double timeout) {
    Streams streams;
    std::shared_ptr<OwnedProcess> process;
    try {
        process = start(argv, env, streams);
    } catch (const std::exception& e) {
        throw InstallError(std::string("无法启动程序：") + e.what());
    }
    CapturedRun run;
    std::string raw[2];
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    while (streams.open()) {
        if (Clock::now() >= deadline) {
            pavo_runtime::terminate_owned_process(process);
            throw InstallError("超过 " + std::to_string(static_cast<long long>(timeout)) + " 秒仍未结束");
        }
        pump(streams, 100, [&](int i, std::string_view bytes) {
            if (raw[i].size() < (1u << 20)) raw[i].append(bytes);
        });
    }
    for (;;) {
        if (auto code = process->poll()) {
            run.exit_code = *code;
            break;
        }
        if (Clock::now() >= deadline) {
            pavo_runtime::terminate_owned_process(process);
            throw InstallError("超过 " + std::to_string(static_cast<long long>(timeout)) + " 秒仍未结束");
        }
        ::usleep(20000);
    }
    pavo_runtime::terminate_owned_process(process); // anything it left in its group
    run.out = lossy_utf8(raw[0]);
    run.err = lossy_utf8(raw[1]);
    return run;
}

int run_job_child(InstallJob& job, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::function<void(const std::string& line)>& on_line, ChildDeadline* deadline) {
    Streams streams;
    auto process = start(argv, env, streams);
    job.set_process(process);
    const auto ends = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(deadline ? deadline->seconds : 0.0));
    auto check_deadline = [&] {
        if (!deadline || deadline->fired || Clock::now() < ends) return;
        deadline->fired = true;
        if (!process->poll().has_value()) ::kill(-process->pid(), SIGKILL); // the group: what it started too
    };
    try {
        auto emit = [&](int i, std::string_view bytes) {
            std::string& pending = streams.pending[i];
            if (bytes.empty()) { // the stream ended: its last line
                if (!pending.empty()) {
                    std::string line = lossy_utf8(pending);
                    pending.clear();
                    job.check_cancelled();
                    on_line(line);
                }
                return;
            }
            pending.append(bytes);
            std::size_t start = 0;
            for (std::size_t i2 = 0; i2 < pending.size(); ++i2) {
                if (pending[i2] != '\n' && pending[i2] != '\r') continue;
                std::string line = lossy_utf8(std::string_view(pending).substr(start, i2 - start));
                if (pending[i2] == '\r' && i2 + 1 < pending.size() && pending[i2 + 1] == '\n') ++i2;
                start = i2 + 1;
                job.check_cancelled();
                on_line(line);
            }
            pending.erase(0, start);
            if (pending.size() > (1u << 20)) pending.erase(0, pending.size() - (1u << 20));
        };
        while (streams.open()) {
            pump(streams, 200, emit);
            check_deadline();
        }
        int code = 0;
        for (;;) {
            if (auto c = process->poll()) {
                code = *c;
                break;
            }
            check_deadline();
            ::usleep(20000);
        }
        pavo_runtime::terminate_owned_process(process); // stragglers of its group
        job.set_process(nullptr);
        return code;
    } catch (...) {
        pavo_runtime::terminate_owned_process(process); // the whole tree, waited for
        job.set_process(nullptr);
        throw;
    }
}

} // namespace pavo_agent_download_manager
