// A scripted stand-in for the Hermes gateway's API server, started by tests the
// way the desktop program starts Hermes: `<exe> gateway run --replace` with
// HERMES_HOME, API_SERVER_HOST/PORT/KEY in the environment.
//
// It reads config.yaml and .env of its home (and refuses to start without the
// provider entry and the key line), refuses every request but /health without
// the bearer key, and plays a run chosen by a word in the run's input:
//
//   [stream]      answer deltas, reasoning under its three event names, one tool call, completed
//                 (the status says completed 150 ms after the stream)
//   [approval]    approval.requested, then waits for /approval; the answer names the choice
//   [failed]      status failed with the error "quota"; [failed-silent] failed without an error
//   [unauthorized] failed with a 401 invalid_api_key error
//   [cancelled]   status cancelled
//   [stall]       a stream that sends nothing and a run that never ends (until /stop)
//   [broken]      a stream reset at once; the run completes with its output in the status
//   [steer]       waits for /steer and answers with the steered text
//   [wait-stop]   runs until /stop, then is cancelled
//   [bench:N]     N answer deltas at 2,000 a second, each the send time (steady clock, ns) and ";"
//   otherwise     one delta "Hermes says hi", completed
//
// Every request is appended to <HERMES_HOME>/fake-gateway-requests.jsonl
// (method, path, body) so tests can see what reached the gateway.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using json = nlohmann::ordered_json;

