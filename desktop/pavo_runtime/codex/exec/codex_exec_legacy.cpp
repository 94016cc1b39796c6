#include "pavo_runtime/codex/exec/codex_exec_legacy.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "pavo_jobs/executor.h"
#include "pavo_jobs/stop.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/codex/exec/codex_exec_output.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex/exec/codex_session_logs.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::codex::exec {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;

namespace {

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
double mono_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
void sleep_for(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string error_text(const std::exception& e) {
    const char* kind = "RuntimeError";
    if (dynamic_cast<const ProcessTimeout*>(&e)) kind = "TimeoutError";
    else if (dynamic_cast<const std::system_error*>(&e)) kind = "OSError";
    return std::string(kind) + ": " + e.what();
}

// The output of one attempt, shared by the runner and the attempt's two
// readers; a reader may outlive its attempt, so it is reference-counted.
struct Capture {
    std::mutex lock;
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
    std::string ordered; // the lines of both streams in arrival order, joined
    std::atomic<double> last_publication{0.0};

    // Held across one publication. Once the attempt has published for the
    // last time it is closed: a late reader publishes nothing after the final
    // fields are written, so it cannot put a partial log back.
    std::mutex publish_lock;
    bool closed = false;

    std::mutex done_lock;
    std::condition_variable done_cv;
    bool done[2] = {false, false};
    // Asked at the program's end: both readers return, the pipes unread.
    pavo_jobs::Stop stop;

    std::string joined(const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) out += l;
        return out;
    }
};

struct Attempt {
    // Where the live log goes: copies, since a reader may outlive the turn.
    RunningMessage message;
    AgentEventCallback emit;
    std::shared_ptr<Capture> capture;

    void publish(bool force, bool last = false) const {
        if (!message || !emit) return;
        const double now = wall_now();
        if (!force && now - capture->last_publication.load() < legacy_timings().publication_spacing) return;
        capture->last_publication = now;
        std::lock_guard publishing(capture->publish_lock);
        if (capture->closed) return;
        std::string text;
        {
            std::lock_guard lock(capture->lock);
            text = capture->ordered;
        }
        if (last) capture->closed = true;
        emit(live_log_event(message, text));
    }
};

// One reader thread's body: the pipe line by line as UTF-8 (U+FFFD for broken
// bytes, CR LF and CR as LF), each line appended under the lock and published.
void read_stream(Attempt attempt, int fd, int which) {
    auto& capture = *attempt.capture;
    auto& target = which == 0 ? capture.out_lines : capture.err_lines;
    auto take = [&](std::string line) {
        {
            std::lock_guard lock(capture.lock);
            target.push_back(line);
            capture.ordered += line;
        }
        attempt.publish(false);
    };
    try {
        std::string pending;
        bool after_cr = false;
        char buffer[16 * 1024];
        for (;;) {
            // A child that left the agent's group may hold the pipe open for
            // good: the program's end stops the reader instead of waiting.
            pollfd waited{fd, POLLIN, 0};
            const int ready = ::poll(&waited, 1, 250);
            if (capture.stop.asked()) break;
            if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
            if (ready <= 0) continue;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "read");
            }
            if (got == 0) break;
            for (ssize_t i = 0; i < got; ++i) {
                const char c = buffer[i];
                if (after_cr) {
                    after_cr = false;
                    if (c == '\n') continue;
                }
                if (c == '\n' || c == '\r') {
                    after_cr = c == '\r';
                    take(replace_invalid_utf8(pending) + "\n");
                    pending.clear();
                } else pending += c;
            }
        }
        if (!pending.empty()) take(replace_invalid_utf8(pending));
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            try {
                {
                    const std::string marker = "\n[读取 Codex 输出失败：" + error_text(error) + "]\n";
                    std::lock_guard lock(capture.lock);
                    target.push_back(marker);
                    capture.ordered += marker;
                }
                attempt.publish(true);
            } catch (const std::exception& caught) {
                pavo_base::drop_error(caught, "the reader ends without further effect");
            }
        });
    }
    ::close(fd);
    {
        std::lock_guard lock(capture.done_lock);
        capture.done[which] = true;
    }
    capture.done_cv.notify_all();
}

