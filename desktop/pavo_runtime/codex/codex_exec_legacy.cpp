/*
 * Runs one Codex turn as a child process and turns its output and session log into a TurnResult.
 * run_codex_exec_legacy builds one or two command forms and starts them one at a time; two
 * detached reader threads gather the output in a shared Capture while the calling thread watches
 * for exit, a stop request or a completion record in the session log. Then it closes live
 * publication, parses the output and writes the final fields to the message. That order matters,
 * since a late reader could otherwise overwrite them. Message and app state are accessed under
 * AppStateLock.
 */
#include "pavo_runtime/codex/codex_exec_legacy.h"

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

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/codex/codex_exec_output.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_runtime/codex/codex_route.h"
#include "pavo_runtime/codex/codex_session_logs.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_host.h"

namespace pavo_runtime::codex_agent {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

// Wall time marks the start of a run, which the session log search takes as its argument, and
// spaces out publications.
double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
// Steady time measures the watch loop's intervals, so a change of the system clock cannot stretch
// or cut the grace period.
double mono_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
void sleep_for(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string error_text(const std::exception& e) {
    const char* kind = "RuntimeError";
    // The kinds are tested in this order and the first match names the error; anything else is
    // reported as "RuntimeError".
    if (dynamic_cast<const ProcessTimeout*>(&e)) kind = "TimeoutError";
    else if (dynamic_cast<const std::system_error*>(&e)) kind = "OSError";
    return std::string(kind) + ": " + e.what();
}

// The output of one attempt, shared by the runner and the attempt's two
// readers; a reader may outlive its attempt, so it is reference-counted.
struct Capture {
    // Guards the two line lists and the ordered text, which both readers append to while the
    // runner may parse.
    std::mutex lock;
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
    std::string ordered; // the lines of both streams in arrival order, joined
    // Atomic because both readers test it in publish before they hold any lock.
    std::atomic<double> last_publication{0.0};

    // Held across one publication. Once the attempt has published for the
    // last time it is closed: a late reader publishes nothing after the final
    // fields are written, so it cannot put a partial log back.
    std::mutex publish_lock;
    bool closed = false;

    // Guards done, where index 0 is standard output and 1 is standard error; each reader sets its
    // own flag once, after closing its pipe.
    std::mutex done_lock;
    std::condition_variable done_cv;
    bool done[2] = {false, false};

    // Takes no lock itself: the caller must hold lock, as a late reader may still be appending to
    // these lists.
    std::string joined(const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) out += l;
        return out;
    }
};

// Each reader thread gets its own copy, and the shared pointer keeps the Capture alive after the
// runner has left. host is a plain pointer that publish uses only while the capture is not closed.
struct Attempt {
    ConversationApp* host;
    Value message; // the running message, or null when the caller gave none
    std::shared_ptr<Capture> capture;

    void publish(bool force, bool last = false) const {
        if (!message.is_dict()) return;
        const double now = wall_now();
        // A publication dropped by the spacing loses nothing: its line is already in ordered and
        // goes out with the next one, at the latest with the forced one at the end.
        if (!force && now - capture->last_publication.load() < legacy_timings().publication_spacing) return;
        capture->last_publication = now;
        std::lock_guard publishing(capture->publish_lock);
        if (capture->closed) return;
        std::string text;
        {
            // The text is copied under the line lock and published after its release, so the other
            // reader can go on appending meanwhile. publish_lock is still held, which keeps
            // publications in order.
            std::lock_guard lock(capture->lock);
            text = capture->ordered;
        }
        // Closed while publish_lock is still held, so a reader waiting for that lock finds the
        // flag set and returns.
        if (last) capture->closed = true;
        set_live_run_log(*host, message, text);
    }
};

// One reader thread's body: the pipe line by line as UTF-8 (U+FFFD for broken
// bytes, CR LF and CR as LF), each line appended under the lock and published.
void read_stream(Attempt attempt, int fd, int which) {
    // The thread owns fd and closes it on every path, and each outcome ends by setting the done
    // flag that the runner waits for.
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
        // Lives outside the read loop because CR and LF may arrive in different reads. For
        // "a\r\nb", the CR hands on "a\n", the LF is skipped, and "b" follows at end of input.
        bool after_cr = false;
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                // A signal interrupted the read before any data came; the pipe is still good, so
                // it is read again.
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
                    // Bytes are checked a whole line at a time, so a character split between two
                    // reads is joined before it is judged.
                    take(replace_invalid_utf8(pending) + "\n");
                    pending.clear();
                } else pending += c;
            }
        }
        // A last line without a line end is kept, and no newline is added to it.
        if (!pending.empty()) take(replace_invalid_utf8(pending));
    } catch (const std::exception& e) {
        try {
            {
                // The failure goes into the captured text itself, so it appears in the live log
                // and reaches the parser along with the lines read before it.
                const std::string marker = "\n[读取 Codex 输出失败：" + error_text(e) + "]\n";
                std::lock_guard lock(capture.lock);
                target.push_back(marker);
                capture.ordered += marker;
            }
            attempt.publish(true);
        } catch (...) {}
    }
    ::close(fd);
    {
        // Set under the same lock the runner waits with, so the wake-up cannot fall between its
        // test of the flag and its sleep.
        std::lock_guard lock(capture.done_lock);
        capture.done[which] = true;
    }
    capture.done_cv.notify_all();
}