namespace {

// An unset variable reads the same as one set to an empty value, so callers test with empty()
// alone; a null pointer never reaches std::string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// These three are written by main before the accept loop starts a thread and only read afterwards,
// which is why they need no lock.
std::string home;
std::string key;
std::string model_from_config;
std::mutex log_mutex;

// Connections run on their own threads, so the lock keeps two requests from mixing within a line.
// The body is logged as a JSON string, its newlines escaped, so one request stays one line. The
// file is opened and closed per call, so the line is written out before handle answers the
// request.
void log_request(const std::string& method, const std::string& path, const std::string& body) {
    std::lock_guard lock(log_mutex);
    std::ofstream out(home + "/fake-gateway-requests.jsonl", std::ios::app);
    json line{{"method", method}, {"path", path}, {"body", body}};
    out << line.dump() << "\n";
}

// A missing or unreadable file gives an empty string, which then fails main's search for the
// required entries.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One run, shared by the thread in play and the connections asking about it. id, session and input
// are set before the run enters the map and never change, so they are read without m; the other
// fields change under m, with cv telling the waiters.
struct Run {
    std::mutex m;
    std::condition_variable cv;
    std::string id, session, input, status = "running", output, error;
    // Only appended to. Each stream keeps its own index into it, so a client that connects late,
    // or a second one, still gets the records from the first on.
    std::vector<std::string> events; // SSE records, whole
    bool stream_done = false;
    bool reset_stream = false;
    std::string approval;
    std::string steer;
    bool stop = false;
    // Stays null until finish, and the status answer leaves it out until then.
    json usage;
};

// Guards both runs and session_reasoning. No code holds it together with a run's own m, so the two
// locks cannot deadlock. Runs are never removed from the map.
std::mutex runs_mutex;
std::map<std::string, std::shared_ptr<Run>> runs;
std::map<std::string, std::string> session_reasoning;
std::atomic<int> run_counter{0};

// The steady clock does not jump when the wall clock is set, so differences between two readings
// on the same machine are true delays.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Appends one record and wakes the streams. An empty event name leaves out the "event:" line, so
// the client has to find the type inside the data. dump() without indent writes no raw newline, so
// one "data:" line holds the whole JSON, and the blank line ends the record.
void push(Run& run, const std::string& event, json data) {
    std::lock_guard lock(run.m);
    std::string record;
    if (!event.empty()) record += "event: " + event + "\n";
    record += "data: " + data.dump() + "\n\n";
    run.events.push_back(std::move(record));
    run.cv.notify_all();
}

// Status, output, error and the end of the stream change under one lock, so a status request never
// sees "completed" with the old output. Must come after the last push of a run: a stream ends once
// it has seen stream_done and sent what was there by then.
void finish(Run& run, const std::string& status, std::string output, std::string error = "") {
    std::lock_guard lock(run.m);
    run.status = status;
    run.output = std::move(output);
    run.error = std::move(error);
    run.stream_done = true;
    run.usage = json{{"total_tokens", ""}, {"input_tokens", 10}, {"output_tokens", 5}};
    run.cv.notify_all();
}

// Blocks until pred holds or /stop arrives, so a caller that goes on with a result must look at
// run.stop first. pred runs with run.m held: it may read the run's fields but must not lock m
// again.
template <class Pred>
void wait_for(Run& run, Pred pred) {
    std::unique_lock lock(run.m);
    run.cv.wait(lock, [&] { return pred() || run.stop; });
}

// Runs on a detached thread of its own; the shared_ptr taken by value keeps the run, and the
// reference to its input, alive. The first matching word wins when an input holds several.
// "[failed-silent]" does not match "[failed]", as the closing bracket is part of the word.
void play(std::shared_ptr<Run> run) {
    const std::string& in = run->input;
    auto has = [&](const char* word) { return in.find(word) != std::string::npos; };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    if (has("[stream]")) {
        push(*run, "run.reasoning.delta", {{"delta", "先想"}});
        // No event line here: the type stands in the data. The three deltas join to "先想一想。".
        push(*run, "", {{"type", "assistant.reasoning.delta"}, {"delta", "一想"}});
        push(*run, "reasoning.delta", {{"delta", "。"}});
        push(*run, "tool.started", {{"tool_call_id", "call-7"}, {"tool", "bash"}, {"command", "ls"}});
        pause();
        push(*run, "tool.completed", {{"tool_call_id", "call-7"}, {"tool", "bash"}, {"result", "a.txt"}});
        push(*run, "message.delta", {{"delta", "Hel"}});
        // The same kind of delta in a JSON-RPC envelope, its text at params.properties.delta. With
        // the "Hel" before it the answer reads "Hello".
        push(*run, "",
             {{"jsonrpc", "2.0"},
              {"method", "event"},
              {"params", {{"type", "message.delta"}, {"properties", {{"delta", "lo"}}}}}});
        pause();
        {
            // Stored before run.completed is pushed, so a client that fetches the session's
            // messages on that event finds it. It is longer than the streamed reasoning, so the
            // two sources can be told apart.
            std::lock_guard lock(runs_mutex);
            session_reasoning[run->session] = "先想一想。然后回答。";
        }
        push(*run, "run.completed", {{"output", "Hello"}});
        // The status says so a moment after the stream, as a busy gateway's can.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Differs from the streamed "Hello" and carries the model read from config.yaml, so the
        // status output shows which configuration the gateway started with.
        finish(*run, "completed", "Hello from " + model_from_config);
    } else if (has("[approval]")) {
        push(*run, "approval.requested",
             {{"approval_id", "ap-1"}, {"description", "运行命令"}, {"command", "rm -rf build"}});
        wait_for(*run, [&] { return !run->approval.empty(); });
        // The wait also ends on /stop, when no choice has been made.
        if (run->stop) return finish(*run, "cancelled", "");
        const std::string choice = run->approval;
        push(*run, "message.delta", {{"delta", "choice=" + choice}});
        push(*run, "run.completed", json::object());
        finish(*run, "completed", "choice=" + choice);
    } else if (has("[failed-silent]")) {
        finish(*run, "failed", "");
    } else if (has("[failed]")) {
        push(*run, "message.delta", {{"delta", "partial"}});
        finish(*run, "failed", "", "quota");
    } else if (has("[unauthorized]")) {
        finish(*run, "failed", "", "Error code: 401 - {'error': {'code': 'invalid_api_key'}}");
    } else if (has("[cancelled]")) {
        finish(*run, "cancelled", "");
    } else if (has("[stall]")) {
        // The predicate never holds, so only /stop ends this wait.
        wait_for(*run, [] { return false; });
        finish(*run, "cancelled", "");
    } else if (has("[broken]")) {
        {
            // A waiting stream needs no wake-up for this: its wait runs out after at most 200 ms
            // and tests the flag again, within the 300 ms before finish. The flag stays set, so a
            // stream opened later is reset too.
            std::lock_guard lock(run->m);
            run->reset_stream = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finish(*run, "completed", "from status");
    } else if (has("[steer]")) {
        wait_for(*run, [&] { return !run->steer.empty(); });
        if (run->stop) return finish(*run, "cancelled", "");
        finish(*run, "completed", "steered: " + run->steer);
    } else if (has("[wait-stop]")) {
        push(*run, "message.delta", {{"delta", "working"}});
        wait_for(*run, [] { return false; });
        finish(*run, "cancelled", "");
    } else if (auto at = in.find("[bench:"); at != std::string::npos) {
        // 7 is the length of "[bench:", and atoi stops at the bracket: "[bench:500]" gives 500.
        // Without digits n is 0 and the run completes with no delta.
        const int n = std::atoi(in.c_str() + at + 7);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            // Steps from the planned time, not from now, so a late delta does not shift the ones
            // after it: 500 deltas take about 250 ms, and after a delay the loop catches up.
            next += std::chrono::microseconds(500);
            std::this_thread::sleep_until(next);
            push(*run, "message.delta", {{"delta", std::to_string(now_ns()) + ";"}});
        }
        push(*run, "run.completed", json::object());
        finish(*run, "completed", "bench done");
    } else {
        push(*run, "message.delta", {{"delta", "Hermes says hi"}});
        push(*run, "run.completed", json::object());
        finish(*run, "completed", "Hermes says hi");
    }
}

// send may take only part of the data, hence the loop. False means the client is gone or the
// socket failed; MSG_NOSIGNAL makes that a return value instead of a signal.
bool send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Content-Length counts the bytes of the dumped text, not its characters, which matters for the
// Chinese strings. Each connection carries one answer and is then closed.
void reply(int fd, int status, const json& body) {
    const std::string text = body.dump();
    std::string head = "HTTP/1.1 " + std::to_string(status) +
                       " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\nConnection: close\r\n\r\n";
    send_all(fd, head + text);
}

// Returns a shared owner, so the run can be used after runs_mutex is released; null for an unknown
// id.
std::shared_ptr<Run> find_run(const std::string& id) {
    std::lock_guard lock(runs_mutex);
    auto it = runs.find(id);
    return it == runs.end() ? nullptr : it->second;
}

// Undoes percent escapes in an id taken from the path: "a%2Fb" becomes "a/b". A "%" without two
// characters after it is copied as it stands, and so is "+".
std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Sends a run's records from the first one until the run is finished. No Content-Length is given,
// so the client learns the end from the closing of the connection.
void stream(int fd, const std::shared_ptr<Run>& run) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: "
                 "close\r\n\r\n");
    std::size_t sent = 0;
    for (;;) {
        std::vector<std::string> batch;
        bool done = false;
        {
            std::unique_lock lock(run->m);
            run->cv.wait_for(lock, std::chrono::milliseconds(200),
                             [&] { return run->events.size() > sent || run->stream_done || run->reset_stream; });
            // Tested before the records are copied, so a reset stream sends none that are waiting.
            if (run->reset_stream) {
                // Linger on with a time of zero makes the later close abort the connection instead
                // of ending it in order.
                linger so{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &so, sizeof so);
                return;
            }
            // Copied under the lock and sent after it is released, so a slow client does not hold
            // up push. done is read under the same lock: records pushed before finish are in this
            // batch and go out before the return.
            batch.assign(run->events.begin() + static_cast<long>(sent), run->events.end());
            sent = run->events.size();
            done = run->stream_done;
        }
        std::string out;
        for (auto& b : batch) out += b;
        if (!out.empty() && !send_all(fd, out)) return;
        if (done) return;
        // A closed client shows here as a failed write of a keep-alive comment.
        if (batch.empty() && !send_all(fd, ": ping\n\n")) return;
    }
}