// Ends the agent and everything it started (its process group and every
// descendant found), waiting a moment for it to go.
void stop_agent_tree(const std::shared_ptr<OwnedProcess>& process) noexcept {
    if (!process) return;
    try {
        if (process->poll()) return;
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a process in an unknown state is stopped all the same");
    }
    terminate_owned_process(process);
}

std::string access_mode_of(const TurnContext& context, const TurnRequest& request) {
    std::string access = request.access_mode;
    if (access.empty()) access = context.access_mode;
    if (access.empty()) access = std::string(ACCESS_ASK);
    return access;
}

} // namespace

const LegacyTimings& legacy_timings() {
    static const LegacyTimings timings;
    return timings;
}

// ---- command line ----

std::vector<std::string> codex_exec_tail(const std::string& model, const std::string& prompt,
                                         const std::string& resumed_session,
                                         const EffectiveReasoningConfig* reasoning) {
    const std::string id = pavo_model_catalog::normalize_model(model);
    std::vector<std::string> tail{"-m", id};
    for (auto& a : codex_reasoning_args(reasoning)) tail.push_back(std::move(a));
    if (native_web_search_model(id)) tail.emplace_back("--search");
    const std::string session = trimmed(resumed_session);
    // "--" ends the options: a prompt that begins with "-" is the user's text,
    // never an option that could change the sandbox or the approvals.
    if (!session.empty()) tail.insert(tail.end(), {"exec", "resume", "--skip-git-repo-check", session, "--", prompt});
    else tail.insert(tail.end(), {"exec", "--skip-git-repo-check", "--", prompt});
    return tail;
}

std::vector<std::string> inject_codex_capture_args(const std::vector<std::string>& cmd,
                                                   const std::string& output_file) {
    std::vector<std::string> lower;
    for (const auto& a : cmd) lower.push_back(pavo_base::lower(a));
    std::size_t exec = lower.size();
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (lower[i] == "exec") {
            exec = i;
            break;
        }
    if (exec == lower.size()) return cmd;
    // Only the options count: what follows "--" is the prompt.
    std::size_t options_end = lower.size();
    for (std::size_t i = exec + 1; i < lower.size(); ++i)
        if (lower[i] == "--") {
            options_end = i;
            break;
        }
    auto has = [&](std::initializer_list<std::string_view> names) {
        for (std::size_t i = 0; i < options_end; ++i)
            for (auto n : names)
                if (lower[i] == n) return true;
        return false;
    };
    std::vector<std::string> insert;
    if (!has({"--json", "--experimental-json"})) insert.emplace_back("--json");
    if (!has({"--output-last-message", "-o"}) && !output_file.empty()) {
        insert.emplace_back("--output-last-message");
        insert.push_back(output_file);
    }
    std::vector<std::string> out(cmd.begin(), cmd.begin() + static_cast<std::ptrdiff_t>(exec) + 1);
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), cmd.begin() + static_cast<std::ptrdiff_t>(exec) + 1, cmd.end());
    return out;
}

std::string read_output_file(const fs::path& path) {
    try {
        if (path.empty()) return "";
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return "";
        std::ifstream in(path, std::ios::binary);
        if (!in) return "";
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return "";
        return trimmed(replace_invalid_utf8(pavo_base::lf_newlines(bytes)));
    } catch (...) {
        // Every problem is the empty text.
        pavo_base::drop_error(std::current_exception(), "an output file that does not read is empty");
        return "";
    }
}

bool codex_cli_invocation_unsupported(std::string_view raw) {
    const std::string low = pavo_base::lower(strip_ansi(raw));
    bool option_error = false;
    for (std::string_view m : {"unexpected argument", "unrecognized option", "unknown option", "found argument"})
        if (low.find(m) != std::string::npos) option_error = true;
    return option_error &&
           (low.find("usage: codex") != std::string::npos || low.find("--ask-for-approval") != std::string::npos);
}

// ---- executable search ----