// Ends the agent and everything it started (its process group and every
// descendant found), waiting a moment for it to go.
void stop_agent_tree(const std::shared_ptr<OwnedProcess>& process) noexcept {
    // Null means the attempt failed before a process existed. A process that poll reports as ended
    // is left alone; if poll throws, termination still goes ahead.
    if (!process) return;
    try {
        if (process->poll()) return;
    } catch (...) {}
    terminate_owned_process(process);
}

std::string access_mode_of(ConversationApp& host, const Value& message) {
    // The message's own mode comes first, then the app state's, then ACCESS_ASK. Both reads happen
    // under one lock.
    AppStateLock lock;
    std::string access = message.is_dict() ? pavo_base::text_form(message.get("access_mode")) : "";
    if (access.empty()) access = pavo_base::text_form(host.app_state().get("access_mode"));
    if (access.empty()) access = std::string(ACCESS_ASK);
    return access;
}

void set_field(const Value& message, std::string_view key, Value v) {
    // A turn started without a message has nothing to write to, so callers need no check of their
    // own.
    if (!message.is_dict()) return;
    AppStateLock lock;
    message.as_dict().set(key, std::move(v));
}

} // namespace

const LegacyTimings& legacy_timings() {
    static const LegacyTimings timings;
    return timings;
}

// ---- command line ----

std::vector<std::string> codex_exec_tail(const std::string& model, const std::string& prompt,
                                         const Value& event_message) {
    // Model, reasoning and search options come before "exec", the rest after it. A new session
    // with prompt "-x" ends in: exec --skip-git-repo-check -- -x.
    const std::string id = pavo_model_catalog::normalize_model(model);
    std::vector<std::string> tail{"-m", id};
    for (auto& a : codex_reasoning_args(event_message)) tail.push_back(std::move(a));
    if (native_web_search_model(id)) tail.emplace_back("--search");
    std::string session;
    if (event_message.is_dict()) {
        AppStateLock lock;
        const Dict m = event_message.as_dict();
        Value sid = m.get("native_session_id");
        // An empty native id counts as missing too, so the codex id can still resume the session.
        // If both are blank after trimming, a new session starts.
        if (!pavo_base::truthy(sid)) sid = m.get("codex_session_id");
        session = trimmed(pavo_base::text_form(sid));
    }
    // "--" ends the options: a prompt that begins with "-" is the user's text,
    // never an option that could change the sandbox or the approvals.
    if (!session.empty()) tail.insert(tail.end(), {"exec", "resume", "--skip-git-repo-check", session, "--", prompt});
    else tail.insert(tail.end(), {"exec", "--skip-git-repo-check", "--", prompt});
    return tail;
}

std::vector<std::string> inject_codex_capture_args(const std::vector<std::string>& cmd,
                                                   const std::string& output_file) {
    // Lowered copies serve only for matching; the result is built from the original words, so
    // paths and the prompt keep their case.
    std::vector<std::string> lower;
    for (const auto& a : cmd) lower.push_back(pavo_base::lower(a));
    std::size_t exec = lower.size();
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (lower[i] == "exec") {
            exec = i;
            break;
        }
    // Without an "exec" word there is no place for the options, and the command comes back
    // unchanged.
    if (exec == lower.size()) return cmd;
    // Only the options count: what follows "--" is the prompt.
    std::size_t options_end = lower.size();
    for (std::size_t i = exec + 1; i < lower.size(); ++i)
        if (lower[i] == "--") {
            options_end = i;
            break;
        }
    // Looks from the very first word, so an option given before "exec" also counts as present,
    // while the same word inside the prompt does not.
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
    // New options go straight after "exec". With output file /t/o, "codex exec -- hi" becomes
    // "codex exec --json --output-last-message /t/o -- hi".
    std::vector<std::string> out(cmd.begin(), cmd.begin() + static_cast<std::ptrdiff_t>(exec) + 1);
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), cmd.begin() + static_cast<std::ptrdiff_t>(exec) + 1, cmd.end());
    return out;
}