// Reads one request from the connection, answers it and returns; the thread started in main closes
// fd on every way out.
void handle(int fd) {
    std::string data;
    char buf[8192];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream head(data.substr(0, head_end));
    std::string method, target, version, line;
    head >> method >> target >> version;
    // Drops what is left of the request line, so the loop below starts at the first header.
    std::getline(head, line);
    std::map<std::string, std::string> headers;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive in HTTP; the lookups below use lower case.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        headers[name] = value;
    }
    std::size_t length = headers.count("content-length") ? std::stoul(headers["content-length"]) : 0;
    // The reads for the head may already have taken part of the body, so that part is kept and
    // only the rest is received.
    std::string body = data.substr(head_end + 4);
    while (body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        body.append(buf, static_cast<std::size_t>(n));
    }
    const std::string path = target.substr(0, target.find('?'));
    // Logged before the key is checked, so refused requests show up in the file as well.
    log_request(method, path, body);
    if (path == "/health") return reply(fd, 200, {{"status", "ok"}, {"platform", "fake-hermes"}});
    // A missing header reads as an empty string, which never equals "Bearer " plus the key.
    if (headers["authorization"] != "Bearer " + key) return reply(fd, 401, {{"message", "invalid gateway key"}});
    if (path == "/v1/capabilities") {
        json features{{"run_submission", true}, {"run_stop", env("FAKE_HERMES_NO_RUN_STOP").empty()}};
        // "list": features that are no object; a number: that status.
        const std::string odd = env("FAKE_HERMES_ODD_CAPABILITIES");
        if (odd == "list") return reply(fd, 200, {{"features", json::array({"run_submission", "run_stop"})}});
        if (!odd.empty()) return reply(fd, std::stoi(odd), {{"features", features}});
        return reply(fd, 200, {{"features", features}});
    }
    // With exceptions off, a body that is no JSON gives a value that is no object, and the fields
    // read below fall back to empty strings.
    const json payload = json::parse(body.empty() ? "null" : body, nullptr, false);
    if (method == "POST" && path == "/v1/runs") {
        auto run = std::make_shared<Run>();
        run->id = "run-" + std::to_string(++run_counter);
        run->input = payload.is_object() ? payload.value("input", "") : "";
        run->session = payload.is_object() ? payload.value("session_id", "") : "";
        {
            // In the map before its thread starts and before the answer leaves, so the client can
            // ask for the run as soon as it knows the id.
            std::lock_guard lock(runs_mutex);
            runs[run->id] = run;
        }
        std::thread(play, run).detach();
        return reply(fd, 202, {{"run_id", run->id}, {"status", "queued"}});
    }
    if (path.starts_with("/api/sessions/") && path.ends_with("/messages")) {
        // 14 is the length of "/api/sessions/" and 9 that of "/messages":
        // "/api/sessions/s1/messages" has 25 characters, which leaves 2 for "s1".
        const std::string session = decode(path.substr(14, path.size() - 14 - 9));
        std::string reasoning;
        {
            std::lock_guard lock(runs_mutex);
            if (auto it = session_reasoning.find(session); it != session_reasoning.end()) reasoning = it->second;
        }
        json messages = json::array();
        messages.push_back({{"role", "user"}, {"content", "hi"}});
        messages.push_back({{"role", "assistant"}, {"content", "x"}, {"reasoning_content", reasoning}});
        return reply(fd, 200, {{"data", messages}});
    }
    if (!path.starts_with("/v1/runs/")) return reply(fd, 404, {{"message", "no route"}});
    // 9 is the length of "/v1/runs/". "run-1/approval" then splits into the id "run-1" and the
    // action "approval"; without a slash the action stays empty and the request asks for the
    // status.
    std::string rest = path.substr(9);
    std::string action;
    if (const auto slash = rest.find('/'); slash != std::string::npos) {
        action = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    const auto run = find_run(decode(rest));
    if (!run) return reply(fd, 404, {{"message", "unknown run"}});
    if (action.empty()) {
        std::lock_guard lock(run->m);
        json status{{"run_id", run->id}, {"status", run->status}, {"output", run->output}};
        // The key is absent when there is no error text, which is how [failed-silent] looks to a
        // client.
        if (!run->error.empty()) status["error"] = run->error;
        if (!run->usage.is_null()) status["usage"] = run->usage;
        return reply(fd, 200, status);
    }
    // Must stay ahead of the lock below: stream locks run->m itself, and holding it here would
    // deadlock and block the run.
    if (action == "events") return stream(fd, run);
    std::lock_guard lock(run->m);
    if (action == "approval") {
        run->approval = payload.is_object() ? payload.value("choice", "") : "";
        run->cv.notify_all();
        return reply(fd, 200, {{"ok", true}});
    }
    if (action == "steer") {
        run->steer = payload.is_object() ? payload.value("input", "") : "";
        run->cv.notify_all();
        return reply(fd, 202, {{"ok", true}});
    }
    if (action == "stop") {
        // Only ends a wait in play; a run that is not waiting plays on to its end. The lock is
        // held through the reply, so the answer is sent before the waiting run can turn to
        // "cancelled".
        run->stop = true;
        run->cv.notify_all();
        return reply(fd, 200, {{"ok", true}});
    }
    reply(fd, 404, {{"message", "no action"}});
}

} // namespace