std::string find_executable(const fs::path& root, const std::vector<std::string>& names) {
    std::vector<fs::path> candidates;
    for (const auto& name : names) {
        candidates.push_back(root / name);
        candidates.push_back(root / "bin" / name);
    }
    std::vector<std::string> lowered_names;
    for (const auto& name : names) lowered_names.push_back(pavo_base::lower(name));
    try {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, ec);
        for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            if (!it->is_regular_file(fec)) continue;
            const std::string file = pavo_base::lower(it->path().filename().string());
            for (const auto& n : lowered_names)
                if (file == n) {
                    candidates.push_back(it->path());
                    break;
                }
        }
    } catch (const std::exception& caught) {
        // The walk stops there; what it found so far is searched.
        pavo_base::drop_error(caught, "a walk that fails stops with what it found");
    }
    if (!names.empty()) {
        const char* path_env = std::getenv("PATH");
        const std::string path_list = path_env ? path_env : "";
        for (const auto& name : names) {
            if (name.empty() || name.find('/') != std::string::npos) continue;
            std::size_t start = 0;
            while (start <= path_list.size()) {
                std::size_t colon = path_list.find(':', start);
                if (colon == std::string::npos) colon = path_list.size();
                const std::string dir = path_list.substr(start, colon - start);
                const fs::path hit = fs::path(dir.empty() ? "." : dir) / name;
                if (::access(hit.c_str(), X_OK) == 0) {
                    struct stat st {};
                    if (::stat(hit.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                        candidates.push_back(hit);
                        break;
                    }
                }
                start = colon + 1;
            }
        }
    }
    for (const auto& c : candidates) {
        struct stat st {};
        if (::stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::access(c.c_str(), X_OK) != 0) continue;
        return c.string();
    }
    return "";
}

// ---- the run ----

namespace {

// The command lines to try, in order: with full control a second form stands
// in for a CLI that does not know the first one's flags.
std::vector<std::vector<std::string>> command_forms(const std::string& exe, const std::vector<std::string>& tail,
                                                    bool full_control) {
    std::vector<std::vector<std::string>> forms;
    if (full_control) {
        forms.push_back({exe, "--sandbox", "danger-full-access", "--ask-for-approval", "never"});
        forms.push_back({exe, "--dangerously-bypass-approvals-and-sandbox"});
    } else {
        // The agent's standard input is closed, so no approval could be
        // answered: it works inside the workspace sandbox and is never asked.
        forms.push_back({exe, "--sandbox", "workspace-write", "--ask-for-approval", "never"});
    }
    for (auto& form : forms) form.insert(form.end(), tail.begin(), tail.end());
    return forms;
}

// What every attempt of one turn shares.
struct LegacyRun {
    ConversationApp& host;
    const std::string& prompt;
    CodexTurn& turn; // the request, and where the running message's changes go
    std::vector<std::string> env;
    std::string workspace;
    LegacyTimings timing;
    // The conversation's Codex home, where the agent keeps its session logs.
    std::filesystem::path codex_home;

