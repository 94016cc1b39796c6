#include "cli/local_env_check.h"
#include "cli/i18n.h"
#include "text/text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace brindle::cli::local_env_check {

namespace {

struct Tool {
    core::AppType app;
    const char* program;
    const char* display;
    std::vector<const char*> args;
};

const std::vector<Tool>& tools() {
    static const std::vector<Tool> t{
        {core::AppType::Claude, "claude", "Claude", {"--version", "version"}},
        {core::AppType::Codex, "codex", "Codex", {"--version"}},
        {core::AppType::Gemini, "gemini", "Gemini", {"--version", "-v"}},
        {core::AppType::OpenCode, "opencode", "OpenCode", {"--version", "version"}},
        {core::AppType::Hermes, "hermes", "Hermes", {"--version", "version"}},
        {core::AppType::OpenClaw, "openclaw", "OpenClaw", {"--version", "version"}},
    };
    return t;
}

// Keeps the first n characters (code points) and adds "…" when there were more.
std::string cut(std::string_view text, std::size_t n) {
    std::size_t count = 0, i = 0;
    while (i < text.size()) {
        if (count == n) return std::string(text.substr(0, i)) + "…";
        unsigned char c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    return std::string(text);
}

pcre2_code* version_re() {
    static pcre2_code* re = [] {
        int code = 0;
        PCRE2_SIZE offset = 0;
        auto* compiled =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"((?i)\bv?(\d+\.\d+\.\d+(?:[-+][0-9A-Za-z.-]+)?))"),
                          PCRE2_ZERO_TERMINATED, PCRE2_UTF, &code, &offset, nullptr);
        if (!compiled) {
            std::fputs("VERSION_RE must compile\n", stderr);
            std::abort();
        }
        return compiled;
    }();
    return re;
}

struct Attempt {
    bool ok = false;
    std::string text;
};

void drain(int fd, std::string& into) {
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) into.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
}

Attempt run_version(const char* program, const char* arg) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {false, std::strerror(errno)};
    if (pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {false, std::strerror(errno)};
    }
    pid_t pid = fork();
    if (pid < 0) return {false, std::strerror(errno)};
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setpgid(0, 0);
        execlp(program, program, arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::string so, se;
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    bool timed_out = false;
    while (true) {
        drain(out[0], so);
        drain(err[0], se);
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            std::string why = std::strerror(errno);
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            ::close(out[0]);
            ::close(err[0]);
            return {false, why};
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(2)) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fcntl(out[0], F_SETFL, 0);
    fcntl(err[0], F_SETFL, 0);
    if (!timed_out) {
        drain(out[0], so);
        drain(err[0], se);
    }
    ::close(out[0]);
    ::close(err[0]);
    if (timed_out) return {false, i18n::tr("version check timed out after 2s", "版本检查超时（2 秒）")};
    std::string text = text::trimmed(so);
    if (text.empty()) text = text::trimmed(se);
    bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!success) return {false, text.empty() ? i18n::tr("no output", "无输出") : cut(text, 48)};
    if (text.empty()) return {false, i18n::tr("no output", "无输出")};
    return {true, version_from_output(text)};
}

} // namespace

std::string version_from_output(std::string_view output) {
    auto* data = pcre2_match_data_create_from_pattern(version_re(), nullptr);
    int rc = pcre2_match(version_re(), reinterpret_cast<PCRE2_SPTR>(output.data()), output.size(), 0, 0, data, nullptr);
    std::string result;
    if (rc >= 2) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        result = std::string(output.substr(ov[2], ov[3] - ov[2]));
    } else {
        result = cut(output, 32);
    }
    pcre2_match_data_free(data);
    return result;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) {
        if (access(std::string(program).c_str(), X_OK) == 0) return std::filesystem::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::filesystem::path candidate(dir.empty() ? std::string_view(".") : dir);
        candidate /= program;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::vector<LocalToolStatus> check_local_tools() {
    std::vector<LocalToolStatus> results;
    for (const auto& tool : tools()) {
        LocalToolStatus s{tool.app, tool.display, LocalToolStatus::Status::NotInstalled, {}};
        if (find_on_path(tool.program)) {
            for (const char* arg : tool.args) {
                auto attempt = run_version(tool.program, arg);
                s.status = attempt.ok ? LocalToolStatus::Status::Ok : LocalToolStatus::Status::Error;
                s.text = attempt.text;
                if (attempt.ok) break;
            }
        }
        results.push_back(std::move(s));
    }
    return results;
}

} // namespace brindle::cli::local_env_check
