// A scripted stand-in for the Codex CLI's one-shot `exec` form. The test
// picks the behaviour with FAKE_CODEX_MODE:
//
//   transcript    a console transcript on both streams, a session log with
//                 session_meta and task_complete, exit 0
//   linger        the same log, then a child that keeps standard output open
//                 and both waiting for a minute (only the completion grace ends them)
//   escape        as transcript, and a child in a session of its own that
//                 keeps both streams open for ten minutes after the agent ends
//   refuse        refuses the "--sandbox" form with an option error and usage
//                 text (exit 2); the bypass form answers as transcript
//   refuse_all    refuses every form
//   unauthorized  "401 Unauthorized" on standard error, exit 1
//   slow          a line every 50 ms for a minute and a child doing the same
//   plain_exit    prints nothing, exit 0, no session log
//   flood         100,000 lines on standard output as fast as it can, then as transcript
//
// A resumed run ("resume" <session id>) appends its completion to that
// session's log a moment after it starts, as the real agent does.
//
// Every start appends its arguments (separated by 0x1E, one start a line) to
// $FAKE_CODEX_ARGS and its pid and its children's to $FAKE_CODEX_PIDS.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void append(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    std::ofstream(path, std::ios::app) << text;
}

void record_pid() {
    append(env("FAKE_CODEX_PIDS"), std::to_string(::getpid()) + "\n");
}

double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string resumed_session;

void write_session_log(const std::string& answer) {
    const std::filesystem::path dir = std::filesystem::path(env("CODEX_HOME")) / "sessions" / "2026" / "12" / "19";
    std::filesystem::create_directories(dir);
    const std::string sid = resumed_session.empty() ? "sess-" + std::to_string(::getpid()) : resumed_session;
    std::ofstream log(dir / ("rollout-" + sid + ".jsonl"), std::ios::app);
    if (resumed_session.empty()) {
        log << R"({"timestamp":"2026-12-19T10:00:00Z","type":"session_meta","payload":{"id":")" << sid
            << R"(","cwd":"/tmp"}})"
            << "\n";
    } else {
        // A resumed turn completes in the same log, later than the grace.
        log.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    log << R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{}},"usage":{"input_tokens":30,"output_tokens":12}}})"
        << "\n";
    log << R"({"type":"event_msg","payload":{"type":"task_complete","turn_id":"turn-)" << ::getpid()
        << R"(","completed_at":)" << std::to_string(now()) << R"(,"last_agent_message":")"
        << (resumed_session.empty() ? answer : "Resumed " + answer) << R"("}})"
        << "\n";
}

void transcript() {
    std::fprintf(stderr, "OpenAI Codex v0.177.3\n--------\nworkdir: /tmp\nmodel: m\nprovider: p\n--------\n");
    std::fprintf(stderr, "user\n%s\n", env("FAKE_CODEX_PROMPT_ECHO").c_str());
    std::fflush(stderr);
    std::printf("codex\r\nHello there.\r\n\nSecond paragraph.\n");
    std::fflush(stdout);
    std::fprintf(stderr, "tokens used\n1,234\n");
    std::fflush(stderr);
}

bool has_arg(int argc, char** argv, const std::string& a) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == a) return true;
    return false;
}

int refuse() {
    std::fprintf(stderr, "error: unexpected argument '--sandbox' found\n\nUsage: codex exec [OPTIONS] [PROMPT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? "\x1e" : "") + std::string(argv[i]);
    append(env("FAKE_CODEX_ARGS"), args + "\n");
    record_pid();
    // "resume" <options> <session id> "--" <prompt>: the session id is the
    // argument before the separator.
    for (int i = 1; i + 2 < argc; ++i)
        if (std::string(argv[i]) == "resume")
            for (int j = i + 1; j < argc; ++j)
                if (std::string(argv[j]) == "--") resumed_session = argv[j - 1];
    const std::string mode = env("FAKE_CODEX_MODE");
    if (mode == "transcript") {
        transcript();
        write_session_log("Record answer.");
        return 0;
    }
    if (mode == "linger") {
        transcript();
        write_session_log("Lingering answer.");
        const pid_t child = ::fork();
        if (child == 0) {
            record_pid();
            std::this_thread::sleep_for(std::chrono::seconds(60));
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "escape") {
        transcript();
        write_session_log("Escaped answer.");
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            record_pid();
            std::this_thread::sleep_for(std::chrono::seconds(600));
            _exit(0);
        }
        return 0;
    }
    if (mode == "refuse" || mode == "refuse_all") {
        if (mode == "refuse_all" || has_arg(argc, argv, "--sandbox")) return refuse();
        transcript();
        write_session_log("Bypass answer.");
        return 0;
    }
    if (mode == "unauthorized") {
        std::fprintf(stderr, "ERROR: unexpected status 401 Unauthorized: invalid key\n");
        return 1;
    }
    if (mode == "slow") {
        const pid_t child = ::fork();
        if (child == 0) record_pid();
        for (int i = 0; i < 1200; ++i) {
            std::printf("%s line %d\n", child == 0 ? "child" : "working", i);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    if (mode == "flood") {
        for (int i = 0; i < 100000; ++i) std::printf("flood line %d of the agent's output\n", i);
        std::fflush(stdout);
        write_session_log("Flood answer.");
        return 0;
    }
    if (mode == "plain_exit") return 0;
    std::fprintf(stderr, "unknown FAKE_CODEX_MODE\n");
    return 3;
}