    bool paused() const { return host.turn().stop_requested(); }
};

// The session log's completion record, unless it is the one that was there
// before this attempt started.
Dict unless_earlier(Dict found, const Dict& earlier) {
    if (!found.empty() && !earlier.empty() && found.get("file") == earlier.get("file") &&
        found.get("turn_id") == earlier.get("turn_id") && found.get("assistant") == earlier.get("assistant"))
        return Dict();
    return found;
}

// Starts one form with its standard input at end and its output on pipes.
std::shared_ptr<OwnedProcess> spawn_agent(const LegacyRun& run, const std::vector<std::string>& form,
                                          StdioPipes& pipes) {
    SpawnOptions options;
    options.argv = form;
    options.env = run.env;
    options.cwd = run.workspace;
    options.pipes = &pipes;
    std::shared_ptr<OwnedProcess> process = OwnedProcess::spawn(options);
    // Nothing is ever written to the agent: end of input at once, as from
    // the null device.
    ::close(pipes.stdin_fd);
    return process;
}

// One reader thread for each output stream of the attempt.
void start_readers(const Attempt& attempt, const StdioPipes& pipes) {
    try {
        pavo_jobs::start_background(
            "Codex output reader", [attempt, fd = pipes.stdout_fd] { read_stream(attempt, fd, 0); },
            [capture = attempt.capture] { capture->stop.ask(); });
    } catch (...) {
        ::close(pipes.stdout_fd);
        ::close(pipes.stderr_fd);
        throw;
    }
    try {
        pavo_jobs::start_background(
            "Codex error reader", [attempt, fd = pipes.stderr_fd] { read_stream(attempt, fd, 1); },
            [capture = attempt.capture] { capture->stop.ask(); });
    } catch (...) {
        ::close(pipes.stderr_fd);
        throw;
    }
}

// Watches the process, the stop flag and the agent's session log until the
// process ends, the user stops, or the turn is over; returns the turn's
// completion record seen meanwhile (empty when none was).
Dict watch_attempt(const LegacyRun& run, const std::shared_ptr<OwnedProcess>& process, double started,
                   const Dict& earlier) {
    Dict completion;
    std::optional<double> first_seen;
    double next_check = 0.0;
    for (;;) {
        if (process->poll()) break;
        if (run.paused()) {
            stop_agent_tree(process);
            break;
        }
        const double now = mono_now();
        if (now >= next_check) {
            next_check = now + run.timing.completion_check_interval;
            completion = unless_earlier(latest_codex_task_complete(run.codex_home, started), earlier);
            if (!completion.empty() && !first_seen) first_seen = now;
        }
        // The turn is over although a child that holds the pipes keeps the
        // process alive: end it, with everything it started.
        if (first_seen && now - *first_seen >= run.timing.completion_grace) {
            stop_agent_tree(process);
            break;
        }
        sleep_for(run.timing.poll_interval);
    }
    return completion;
}

// The exit code, ending a process that does not go by itself.
int exit_code_of(const std::shared_ptr<OwnedProcess>& process, const LegacyTimings& timing) {
    try {
        return process->wait(timing.exit_wait);
    } catch (const ProcessTimeout&) {
        terminate_owned_process_nowait(process);
        return process->wait(timing.exit_wait);
    }
}

// Gives each reader a moment to take the last of its stream.
void wait_for_readers(Capture& capture, const LegacyTimings& timing) {
    std::unique_lock lock(capture.done_lock);
    for (int which = 0; which < 2; ++which)
        capture.done_cv.wait_for(lock, std::chrono::duration<double>(timing.reader_wait),
                                 [&capture, which] { return capture.done[which]; });
}

CodexPlainResult parse_attempt(const Attempt& attempt, const std::string& prompt) {
    std::lock_guard lock(attempt.capture->lock);
    return parse_codex_output(attempt.capture->joined(attempt.capture->out_lines),
                              attempt.capture->joined(attempt.capture->err_lines), prompt);
}

// The run's logs (and token count, when there is one) for the running message.
void record_run_logs(const LegacyRun& run, const std::string& tokens, const std::string& log, const std::string& raw) {
    run.turn.send(AgentEvent::runner(RunLog{log, raw, false, tokens}));
}

// The agent's session the completion record names: the turn's own, and the
// running message's.
void record_session(CodexTurn& turn, const Dict& completion) {
    const std::string session_file = trimmed(pavo_base::text_form(completion.get("file")));
    if (session_file.empty()) return;
    if (const std::string sid = codex_session_identity(session_file); !sid.empty()) {
        turn.session_id = sid;
        turn.session_file = session_file;
        turn.send(AgentEvent::runner(SessionBound{sid, sid, session_file}));
    }
}

// The answer of an attempt whose process has ended: its result, or nullopt
// when the next form should be tried (the failure is then in `failure`).
std::optional<TurnResult> finish_attempt(const LegacyRun& run, const Attempt& attempt, Dict completion, double started,
                                         const Dict& earlier, int exit_code, bool last_form, std::string& failure,
                                         std::string& last_log) {
    ConversationApp& host = run.host;
    if (run.paused()) {
        const CodexPlainResult parsed = parse_attempt(attempt, run.prompt);
        const std::string log = trimmed(parsed.execution_log);
        record_run_logs(run, "", log, parsed.raw_output);
        return TurnResult{false, std::string(LEGACY_STOPPED_TEXT), log};
    }
    const CodexPlainResult parsed = parse_attempt(attempt, run.prompt);
    host.turn().set_last_codex_parsed(parsed);
    if (completion.empty()) completion = unless_earlier(latest_codex_task_complete(run.codex_home, started), earlier);
    record_session(run.turn, completion);
    std::string answer = trimmed(pavo_base::text_form(completion.get("assistant")));
    if (answer.empty()) answer = trimmed(parsed.assistant);
    const std::string log = trimmed(parsed.execution_log);
    const std::string raw = trimmed(parsed.raw_output);
    last_log = log;
    record_run_logs(run, parsed.tokens, log, raw);
    if (!completion.empty() || exit_code == 0) {
        host.turn().set_current_process(nullptr);
        return TurnResult{true, answer.empty() ? std::string(LEGACY_EMPTY_ANSWER_TEXT) : answer, log};
    }
    failure = friendly_codex_failure(raw, exit_code);
    host.turn().set_current_process(nullptr);
    if (!(codex_cli_invocation_unsupported(raw) && !last_form)) return TurnResult{false, failure, log};
    return std::nullopt;
}

} // namespace