std::string read_output_file(const fs::path& path) {
    // Every failure gives the same empty text as an empty file, so a caller cannot tell them apart
    // and needs no error handling.
    try {
        if (path.empty()) return "";
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return "";
        std::ifstream in(path, std::ios::binary);
        if (!in) return "";
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return "";
        std::string text;
        text.reserve(bytes.size());
        // CR LF and a lone CR both become one LF: "a\r\nb\rc" turns into three lines. Skipping the
        // LF after a CR prevents a blank line between them.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r') {
                text += '\n';
                if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            } else text += bytes[i];
        }
        return trimmed(replace_invalid_utf8(text));
    } catch (...) {
        return "";
    }
}

bool codex_cli_invocation_unsupported(std::string_view raw) {
    // Two signs are needed, a complaint about an option and a mark of Codex's own command line, so
    // that output which merely contains "unknown option" does not make the runner switch to
    // another form.
    const std::string low = pavo_base::lower(strip_ansi(raw));
    bool option_error = false;
    for (std::string_view m : {"unexpected argument", "unrecognized option", "unknown option", "found argument"})
        if (low.find(m) != std::string::npos) option_error = true;
    return option_error &&
           (low.find("usage: codex") != std::string::npos || low.find("--ask-for-approval") != std::string::npos);
}

// ---- executable search ----