int main(int argc, char** argv) {
    // Each refusal to start has its own exit code, 2 to 5, so the cause can be told without
    // reading stderr.
    if (argc < 4 || std::string(argv[1]) != "gateway" || std::string(argv[2]) != "run" ||
        std::string(argv[3]) != "--replace") {
        std::fprintf(stderr, "usage: %s gateway run --replace\n", argv[0]);
        return 2;
    }
    home = env("HERMES_HOME");
    key = env("API_SERVER_KEY");
    if (!env("FAKE_HERMES_FAIL_START").empty()) {
        std::fprintf(stderr, "fake hermes: start refused for the test\n");
        return 3;
    }
    const std::string config = read_file(home + "/config.yaml");
    const std::string dotenv = read_file(home + "/.env");
    if (config.find("  pavo:\n    name: pavo\n") == std::string::npos ||
        dotenv.find("PAVO_HERMES_UPSTREAM_API_KEY=\"") == std::string::npos || key.size() != 43) {
        std::fprintf(stderr, "fake hermes: config.yaml, .env or API_SERVER_KEY missing\n");
        return 4;
    }
    if (const auto at = config.find("\n  default: "); at != std::string::npos) {
        // The match begins with a newline itself, so the search for the line's end starts one
        // character later. 12 is the length of the matched text; what follows is read as a JSON
        // string, so its quotes are removed.
        const auto end = config.find('\n', at + 1);
        model_from_config = json::parse(config.substr(at + 12, end - at - 12), nullptr, false).get<std::string>();
    }
    signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(env("API_SERVER_PORT").c_str())));
    ::inet_pton(AF_INET, env("API_SERVER_HOST").empty() ? "127.0.0.1" : env("API_SERVER_HOST").c_str(), &addr.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
        std::perror("fake hermes: bind");
        return 5;
    }
    std::printf("fake hermes gateway on %s for model %s\n", env("API_SERVER_PORT").c_str(), model_from_config.c_str());
    // The accept loop never returns, and stdout to a pipe is buffered, so without the flush a
    // reader would not see the line. By now the port is listening.
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // One thread per connection: a stream stays open as long as its run, and /stop, /steer or
        // /approval must get through meanwhile. The thread owns fd.
        std::thread([fd] {
            handle(fd);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }).detach();
    }
}