TurnResult run_codex_exec_legacy(ConversationApp& host, const std::string& prompt, const std::string& model,
                                 CodexTurn& turn, const CodexOptions& options) {
    const LegacyTimings timing = legacy_timings();
    const std::string exe = codex_exe(options);
    if (exe.empty()) return {false, std::string(LEGACY_NO_EXECUTABLE_TEXT), ""};
    ConversationRuntimeState& runtime = runtime_state_of(host);
    const std::filesystem::path codex_home = runtime.values().CODEX_HOME;
    auto env = codex_route::isolated_child_env(runtime, runtime.values().ACTIVE_CODEX_API_KEY);
    const TurnContextPtr context = context_in(turn.request);
    const std::string workspace = context->workspace_folder().string();
    const std::vector<std::string> tail =
        codex_exec_tail(model, prompt, turn.prior_session(), turn.request.reasoning.get());
    const bool full_control = access_mode_of(*context, turn.request) == ACCESS_FULL;
    const std::vector<std::vector<std::string>> forms = command_forms(exe, tail, full_control);

    const LegacyRun run{host, prompt, turn, std::move(env), workspace, timing, codex_home};
    std::string failure;
    std::string last_log;

    for (std::size_t index = 0; index < forms.size(); ++index) {
        if (run.paused()) return {false, std::string(LEGACY_STOPPED_TEXT), last_log};
        Attempt attempt{run.turn.request.message, run.turn.emit, std::make_shared<Capture>()};
        std::shared_ptr<OwnedProcess> process;
        try {
            const double started = wall_now();
            turn.send(AgentEvent::runner(RunStarted{started}));
            // A completion record that is already there belongs to an earlier
            // turn (a resumed session writes into the same log, and the time
            // window lets a turn that ended a moment ago through): it must not
            // end this run with the previous answer.
            const Dict earlier = latest_codex_task_complete(codex_home, started);

            StdioPipes pipes;
            process = spawn_agent(run, forms[index], pipes);
            host.turn().set_current_process(process);
            start_readers(attempt, pipes);

            Dict completion = watch_attempt(run, process, started, earlier);
            const int exit_code = exit_code_of(process, timing);
            wait_for_readers(*attempt.capture, timing);
            host.turn().set_current_process(nullptr);
            attempt.publish(true, true);

            if (std::optional<TurnResult> result =
                    finish_attempt(run, attempt, std::move(completion), started, earlier, exit_code,
                                   index + 1 >= forms.size(), failure, last_log))
                return *result;
        } catch (const std::exception& e) {
            // Two agents must never work on one folder: what this attempt
            // started ends before the next form runs.
            stop_agent_tree(process);
            {
                std::lock_guard publishing(attempt.capture->publish_lock);
                attempt.capture->closed = true;
            }
            try {
                host.turn().set_current_process(nullptr);
            } catch (const std::exception& caught) {
                pavo_base::drop_error(caught, "a failure to clear the turn's process is ignored");
            }
            if (run.paused()) return {false, std::string(LEGACY_STOPPED_TEXT), last_log};
            failure = error_text(e);
        }
        try {
            host.turn().set_current_process(nullptr);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a failure to clear the turn's process is ignored");
        }
    }
    return {false, failure, last_log};
}

} // namespace pavo_runtime::codex::exec