std::string find_executable(const fs::path& root, const std::vector<std::string>& names) {
    // The order of this list is the order of preference: directly under root, under root/bin,
    // anywhere below root, then PATH. Entries are tested only at the end, so missing ones do no
    // harm here.
    std::vector<fs::path> candidates;
    for (const auto& name : names) {
        candidates.push_back(root / name);
        candidates.push_back(root / "bin" / name);
    }
    std::vector<std::string> lowered_names;
    for (const auto& name : names) lowered_names.push_back(pavo_base::lower(name));
    try {
        std::error_code ec;
        // An error while walking ends the walk through ec but keeps what was found so far, and the
        // PATH search still follows.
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
    } catch (...) {}
    if (!names.empty()) {
        const char* path_env = std::getenv("PATH");
        const std::string path_list = path_env ? path_env : "";
        for (const auto& name : names) {
            // A name with a slash is a path rather than a command name, so it is not looked up
            // along PATH.
            if (name.empty() || name.find('/') != std::string::npos) continue;
            std::size_t start = 0;
            // The bound is inclusive so that an empty last entry counts: "/a:" gives "/a", then an
            // empty entry at position 3, which is read as the current folder. An empty or unset
            // PATH gives that one entry.
            while (start <= path_list.size()) {
                std::size_t colon = path_list.find(':', start);
                if (colon == std::string::npos) colon = path_list.size();
                const std::string dir = path_list.substr(start, colon - start);
                const fs::path hit = fs::path(dir.empty() ? "." : dir) / name;
                if (::access(hit.c_str(), X_OK) == 0) {
                    struct stat st {};
                    if (::stat(hit.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                        candidates.push_back(hit);
                        // Only the first hit on PATH is kept for each name, as a shell would
                        // choose.
                        break;
                    }
                }
                start = colon + 1;
            }
        }
    }
    for (const auto& c : candidates) {
        // stat follows links, so a link to an executable file is accepted, while folders are
        // refused although they may carry the execute bit.
        struct stat st {};
        if (::stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::access(c.c_str(), X_OK) != 0) continue;
        return c.string();
    }
    return "";
}

// ---- the run ----

TurnResult run_codex_exec_legacy(ConversationApp& host, const std::string& prompt, const std::string& model,
                                 const Value& event_message) {
    const LegacyTimings timing = legacy_timings();
    const std::string exe = codex_exe();
    if (exe.empty()) return {false, std::string(LEGACY_NO_EXECUTABLE_TEXT), ""};
    const auto env = codex_route::isolated_child_env(state()->values().ACTIVE_CODEX_API_KEY);
    const std::string workspace = workspace_path(host).string();
    const std::vector<std::string> tail = codex_exec_tail(model, prompt, event_message);
    const bool full_control = access_mode_of(host, event_message) == ACCESS_FULL;
    // Forms are tried in order. Full access has two spellings of the same wish, and the second
    // runs only if the first is rejected as unsupported or its attempt throws.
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

    const Value message = event_message.is_dict() ? event_message : Value();
    // Read afresh at each use, because the stop request can arrive at any moment during the run.
    auto paused = [&host] { return host.turn().pause_requested.load(); };
    std::string failure;
    std::string last_log;

    for (std::size_t index = 0; index < forms.size(); ++index) {
        if (paused()) return {false, std::string(LEGACY_STOPPED_TEXT), last_log};
        // Each attempt has its own Capture, so a late reader of an earlier form cannot mix its
        // lines into this one.
        Attempt attempt{&host, message, std::make_shared<Capture>()};
        // Declared outside the try block so that the handler can still stop a process when a later
        // step throws.
        std::shared_ptr<OwnedProcess> process;
        try {
            const double started = wall_now();
            set_field(message, "_codex_run_started_at", started);
            // A completion record that is already there belongs to an earlier
            // turn (a resumed session writes into the same log, and the time
            // window lets a turn that ended a moment ago through): it must not
            // end this run with the previous answer.
            const Dict earlier = latest_codex_task_complete(started);
            auto this_turn = [&earlier](Dict found) {
                // Only a match in file, turn id and answer is discarded. The same file with a new
                // turn id, as in a resumed session, passes as this run's completion.
                if (!found.empty() && !earlier.empty() && found.get("file") == earlier.get("file") &&
                    found.get("turn_id") == earlier.get("turn_id") &&
                    found.get("assistant") == earlier.get("assistant"))
                    return Dict();
                return found;
            };

            StdioPipes pipes;
            SpawnOptions options;
            options.argv = forms[index];
            options.env = env;
            options.cwd = workspace;
            options.pipes = &pipes;
            process = OwnedProcess::spawn(options);
            // Nothing is ever written to the agent: end of input at once, as
            // from the null device.
            ::close(pipes.stdin_fd);
            // Makes the running process known to the turn; every way out of this attempt sets it
            // back to null.
            host.turn().set_current_process(process);

            try {
                // The reader takes over the standard output pipe. If its thread cannot start,
                // nobody else would close either pipe, so both are closed here.
                std::thread(read_stream, attempt, pipes.stdout_fd, 0).detach();
            } catch (...) {
                ::close(pipes.stdout_fd);
                ::close(pipes.stderr_fd);
                throw;
            }
            try {
                // By now the first reader owns standard output, so a failure here closes standard
                // error alone; closing the other as well would hit a descriptor in use.
                std::thread(read_stream, attempt, pipes.stderr_fd, 1).detach();
            } catch (...) {
                ::close(pipes.stderr_fd);
                throw;
            }

            // Watch: the process, the stop flag and the agent's session log.
            Dict completion;
            // Set at the first sight of a completion and never moved, so repeated checks do not
            // extend the grace period.
            std::optional<double> first_seen;
            // Zero makes the first pass look at the log at once; later looks are spaced by the
            // check interval, while exit and stop are tested on each pass.
            double next_check = 0.0;
            for (;;) {
                if (process->poll()) break;
                if (paused()) {
                    stop_agent_tree(process);
                    break;
                }
                const double now = mono_now();
                if (now >= next_check) {
                    next_check = now + timing.completion_check_interval;
                    completion = this_turn(latest_codex_task_complete(started));
                    if (!completion.empty() && !first_seen) first_seen = now;
                }
                // The turn is over although a child that holds the pipes keeps
                // the process alive: end it, with everything it started.
                if (first_seen && now - *first_seen >= timing.completion_grace) {
                    stop_agent_tree(process);
                    break;
                }
                sleep_for(timing.poll_interval);
            }
            int exit_code = 0;
            try {
                exit_code = process->wait(timing.exit_wait);
            } catch (const ProcessTimeout&) {
                // The process outlived the first wait, so it is ended and waited for once more. A
                // second timeout goes to the handler below as a failed attempt.
                terminate_owned_process_nowait(process);
                exit_code = process->wait(timing.exit_wait);
            }
            {
                auto& c = *attempt.capture;
                std::unique_lock lock(c.done_lock);
                // The wait is bounded because a child that inherited a pipe can keep it open. Each
                // reader gets up to reader_wait, so the two together hold the turn for at most
                // twice that.
                for (int which = 0; which < 2; ++which)
                    c.done_cv.wait_for(lock, std::chrono::duration<double>(timing.reader_wait),
                                       [&c, which] { return c.done[which]; });
            }
            host.turn().set_current_process(nullptr);
            // Forced and last: it shows the whole log regardless of spacing and shuts out late
            // readers before the final fields are written below.
            attempt.publish(true, true);

            auto parse = [&] {
                // Needed even after the wait above, since a reader that ran out of time may still
                // be adding lines.
                std::lock_guard lock(attempt.capture->lock);
                return parse_codex_output(attempt.capture->joined(attempt.capture->out_lines),
                                          attempt.capture->joined(attempt.capture->err_lines), prompt);
            };
            // A stop wins over a finished answer: the log is kept on the message, but the result
            // is reported as stopped and no session id is stored.
            if (paused()) {
                const CodexPlainResult parsed = parse();
                const std::string log = trimmed(parsed.execution_log);
                if (message.is_dict()) {
                    {
                        AppStateLock lock;
                        Dict m = message.as_dict();
                        m.set("execution_log", log);
                        m.set("run_log", log);
                        m.set("raw_output", parsed.raw_output);
                    }
                    // Called after the inner block has released the state lock, here and on the
                    // normal path.
                    runlog_refresh(host, message);
                }
                return {false, std::string(LEGACY_STOPPED_TEXT), log};
            }
            const CodexPlainResult parsed = parse();
            {
                AppStateLock lock;
                host.conversation_members().set("_pavo_last_codex_parsed", parsed.as_dict());
            }
            // The process may have ended between two log checks, so a record written just before
            // its exit is picked up here.
            if (completion.empty()) completion = this_turn(latest_codex_task_complete(started));

            const std::string session_file = trimmed(pavo_base::text_form(completion.get("file")));
            if (message.is_dict() && !session_file.empty()) {
                if (const std::string sid = codex_session_identity(session_file); !sid.empty()) {
                    AppStateLock lock;
                    Dict m = message.as_dict();
                    m.set("codex_session_id", sid);
                    // codex_exec_tail reads this field first, so a later turn given a message with
                    // this id resumes the same session.
                    m.set("native_session_id", sid);
                    m.set("codex_session_file", session_file);
                }
            }
            std::string answer = trimmed(pavo_base::text_form(completion.get("assistant")));
            // The answer in the session log is preferred; the parsed output is used only when
            // there is no record or its answer is blank.
            if (answer.empty()) answer = trimmed(parsed.assistant);
            const std::string log = trimmed(parsed.execution_log);
            const std::string raw = trimmed(parsed.raw_output);
            // Kept outside the attempt so that a stop or an exception in the next form can still
            // return this log.
            last_log = log;
            if (message.is_dict()) {
                {
                    AppStateLock lock;
                    Dict m = message.as_dict();
                    // Without new figures, the token fields on the message stay as they were.
                    if (!parsed.tokens.empty()) {
                        m.set("token_usage", parsed.tokens);
                        m.set("tokens_used", parsed.tokens);
                    }
                    m.set("execution_log", log);
                    m.set("run_log", log);
                    m.set("raw_output", raw);
                }
                runlog_refresh(host, message);
            }
            // A completion record outweighs the exit code: a process ended after the grace period
            // may well exit non-zero although its answer is complete.
            if (!completion.empty() || exit_code == 0) {
                host.turn().set_current_process(nullptr);
                return {true, answer.empty() ? std::string(LEGACY_EMPTY_ANSWER_TEXT) : answer, log};
            }
            failure = friendly_codex_failure(raw, exit_code);
            host.turn().set_current_process(nullptr);
            // With two forms, a rejected option at index 0 goes on, as 1 < 2; at index 1 the test
            // 2 < 2 fails and the failure is returned. Any other failure returns at once, so a
            // turn that really ran is not repeated.
            if (!(codex_cli_invocation_unsupported(raw) && index + 1 < forms.size())) return {false, failure, log};
        } catch (const std::exception& e) {
            // Two agents must never work on one folder: what this attempt
            // started ends before the next form runs.
            stop_agent_tree(process);
            {
                // Taking the lock waits for a publication in progress; after this, the abandoned
                // readers can publish nothing over the next form's log.
                std::lock_guard publishing(attempt.capture->publish_lock);
                attempt.capture->closed = true;
            }
            try {
                host.turn().set_current_process(nullptr);
            } catch (...) {}
            if (paused()) return {false, std::string(LEGACY_STOPPED_TEXT), last_log};
            // The error is remembered and the loop goes on to the next form, if there is one.
            failure = error_text(e);
        }
        try {
            host.turn().set_current_process(nullptr);
        } catch (...) {}
    }
    // Reached only when the last form ended in an exception, since every other outcome of that
    // form has returned already.
    return {false, failure, last_log};
}

} // namespace pavo_runtime::codex_agent
