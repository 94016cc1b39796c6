// Whole-process proxy figures in one run, against nginx on loopback:
//   - nginx answering a fixed 4 KB body is the upstream ("direct" is a request to it);
//   - nginx relaying to it (proxy_pass with upstream keep-alive) is the practical limit of a relay;
//   - `brindle proxy serve` in a temporary BRINDLE_CONFIG_DIR/HOME relays to it, passed through and
//     converted Anthropic -> Chat Completions -> Anthropic;
//   - the same upstream behind nginx terminating TLS (a certificate of a CA made for the run, which
//     brindle trusts through SSL_CERT_FILE), relayed by nginx and passed through by brindle.
// wrk (2 threads) measures throughput at 16 connections and latency at 1 connection (each the median of a few
// interleaved rounds, PROXY_BENCH_ROUNDS, default 5); a small streaming upstream
// of our own times how long an SSE event takes to come out of the proxy; beside each proxy figure stands the
// proxy's CPU time per request (from /proc: less swayed by other work on the machine than req/s), by thread: its
// lanes, its request-log writer and the rest; the start-up figure is `proxy serve` start to the port answering
// /health. Prints the figures and the ratios to the targets.
//
// On a machine of 9 cores or more each side runs on cores of its own, so that the relay and the proxy are each
// held back by nothing but their own CPU: wrk on two cores, the upstream nginx (four workers) on four, the relay's
// two workers on two, and the same two cores for the proxy's two lanes, its other threads (the request-log writer
// first) on one more. Each run says how busy the measured side kept its two cores; a ratio to a relay that did not
// keep its cores busy (it waited on wrk or on the upstream) measures the set-up, not the relay, and is not given.
// The headline ratios are not those: in every round the relay, the passthrough and the conversion also run at 16
// connections with nothing pinned, as a user starts them (the bar's set-up), and those ratios come first, the
// pinned ones beside them; each relay run says how its client connections fell on its two workers.
//
// Usage: run_proxy_bench <path to brindle> [seconds per wrk run]
// With PROXY_BENCH_HOLD set, it prints the ports and the proxy's pid once everything answers and
// waits for a line on standard input before measuring (to attach a profiler or run wrk by hand);
// PROXY_BENCH_HOLD=tls or =chat holds with the TLS or the converting provider current.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "json/reader.h"
#include "payloads.h"
#include "process.h"
#include "device_settings/settings.h"
#include <spdlog/spdlog.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using proxybench::connect_to;
using proxybench::free_port;
using proxybench::kAnthropicAnswer;
using proxybench::kChatAnswer;
using proxybench::kRequest;
using proxybench::load_average;
using proxybench::spawn;
using proxybench::stop_child;

// Sends a request and reads until `until` appears in the answer; false on failure.
bool exchange(int port, const std::string& request, std::string_view until) {
    int fd = connect_to(port);
    if (fd < 0) return false;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    while (got.find(until) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got.find(until) != std::string::npos;
}

bool wait_health(int port, std::string_view path, double seconds) {
    std::string req = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (exchange(port, req, " 200 ")) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// CPU time (us) of a process's threads, by what they do.
struct ThreadCpu {
    double lanes = 0, writer = 0, rest = 0;
    double writer_system = 0; // of `writer`, the time in the kernel
    double all() const { return lanes + writer + rest; }
};

struct WrkResult {
    double rps = 0, p50_us = 0, p99_us = 0;
    double cpu_us = 0;   // CPU time (user + system, all threads) per request: the proxy's, or nginx's processes'
    ThreadCpu proxy_cpu; // the proxy's CPU per request by thread (a proxy run only)
    double busy = -1;    // how much of its own cores the measured side used (the lanes, or nginx's workers); -1 unknown
    bool nginx_cpu = false;
    int tls_new = -1;        // TLS connections the TLS upstream accepted during the run (-1: not counted)
    int tls_resumed = 0;     // of them, handshakes that resumed a session
    std::vector<int> spread; // the relay's client connections by worker, a second into the run (a relay run only)
    bool ok = false;
};

// New connections the TLS upstream logged so far (nginx writes one line per connection's
// first request: "r" when its handshake resumed a session, "." otherwise), and the resumed ones.
std::pair<int, int> tls_connections(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    int all = 0, resumed = 0;
    while (std::getline(in, line)) {
        ++all;
        if (line == "r") ++resumed;
    }
    return {all, resumed};
}

double to_us(const std::string& v) {
    double x = std::atof(v.c_str());
    if (v.ends_with("us")) return x;
    if (v.ends_with("ms")) return x * 1e3;
    if (v.ends_with("s")) return x * 1e6;
    return x;
}

// CPU time (user + system) a process has used, in microseconds; 0 when unreadable.
double cpu_time_us(pid_t pid) {
    std::string text = proxybench::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double user = 0, sys = 0;
    for (int i = 3; fields >> f && i <= 15; ++i) {
        if (i == 14) user = std::atof(f.c_str());
        if (i == 15) sys = std::atof(f.c_str());
    }
    return (user + sys) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Which cores each side of a run may use (taskset's lists); none when the machine is too small to give each its own.
struct CoreLayout {
    bool pinned = false;
    std::string wrk, upstream, relay, lanes, rest;
};

CoreLayout core_layout() {
    CoreLayout l;
    if (std::thread::hardware_concurrency() < 9 || std::getenv("PROXY_BENCH_NO_PINNING")) return l;
    if (std::system("command -v taskset >/dev/null 2>&1") != 0) return l;
    return {true, "0,1", "2-5", "6,7", "6,7", "8"};
}

// `argv` started on `cores` (taskset execs the program: the pid stays the program's).
std::vector<std::string> on_cores(const CoreLayout& layout, const std::string& cores, std::vector<std::string> argv) {
    if (!layout.pinned) return argv;
    argv.insert(argv.begin(), {"taskset", "-c", cores});
    return argv;
}

cpu_set_t cpu_set_of(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const auto dash = part.find('-');
        const int lo = std::atoi(part.c_str()),
                  hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
        for (int c = lo; c <= hi; ++c) CPU_SET(c, &set);
    }
    return set;
}

bool is_lane(const std::string& comm) {
    return comm == "brindle-proxy";
}

// The proxy's lanes on their two cores, every other thread of it on the rest's core. Threads it starts later
// take the affinity of the thread that starts them.
void pin_proxy_threads(const CoreLayout& layout, pid_t pid) {
    if (!layout.pinned || pid <= 0) return;
    const cpu_set_t lanes = cpu_set_of(layout.lanes), rest = cpu_set_of(layout.rest);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = proxybench::read_proc_file(task.path() / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        const pid_t tid = std::atoi(task.path().filename().c_str());
        ::sched_setaffinity(tid, sizeof(cpu_set_t), is_lane(comm) ? &lanes : &rest);
    }
}

cpu_set_t every_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned c = 0; c < std::thread::hardware_concurrency(); ++c) CPU_SET(c, &set);
    return set;
}

// Every thread of `pid` on `cores`.
void set_cores(pid_t pid, const cpu_set_t& cores) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof(cpu_set_t), &cores);
}

// The processes whose parent is `master` (nginx's workers).
std::vector<pid_t> children_of(pid_t master) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::string text = proxybench::read_proc_file(entry.path() / "stat");
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state, ppid;
        fields >> state >> ppid;
        if (std::atoi(ppid.c_str()) == master) out.push_back(std::atoi(name.c_str()));
    }
    return out;
}

// CPU time of nginx: its master and every worker.
double nginx_cpu_us(pid_t master) {
    double sum = cpu_time_us(master);
    for (pid_t worker : children_of(master)) sum += cpu_time_us(worker);
    return sum;
}

// Puts nginx (its master and workers) on `cores`, or on every core when `cores` is empty.
void place_nginx(pid_t master, const std::string& cores) {
    const cpu_set_t set = cores.empty() ? every_core() : cpu_set_of(cores);
    set_cores(master, set);
    for (pid_t worker : children_of(master)) set_cores(worker, set);
}

// How many established client connections each process listening on `port` holds (nginx's workers).
std::vector<int> connections_by_process(int port) {
    std::string out =
        proxybench::run_capture({"ss", "-tnpH", "state", "established", "( sport = :" + std::to_string(port) + " )"});
    std::map<int, int> by_pid;
    for (std::size_t at = 0; (at = out.find("pid=", at)) != std::string::npos; at += 4)
        ++by_pid[std::atoi(out.c_str() + at + 4)];
    std::vector<int> counts;
    for (const auto& [pid, n] : by_pid) counts.push_back(n);
    std::sort(counts.rbegin(), counts.rend());
    return counts;
}

ThreadCpu thread_cpu_us(pid_t pid) {
    ThreadCpu t;
    for (const auto& thread : proxybench::thread_times(pid)) {
        const double used = (thread.user + thread.system) * 1e6;
        (is_lane(thread.name) ? t.lanes : thread.name == "brindle-writer" ? t.writer : t.rest) += used;
        if (thread.name == "brindle-writer") t.writer_system += thread.system * 1e6;
    }
    return t;
}

// A proxy under wrk's load is never idle for long: one whose CPU time stands still for a
// second while wrk runs is stalled, and what its threads wait in (gdb's backtraces, when
// gdb is installed), the state of its sockets and the kernel's TCP counters are printed
// on standard error while the stall lasts, with the time.
class StallWatch {
public:
    StallWatch(pid_t pid, int port, int connections) {
        if (pid <= 0) return;
        thread_ = std::thread([this, pid, port, connections] {
            double last = cpu_time_us(pid);
            auto still_since = Clock::now();
            std::unique_lock lock(mutex_);
            while (!stop_) {
                wake_.wait_for(lock, std::chrono::milliseconds(100));
                if (stop_) break;
                double now = cpu_time_us(pid);
                if (now != last) {
                    last = now;
                    still_since = Clock::now();
                    continue;
                }
                if (reported_ || Clock::now() - still_since < std::chrono::seconds(1)) continue;
                reported_ = true;
                lock.unlock();
                report(pid, port, connections);
                lock.lock();
            }
        });
    }
    ~StallWatch() { stop(); }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    static void report(pid_t pid, int port, int connections) {
        std::time_t t = std::time(nullptr);
        char when[32];
        std::strftime(when, sizeof when, "%H:%M:%S", std::gmtime(&t));
        std::fprintf(stderr, "stall: proxy %d on port %d (%d connections) used no CPU for 1 s, at %s UTC\n",
                     static_cast<int>(pid), port, connections, when);
        std::fflush(stderr);
        const std::string p = std::to_string(pid), q = std::to_string(port);
        const std::string cmd = "{ ss -tinp state all '( sport = :" + q + " or dport = :" + q +
                                " )'; nstat -az 2>/dev/null | grep -E "
                                "'ListenOverflows|ListenDrops|RetransSegs|TCPTimeouts|TCPSynRetrans'; "
                                "command -v gdb >/dev/null && gdb -p " +
                                p + " -batch -ex 'thread apply all bt 12' 2>/dev/null | grep -E '^(Thread|#)'; } >&2";
        (void)std::system(cmd.c_str());
    }
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false, reported_ = false;
};

// `measured`: the proxy's pid, whose CPU per request is taken; `nginx`: nginx's master,
// whose processes' CPU per request is taken instead (the run goes to nginx alone).
WrkResult run_wrk(const CoreLayout& layout, const fs::path& dir, int port, int connections, int seconds,
                  pid_t measured = 0, pid_t nginx = 0, const char* scheme = "http", int nginx_cores = 2,
                  bool count_spread = false) {
    auto cpu_now = [&] { return measured ? cpu_time_us(measured) : nginx ? nginx_cpu_us(nginx) : 0.0; };
    pin_proxy_threads(layout, measured);
    double cpu_before = cpu_now();
    const ThreadCpu threads_before = measured ? thread_cpu_us(measured) : ThreadCpu{};
    // Two load threads, as the figures the targets were set against were taken.
    int threads = std::min(connections, 2);
    StallWatch watch(measured, port, connections);
    std::vector<int> spread;
    std::thread spread_sample;
    if (count_spread)
        spread_sample = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            spread = connections_by_process(port);
        });
    const auto started = Clock::now();
    std::string out = proxybench::run_capture(
        on_cores(layout, layout.wrk,
                 {"wrk", "--latency", "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                  "-d" + std::to_string(seconds) + "s", "-s", (dir / "post.lua").string(),
                  std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/v1/messages"}));
    const double elapsed_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    watch.stop();
    if (spread_sample.joinable()) spread_sample.join();
    WrkResult r;
    r.spread = std::move(spread);
    std::istringstream in(out);
    std::string line;
    bool errors = false;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string a, b;
        w >> a >> b;
        if (a == "Requests/sec:") r.rps = std::atof(b.c_str());
        else if (a == "50%") r.p50_us = to_us(b);
        else if (a == "99%") r.p99_us = to_us(b);
        else if (a == "Non-2xx" || a == "Socket") errors = true;
    }
    r.ok = r.rps > 0 && !errors;
    const double used = cpu_now() - cpu_before;
    if ((measured || nginx) && r.rps > 0) r.cpu_us = used / (r.rps * seconds);
    if (measured && r.rps > 0) {
        const ThreadCpu after = thread_cpu_us(measured);
        const double n = r.rps * seconds;
        r.proxy_cpu = {(after.lanes - threads_before.lanes) / n, (after.writer - threads_before.writer) / n,
                       (after.rest - threads_before.rest) / n,
                       (after.writer_system - threads_before.writer_system) / n};
        r.busy = (after.lanes - threads_before.lanes) / (2 * elapsed_us);
    } else if (nginx) {
        r.busy = used / (nginx_cores * elapsed_us);
    }
    if (!r.ok) std::fprintf(stderr, "wrk on port %d:\n%s\n", port, out.c_str());
    return r;
}

// An upstream that answers one streamed request with SSE events 20 ms apart and records when
// each was handed to the kernel; the client side records when each comes out.
class SseUpstream {
public:
    SseUpstream() { fd_ = proxybench::listen_loopback(16, port_); }
    ~SseUpstream() { ::close(fd_); }
    int port() const { return port_; }

    // Serves one connection: reads the request, then sends `events` events; returns their send times.
    std::vector<Clock::time_point> serve_one(int events) {
        std::vector<Clock::time_point> sent;
        // A proxy that answers without coming here (an error of its own) ends the wait.
        pollfd listening{fd_, POLLIN, 0};
        if (::poll(&listening, 1, 10'000) != 1) return sent;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return sent;
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string got;
        char buf[8192];
        for (;;) {
            auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto p = got.find("ontent-Length: ");
                std::size_t length =
                    p != std::string::npos && p < end ? std::strtoul(got.c_str() + p + 15, nullptr, 10) : 0;
                if (got.size() >= end + 4 + length) break;
            }
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c);
                return sent;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        for (int i = 0; i < events; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::string ev = "event: ping\ndata: {\"type\":\"ping\",\"n\":" + std::to_string(i) + "}\n\n";
            sent.push_back(Clock::now());
            ::send(c, ev.data(), ev.size(), MSG_NOSIGNAL);
        }
        ::close(c);
        return sent;
    }

private:
    int fd_ = -1, port_ = 0;
};

// Median and worst delay (us) between an event leaving the upstream and reaching the client.
std::pair<double, double> measure_sse(SseUpstream& up, int port, int events) {
    std::vector<Clock::time_point> sent;
    std::thread server([&] { sent = up.serve_one(events); });
    std::string body = R"({"model":"m","max_tokens":10,"stream":true,"messages":[{"role":"user","content":"hi"}]})";
    std::string req = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::vector<Clock::time_point> received;
    int fd = connect_to(port);
    if (fd >= 0) {
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[8192];
        std::size_t seen = 0;
        while (static_cast<int>(received.size()) < events) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            auto now = Clock::now();
            got.append(buf, static_cast<std::size_t>(n));
            std::size_t p;
            while ((p = got.find("\"n\":", seen)) != std::string::npos && got.find('}', p) != std::string::npos) {
                received.push_back(now);
                seen = p + 4;
            }
        }
        ::close(fd);
    }
    server.join();
    std::vector<double> d;
    for (std::size_t i = 0; i < std::min(sent.size(), received.size()); ++i)
        d.push_back(std::chrono::duration<double, std::micro>(received[i] - sent[i]).count());
    if (d.empty()) return {-1, -1};
    std::sort(d.begin(), d.end());
    return {d[d.size() / 2], d.back()};
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// nginx takes at most 4 KB per configuration word: a long body is set in pieces and joined by `return`.
std::string nginx_return(const std::string& prefix, const std::string& body) {
    std::string sets, joined;
    for (std::size_t i = 0, n = 0; i < body.size(); i += 2000, ++n) {
        std::string var = "$" + prefix + std::to_string(n);
        sets += "set " + var + " '" + body.substr(i, 2000) + "'; ";
        joined += var;
    }
    return sets + "return 200 \"" + joined + "\";";
}

// A CA for this run and a certificate it signed for 127.0.0.1 / localhost (openssl command line).
bool make_test_ca(const fs::path& dir) {
    const std::string d = dir.string();
    const std::string cmd =
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj /CN=bench-ca >/dev/null 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout tls.key -out tls.csr"
        " -subj /CN=localhost >/dev/null 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext"
        " && openssl x509 -req -in tls.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext"
        " -out tls.pem >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// What both nginx instances share: the process's files in its own prefix folder, no access log, keep-alive.
std::string nginx_head(const fs::path& prefix, int workers) {
    const std::string t = prefix.string();
    return "worker_processes " + std::to_string(workers) + ";\n" + "pid " + t + "/nginx.pid;\n" + "error_log " + t +
           "/error.log warn;\n" + "events { worker_connections 1024; }\n" + "http {\n" + "  access_log off;\n" +
           "  client_body_temp_path " + t + "/body; proxy_temp_path " + t + "/proxy;\n" + "  fastcgi_temp_path " + t +
           "/fcgi; uwsgi_temp_path " + t + "/uwsgi; scgi_temp_path " + t + "/scgi;\n" +
           "  keepalive_requests 1000000; client_body_buffer_size 64k;\n";
}

// The upstream: four workers answering the fixed bodies, plain and over TLS, so that it is never what holds a
// relay or the proxy back.
std::string upstream_conf(const fs::path& dir, int upstream_port, int tls_port) {
    const std::string t = (dir / "ngx-up").string(), d = dir.string();
    return nginx_head(dir / "ngx-up", 4) +
           "  log_format tls_new '$ssl_session_reused';\n"
           "  map $connection_requests $tls_first { 1 1; default 0; }\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(upstream_port) +
           ";\n"
           "    default_type application/json;\n"
           "    location ~ /chat/completions$ { " +
           nginx_return("c", kChatAnswer) +
           " }\n"
           "    location / { " +
           nginx_return("a", kAnthropicAnswer) +
           " }\n"
           "  }\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(tls_port) +
           " ssl;\n"
           "    ssl_certificate " +
           d + "/tls.pem; ssl_certificate_key " + d +
           "/tls.key;\n"
           "    ssl_session_cache shared:tls:1m; keepalive_timeout 300s;\n"
           // One line per new connection: the handshakes a run caused, counted by the bench.
           "    access_log " +
           t +
           "/tls_new.log tls_new if=$tls_first;\n"
           // Whether the connection's handshake resumed a session ("r") or made a new one ("."),
           // for checking by hand that brindle resumes sessions on new connections.
           "    add_header X-TLS-Session-Reused $ssl_session_reused;\n"
           "    default_type application/json;\n"
           "    location / { " +
           nginx_return("t", kAnthropicAnswer) +
           " }\n"
           "  }\n"
           "}\n";
}

// The relay: two workers, like the proxy's two lanes, passing requests to the upstream over kept-alive
// connections, plain and to the TLS upstream (verified, sessions reused).
std::string relay_conf(const fs::path& dir, int upstream_port, int relay_port, int tls_port, int tls_relay_port) {
    const std::string d = dir.string();
    return nginx_head(dir / "ngx", 2) + "  upstream fixed { server 127.0.0.1:" + std::to_string(upstream_port) +
           "; keepalive 64; }\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(relay_port) +
           ";\n"
           "    location / { proxy_pass http://fixed; proxy_http_version 1.1; proxy_set_header Connection \"\"; }\n"
           "  }\n"
           "  upstream fixed_tls { server 127.0.0.1:" +
           std::to_string(tls_port) +
           "; keepalive 64; }\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(tls_relay_port) +
           ";\n"
           "    location / { proxy_pass https://fixed_tls; proxy_http_version 1.1; proxy_set_header Connection \"\";\n"
           "      proxy_ssl_verify on; proxy_ssl_trusted_certificate " +
           d +
           "/ca.pem; proxy_ssl_name localhost;\n"
           "      proxy_ssl_session_reuse on; }\n"
           "  }\n"
           "}\n";
}

void line(const char* what, const WrkResult& r) {
    std::printf("  %-44s %10.0f req/s   p50 %8.1f us   p99 %8.1f us", what, r.rps, r.p50_us, r.p99_us);
    if (r.cpu_us > 0) std::printf("   %s CPU %5.1f us/req", r.nginx_cpu ? "nginx" : "proxy", r.cpu_us);
    if (r.cpu_us > 0 && !r.nginx_cpu)
        std::printf(" (lanes %.1f, writer %.1f = %.1f user + %.1f system, rest %.1f)", r.proxy_cpu.lanes,
                    r.proxy_cpu.writer, r.proxy_cpu.writer - r.proxy_cpu.writer_system, r.proxy_cpu.writer_system,
                    r.proxy_cpu.rest);
    if (r.busy >= 0) std::printf("   cores busy %3.0f%%", r.busy * 100);
    if (r.tls_new >= 0) std::printf("   TLS handshakes %d (%d resumed)", r.tls_new, r.tls_resumed);
    if (!r.spread.empty()) {
        std::printf("   connections by worker ");
        for (std::size_t i = 0; i < r.spread.size(); ++i) std::printf("%s%d", i ? "+" : "", r.spread[i]);
    }
    std::printf("%s\n", r.ok ? "" : "   (FAILED)");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <brindle> [seconds]\n", argv[0]);
        return 2;
    }
    // Ctrl-C (or a time-out's TERM) stops nginx and the proxy with the run.
    proxybench::stop_children_on_signals();
    spdlog::set_level(spdlog::level::err);
    std::string brindle = fs::absolute(argv[1]).string();
    int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    const CoreLayout layout = core_layout();
    if (std::system("command -v nginx >/dev/null 2>&1 && command -v wrk >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "run_proxy_bench: nginx and wrk are needed (scripts/install-deps)\n");
        return 1;
    }
    char tmpl[] = "/tmp/proxy-bench-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    proxybench::remove_on_signals(dir);
    fs::create_directories(dir / "ngx");
    fs::create_directories(dir / "home");
    ::setenv("BRINDLE_CONFIG_DIR", (dir / "home").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("NO_PROXY", "*", 1);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");

    std::string lua = "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = \"application/json\"\nwrk.body = [[" +
                      kRequest + "]]\n";
    write_file(dir / "post.lua", lua);

    if (!make_test_ca(dir)) {
        std::fprintf(stderr, "run_proxy_bench: openssl could not make the test CA\n");
        return 1;
    }
    // The proxy (spawned below) trusts the run's CA for the TLS upstream.
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    int upstream_port = free_port(), relay_port = free_port(), proxy_port = free_port();
    int tls_port = free_port(), tls_relay_port = free_port();
    fs::create_directories(dir / "ngx-up");
    write_file(dir / "ngx-up" / "nginx.conf", upstream_conf(dir, upstream_port, tls_port));
    write_file(dir / "ngx" / "nginx.conf", relay_conf(dir, upstream_port, relay_port, tls_port, tls_relay_port));
    auto start_nginx = [&](const fs::path& prefix, const std::string& cores) {
        return spawn(on_cores(layout, cores,
                              {"/usr/sbin/nginx", "-p", prefix.string(), "-e", (prefix / "error.log").string(), "-c",
                               (prefix / "nginx.conf").string(), "-g", "daemon off;"}),
                     prefix / "nginx.out");
    };
    pid_t upstream_nginx = start_nginx(dir / "ngx-up", layout.upstream);
    pid_t nginx = start_nginx(dir / "ngx", layout.relay);

    // Providers: the nginx upstream passed through, and the same upstream spoken to as Chat Completions.
    {
        brindle::device_settings::reset_for_tests();
        auto db = brindle::database::Database::init_at(dir / "home" / "brindle.db");
        if (!db) {
            std::fprintf(stderr, "run_proxy_bench: cannot create the database\n");
            return 1;
        }
        namespace dao = brindle::database::dao;
        std::string base = "http://127.0.0.1:" + std::to_string(upstream_port);
        brindle::core::Provider p;
        p.id = p.name = "bench";
        p.settings_config =
            *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + base + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        (void)dao::providers::save_provider(**db, "claude", p);
        brindle::core::Provider c = p;
        c.id = c.name = "chat";
        c.meta.emplace();
        c.meta->api_format = "openai_chat";
        (void)dao::providers::save_provider(**db, "claude", c);
        brindle::core::Provider s = p;
        s.id = s.name = "sse";
        s.settings_config =
            *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:1","ANTHROPIC_AUTH_TOKEN":"k"}})");
        (void)dao::providers::save_provider(**db, "claude", s);
        brindle::core::Provider t = p;
        t.id = t.name = "tls";
        t.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://127.0.0.1:)" +
                                                  std::to_string(tls_port) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        (void)dao::providers::save_provider(**db, "claude", t);
        (void)dao::providers::set_current_provider(**db, "claude", "bench");
        (void)brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("bench"));
    }
    // The running proxy's periodic usage work holds the database for seconds on a long log, so a
    // change made between runs waits for it (up to a minute) instead of going on without a database.
    auto open_db = [&] {
        for (int tries = 0;; ++tries) {
            auto db = brindle::database::Database::init_at(dir / "home" / "brindle.db");
            if (db) return std::move(*db);
            if (tries == 600) {
                std::fprintf(stderr, "the bench's database cannot be opened: %s\n", db.error().to_string().c_str());
                std::exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    // The request log is on by default; the running proxy follows a change with its next request.
    auto set_logging = [&](bool on) {
        auto db = open_db();
        namespace dao = brindle::database::dao;
        if (auto g = dao::proxy::get_global_proxy_config(*db)) {
            g->enable_logging = on;
            (void)dao::proxy::update_global_proxy_config(*db, *g);
        }
    };
    auto switch_to = [&](const std::string& id, std::optional<std::string> base = std::nullopt) {
        auto db = open_db();
        namespace dao = brindle::database::dao;
        if (base) {
            brindle::core::Provider p;
            p.id = p.name = id;
            p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + *base +
                                                      R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
            (void)dao::providers::save_provider(*db, "claude", p);
        }
        (void)dao::providers::set_current_provider(*db, "claude", id);
        (void)brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, id);
    };

    bool up =
        wait_health(upstream_port, "/", 5) && wait_health(relay_port, "/", 5) && wait_health(tls_relay_port, "/", 5);
    if (!up) {
        std::fprintf(stderr, "run_proxy_bench: nginx did not start (see %s and %s)\n",
                     (dir / "ngx-up" / "error.log").c_str(), (dir / "ngx" / "error.log").c_str());
        stop_child(nginx);
        stop_child(upstream_nginx);
        return 1;
    }

    // Start-up: spawn to the port answering /health.
    auto t0 = Clock::now();
    const std::string proxy_cores = layout.lanes + "," + layout.rest;
    pid_t proxy =
        spawn(on_cores(layout, proxy_cores, {brindle, "proxy", "serve", "--listen-port", std::to_string(proxy_port)}),
              dir / "proxy.out");
    bool proxy_up = wait_health(proxy_port, "/health", 10);
    double startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!proxy_up) {
        std::fprintf(stderr, "run_proxy_bench: brindle proxy serve did not answer (see %s)\n",
                     (dir / "proxy.out").c_str());
        stop_child(proxy);
        stop_child(nginx);
        stop_child(upstream_nginx);
        return 1;
    }

    // The same proxy with libcurl carrying every upstream request, measured in the same rounds.
    int curl_port = free_port();
    ::setenv("BRINDLE_PROXY_UPSTREAM_CLIENT", "curl", 1);
    pid_t curl_proxy =
        spawn(on_cores(layout, proxy_cores, {brindle, "proxy", "serve", "--listen-port", std::to_string(curl_port)}),
              dir / "proxy_curl.out");
    ::unsetenv("BRINDLE_PROXY_UPSTREAM_CLIENT");
    if (!wait_health(curl_port, "/health", 10)) {
        std::fprintf(stderr, "run_proxy_bench: the libcurl proxy did not answer (see %s)\n",
                     (dir / "proxy_curl.out").c_str());
        stop_child(curl_proxy);
        stop_child(proxy);
        stop_child(nginx);
        stop_child(upstream_nginx);
        return 1;
    }

    if (std::getenv("PROXY_BENCH_HOLD")) {
        // PROXY_BENCH_HOLD=tls (or chat) holds with that provider current instead of the passthrough.
        if (std::string held = std::getenv("PROXY_BENCH_HOLD"); held == "tls" || held == "chat") switch_to(held);
        std::printf("upstream %d relay %d proxy %d (pid %d), with libcurl %d (pid %d); wrk script %s; press Enter to "
                    "measure\n",
                    upstream_port, relay_port, proxy_port, static_cast<int>(proxy), curl_port,
                    static_cast<int>(curl_proxy), (dir / "post.lua").c_str());
        std::fflush(stdout);
        std::string ignored;
        std::getline(std::cin, ignored);
    }
    // Each figure is the median of a few rounds taken in turn with the others, so a burst of
    // other work on the machine spoils one sample of every figure rather than one figure.
    int rounds = std::max(1, std::getenv("PROXY_BENCH_ROUNDS") ? std::atoi(std::getenv("PROXY_BENCH_ROUNDS")) : 5);
    const std::string load_before = load_average();
    std::vector<WrkResult> samples[32];
    // samples[i] at 1 connection, samples[i + 1] at 16.
    const fs::path tls_log = dir / "ngx-up" / "tls_new.log";
    auto both = [&](int i, int port, bool count_tls = false, const char* scheme = "http") {
        pid_t measured = port == proxy_port ? proxy : port == curl_port ? curl_proxy : 0;
        for (int c : {1, 16}) {
            auto before = tls_connections(tls_log);
            const pid_t ngx = port == upstream_port || port == tls_port ? upstream_nginx : nginx;
            WrkResult r = run_wrk(layout, dir, port, c, seconds, measured, measured ? 0 : ngx, scheme,
                                  ngx == upstream_nginx ? 4 : 2, port == relay_port);
            r.nginx_cpu = measured == 0;
            if (count_tls) {
                auto after = tls_connections(tls_log);
                r.tls_new = after.first - before.first;
                r.tls_resumed = after.second - before.second;
            }
            samples[c == 1 ? i : i + 1].push_back(r);
        }
    };
    // Each side at 64 connections as well: enough that the relay's two workers, each with connections of its
    // own, are CPU-bound where 16 leave one of them waiting (samples 26 relay, 27 passthrough, 28 converted).
    auto saturated = [&](int i, int port) {
        pid_t measured = port == proxy_port ? proxy : 0;
        WrkResult r =
            run_wrk(layout, dir, port, 64, seconds, measured, measured ? 0 : nginx, "http", 2, port == relay_port);
        r.nginx_cpu = measured == 0;
        samples[i].push_back(r);
    };
    // The bar's set-up as a user has it: nothing pinned, every process free to run on any core (samples 29
    // relay, 30 passthrough, 31 converted, at 16 connections). Taken in each round beside the pinned runs when
    // the bench pins; without pinning the rows above are these already.
    const CoreLayout as_started;
    auto unpinned = [&](int i, int port) {
        const cpu_set_t all = every_core();
        for (pid_t p : {proxy, curl_proxy}) set_cores(p, all);
        place_nginx(nginx, "");
        place_nginx(upstream_nginx, "");
        pid_t measured = port == proxy_port ? proxy : 0;
        WrkResult r =
            run_wrk(as_started, dir, port, 16, seconds, measured, measured ? 0 : nginx, "http", 2, port == relay_port);
        r.nginx_cpu = measured == 0;
        samples[i].push_back(r);
        place_nginx(nginx, layout.relay);
        place_nginx(upstream_nginx, layout.upstream);
    };
    for (int round = 0; round < rounds; ++round) {
        if (layout.pinned) {
            unpinned(29, relay_port);
            switch_to("bench");
            unpinned(30, proxy_port);
            switch_to("chat");
            unpinned(31, proxy_port);
            switch_to("bench");
        }
        both(0, upstream_port);
        both(24, tls_port, true, "https");
        both(2, relay_port);
        saturated(26, relay_port);
        switch_to("bench");
        both(4, proxy_port);
        saturated(27, proxy_port);
        both(18, curl_port);
        switch_to("chat");
        both(6, proxy_port);
        saturated(28, proxy_port);
        both(20, curl_port);
        // The same with the request log switched off (not a default setting; shown beside).
        set_logging(false);
        both(10, proxy_port);
        switch_to("tls");
        both(16, proxy_port, true);
        switch_to("bench");
        both(8, proxy_port);
        set_logging(true);
        both(12, tls_relay_port, true);
        switch_to("tls");
        both(14, proxy_port, true);
        both(22, curl_port, true);
        switch_to("bench");
    }
    auto median = [](std::vector<WrkResult> v) {
        std::sort(v.begin(), v.end(), [](const WrkResult& a, const WrkResult& b) { return a.rps < b.rps; });
        WrkResult m = v[v.size() / 2];
        for (const auto& r : v) m.ok = m.ok && r.ok;
        return m;
    };
    WrkResult direct1 = median(samples[0]), direct16 = median(samples[1]), nginx1 = median(samples[2]),
              nginx16 = median(samples[3]), pass1 = median(samples[4]), pass16 = median(samples[5]),
              conv1 = median(samples[6]), conv16 = median(samples[7]), pass1_off = median(samples[8]),
              pass16_off = median(samples[9]), conv1_off = median(samples[10]), conv16_off = median(samples[11]),
              tls_relay1 = median(samples[12]), tls_relay16 = median(samples[13]), tls1 = median(samples[14]),
              tls16 = median(samples[15]), tls1_off = median(samples[16]), tls16_off = median(samples[17]),
              cpass1 = median(samples[18]), cpass16 = median(samples[19]), cconv1 = median(samples[20]),
              cconv16 = median(samples[21]), ctls1 = median(samples[22]), ctls16 = median(samples[23]),
              tls_direct1 = median(samples[24]), tls_direct16 = median(samples[25]), nginx64 = median(samples[26]),
              pass64 = median(samples[27]), conv64 = median(samples[28]);
    if (!layout.pinned) {
        samples[29] = samples[3];
        samples[30] = samples[5];
        samples[31] = samples[7];
    }
    const WrkResult user_relay16 = median(samples[29]), user_pass16 = median(samples[30]),
                    user_conv16 = median(samples[31]);

    const std::string load_after = load_average();
    SseUpstream sse;
    switch_to("sse", "http://127.0.0.1:" + std::to_string(sse.port()));
    auto direct_sse = measure_sse(sse, sse.port(), 20);
    auto proxy_sse = measure_sse(sse, proxy_port, 20);

    stop_child(curl_proxy);
    stop_child(proxy);
    stop_child(nginx);
    stop_child(upstream_nginx);

    std::printf("proxy whole-process figures (4 KB request, %d s per run, median of %d rounds)\n", seconds, rounds);
    std::printf("machine: %u cores, load average %s before the runs, %s after\n", std::thread::hardware_concurrency(),
                load_before.c_str(), load_after.c_str());
    if (layout.pinned)
        std::printf("cores: wrk %s, upstream nginx (4 workers) %s, relay nginx (2 workers) %s, brindle's lanes %s and "
                    "its other threads %s\n",
                    layout.wrk.c_str(), layout.upstream.c_str(), layout.relay.c_str(), layout.lanes.c_str(),
                    layout.rest.c_str());
    else
        std::printf("cores: shared (fewer than 9 cores, PROXY_BENCH_NO_PINNING or no taskset): the ratios are the "
                    "machine's as much as the programs'\n");
    std::printf("as a user runs them (nothing pinned: nginx, brindle proxy serve and wrk free to run on any core; "
                "cores busy = CPU used over two cores' time):\n");
    line("nginx relay, 16 conn", user_relay16);
    line("brindle passthrough, 16 conn", user_pass16);
    line("brindle converted via Chat, 16 conn", user_conv16);
    if (layout.pinned) std::printf("each side on cores of its own (pinned as above), in the same rounds:\n");
    std::printf("brindle with default settings (request log on):\n");
    line("direct to nginx upstream, 1 conn", direct1);
    line("direct to nginx upstream, 16 conn", direct16);
    line("direct to nginx TLS upstream, 1 conn", tls_direct1);
    line("direct to nginx TLS upstream, 16 conn", tls_direct16);
    line("nginx relay, 1 conn", nginx1);
    line("nginx relay, 16 conn", nginx16);
    line("brindle passthrough, 1 conn", pass1);
    line("brindle passthrough, 16 conn", pass16);
    line("brindle converted via Chat, 1 conn", conv1);
    line("brindle converted via Chat, 16 conn", conv16);
    line("nginx relay, 64 conn", nginx64);
    line("brindle passthrough, 64 conn", pass64);
    line("brindle converted via Chat, 64 conn", conv64);
    std::printf("upstream behind nginx terminating TLS (brindle default settings):\n");
    line("nginx relay to TLS, 1 conn", tls_relay1);
    line("nginx relay to TLS, 16 conn", tls_relay16);
    line("brindle passthrough to TLS, 1 conn", tls1);
    line("brindle passthrough to TLS, 16 conn", tls16);
    std::printf("brindle with libcurl carrying every request (BRINDLE_PROXY_UPSTREAM_CLIENT=curl), same rounds:\n");
    line("brindle+curl passthrough, 1 conn", cpass1);
    line("brindle+curl passthrough, 16 conn", cpass16);
    line("brindle+curl converted via Chat, 1 conn", cconv1);
    line("brindle+curl converted via Chat, 16 conn", cconv16);
    line("brindle+curl passthrough to TLS, 1 conn", ctls1);
    line("brindle+curl passthrough to TLS, 16 conn", ctls16);
    std::printf("brindle with the request log off (enable_logging = false, not the default):\n");
    line("brindle passthrough, 1 conn, log off", pass1_off);
    line("brindle passthrough, 16 conn, log off", pass16_off);
    line("brindle converted via Chat, 1 conn, log off", conv1_off);
    line("brindle converted via Chat, 16 conn, log off", conv16_off);
    line("brindle passthrough to TLS, 1 conn, log off", tls1_off);
    line("brindle passthrough to TLS, 16 conn, log off", tls16_off);
    std::printf("  SSE event delay: direct p50 %.1f us max %.1f us; through brindle p50 %.1f us max %.1f us\n",
                direct_sse.first, direct_sse.second, proxy_sse.first, proxy_sse.second);
    std::printf("  brindle proxy serve start to /health answering: %.1f ms\n", startup_ms);
    std::printf("ratios and targets (request log on, the default; each the median of the rounds' own ratios)\n");
    auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
    // A ratio is taken within each round, of two runs made a few seconds apart, and the
    // median of the rounds' ratios is the figure: on a shared machine the speed of every
    // program drifts between rounds, which a ratio of two medians taken apart would keep.
    // The ratio of the medians is printed beside it.
    auto paired = [&](int a, int b, auto&& of) {
        std::vector<double> v;
        for (std::size_t r = 0; r < samples[a].size() && r < samples[b].size(); ++r)
            v.push_back(of(samples[a][r], samples[b][r]));
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    auto ratio = [](const WrkResult& x, const WrkResult& y) { return y.rps > 0 ? x.rps / y.rps : 0; };
    auto added_p50 = [](const WrkResult& x, const WrkResult& y) { return x.p50_us - y.p50_us; };
    auto added_p99 = [](const WrkResult& x, const WrkResult& y) { return x.p99_us - y.p99_us; };
    auto p50_ratio = [](const WrkResult& x, const WrkResult& y) { return y.p50_us > 0 ? x.p50_us / y.p50_us : 0; };
    auto row = [&](const char* label, double v, const char* unit, const char* target, bool ok, double of_medians) {
        std::printf("  %-44s %7.2f%s (target %s) %-6s (of the medians %.2f)\n", label, v, unit, target, verdict(ok),
                    of_medians);
    };
    // A ratio to a relay that left its cores idle part of the time is a figure of the set-up (wrk, the
    // upstream, the machine's other work), not of the relay: it is not given.
    auto relay_held_back = [&](const char* label, const WrkResult& relay) {
        if (relay.busy < 0 || relay.busy >= 0.9) return false;
        std::printf("  %-44s not given: the relay kept only %.0f%% of its two cores busy (held back by wrk, the "
                    "upstream or the machine's load)\n",
                    label, relay.busy * 100);
        return true;
    };
    // The proxy's side of a ratio: lanes that were not CPU-bound waited on something (a lock, the writer, the
    // machine's other work on their cores), which the figure then measures beside their own cost.
    auto lanes_note = [&](const char* label, const WrkResult& proxy_run) {
        if (proxy_run.busy >= 0 && proxy_run.busy < 0.9)
            std::printf("  %-44s (the lanes were busy only %.0f%% of the run)\n", label, proxy_run.busy * 100);
    };
    // The figures a user gets: the set-up as they start it, nothing pinned. The relay's own use of its two
    // workers stands beside (an anchor held back by the machine is named, not hidden).
    {
        // nginx's workers take new connections as they wake, so wrk's 16 may fall unevenly on them (13+3, even
        // 16+0, which then relays alone at one core's pace). A user's relay lands as it lands, so the headline is
        // the median of every round's ratio; the rounds whose relay had at least a quarter of its connections on
        // each worker are counted and their median stands beside it, so a lopsided relay is named, not hidden.
        auto spread_evenly = [](const WrkResult& r) {
            return r.spread.size() == 2 && std::min(r.spread[0], r.spread[1]) * 4 >= r.spread[0] + r.spread[1];
        };
        std::vector<double> even;
        std::string spreads;
        for (std::size_t r = 0; r < samples[29].size() && r < samples[30].size(); ++r) {
            if (spread_evenly(samples[29][r])) even.push_back(ratio(samples[30][r], samples[29][r]));
            for (std::size_t w = 0; w < samples[29][r].spread.size(); ++w)
                spreads += (w ? "+" : spreads.empty() ? "" : ", ") + std::to_string(samples[29][r].spread[w]);
        }
        std::sort(even.begin(), even.end());
        const double thr = paired(30, 29, ratio), own = paired(31, 30, ratio);
        row("as a user runs them: passthrough / relay @16:", thr, "", ">= 0.85", thr >= 0.85,
            ratio(user_pass16, user_relay16));
        const std::size_t all_rounds = std::min(samples[29].size(), samples[30].size());
        if (spreads.empty())
            std::printf("  %-44s (how the relay's connections fell on its workers was not counted)\n", "");
        else if (even.size() < all_rounds) {
            if (even.empty())
                std::printf("  %-44s (in no round did the relay's connections fall evenly on its workers: %s)\n", "",
                            spreads.c_str());
            else
                std::printf("  %-44s %7.2f over the %zu of %zu rounds whose relay's connections fell evenly (all: "
                            "%s)\n",
                            "", even[even.size() / 2], even.size(), all_rounds, spreads.c_str());
        }
        if (user_relay16.busy >= 0 && user_relay16.busy < 0.9)
            std::printf("  %-44s (the relay used only %.0f%% of two cores: the ratio is the machine's as much as "
                        "the programs')\n",
                        "", user_relay16.busy * 100);
        row("as a user runs them: converted / passthrough @16:", own, "", ">= 0.95", own >= 0.95,
            ratio(user_conv16, user_pass16));
        if (layout.pinned)
            std::printf("  %-44s %7.2f and %.2f (each side on cores of its own, same rounds; below)\n",
                        "pinned beside them:", paired(5, 3, ratio), paired(7, 5, ratio));
    }
    if (!relay_held_back("passthrough / nginx relay throughput @16:", nginx16)) {
        double thr = paired(5, 3, ratio);
        row("passthrough / nginx relay throughput @16:", thr, "", ">= 0.85", thr >= 0.85, ratio(pass16, nginx16));
        lanes_note("", pass16);
        double conv_relay = paired(7, 3, ratio);
        row("converted / nginx relay throughput @16:", conv_relay, "", ">= 0.80", conv_relay >= 0.8,
            ratio(conv16, nginx16));
    }
    double conv_own = paired(7, 5, ratio);
    row("converted / passthrough throughput @16:", conv_own, "", ">= 0.95", conv_own >= 0.95, ratio(conv16, pass16));
    double p50_relay = paired(4, 2, p50_ratio);
    row("passthrough p50 @1 / nginx relay p50 @1:", p50_relay, "", "<= 1.3", p50_relay <= 1.3,
        p50_ratio(pass1, nginx1));
    if (!relay_held_back("passthrough / nginx relay throughput @64:", nginx64)) {
        double thr64 = paired(27, 26, ratio);
        row("passthrough / nginx relay throughput @64:", thr64, "", ">= 0.80", thr64 >= 0.8, ratio(pass64, nginx64));
        lanes_note("", pass64);
        double own64 = paired(28, 27, ratio);
        row("converted / passthrough throughput @64:", own64, "", ">= 0.95", own64 >= 0.95, ratio(conv64, pass64));
    }
    if (!relay_held_back("same over TLS: / nginx TLS relay @16:", tls_relay16)) {
        double thr_tls = paired(15, 13, ratio);
        row("same over TLS: / nginx TLS relay @16:", thr_tls, "", ">= 0.85", thr_tls >= 0.85,
            ratio(tls16, tls_relay16));
    }
    double add50 = paired(4, 0, added_p50), add99 = paired(4, 0, added_p99);
    row("added p50 @1 over direct:", add50, " us", "< 100", add50 < 100, added_p50(pass1, direct1));
    row("added p99 @1 over direct:", add99, " us", "< 2000", add99 < 2000, added_p99(pass1, direct1));
    double conv = paired(6, 4, p50_ratio), conv_thr = paired(5, 7, ratio);
    row("converted / passthrough p50 @1:", conv, "", "<= 1.2", conv <= 1.2, p50_ratio(conv1, pass1));
    row("passthrough / converted throughput @16:", conv_thr, "", "<= 1.2", conv_thr <= 1.2, ratio(pass16, conv16));
    double sse_added = proxy_sse.first - direct_sse.first;
    std::printf("  %-44s %7.2f us (target < 500) %s\n", "SSE event added delay p50:", sse_added,
                verdict(proxy_sse.first >= 0 && sse_added < 500));
    std::printf("  %-44s %7.2f ms (target < 200) %s\n", "start to port answering:", startup_ms,
                verdict(startup_ms < 200));
    auto off = [&](const char* label, double v, const char* unit, double of_medians) {
        std::printf("  %-44s %7.2f%s (of the medians %.2f)\n", label, v, unit, of_medians);
    };
    // CPU per request: the proxy's by thread, and the relay's processes' (the relay is an nginx of its own).
    auto cpu_row = [&](const char* label, const WrkResult& b, double curl_us, double nginx_us) {
        std::printf("  %-44s brindle %6.1f us (lanes %.1f, writer %.1f = %.1f user + %.1f system, rest %.1f), with "
                    "libcurl %6.1f us; nginx relay %6.1f us\n",
                    label, b.cpu_us, b.proxy_cpu.lanes, b.proxy_cpu.writer,
                    b.proxy_cpu.writer - b.proxy_cpu.writer_system, b.proxy_cpu.writer_system, b.proxy_cpu.rest,
                    curl_us, nginx_us);
    };
    cpu_row("CPU per request @16, plain:", pass16, cpass16.cpu_us, nginx16.cpu_us);
    cpu_row("CPU per request @64, plain:", pass64, 0, nginx64.cpu_us);
    cpu_row("CPU per request @16, converted:", conv16, cconv16.cpu_us, nginx16.cpu_us);
    cpu_row("CPU per request @16, TLS:", tls16, ctls16.cpu_us, tls_relay16.cpu_us);
    cpu_row("CPU per request @1, plain:", pass1, cpass1.cpu_us, nginx1.cpu_us);
    if (nginx16.cpu_us > 0) {
        const double lanes = pass16.proxy_cpu.lanes / nginx16.cpu_us;
        std::printf("  %-44s %7.2f (target <= 1.50) %s\n", "lane CPU / relay worker CPU per request @16:", lanes,
                    verdict(lanes <= 1.5));
    }
    std::printf("the same ratios with libcurl carrying every request:\n");
    off("libcurl: passthrough / nginx relay @16:", paired(19, 3, ratio), "", ratio(cpass16, nginx16));
    off("libcurl: TLS passthrough / nginx TLS relay @16:", paired(23, 13, ratio), "", ratio(ctls16, tls_relay16));
    off("libcurl: added p50 @1 over direct:", paired(18, 0, added_p50), " us", added_p50(cpass1, direct1));
    off("libcurl: converted / passthrough p50 @1:", paired(20, 18, p50_ratio), "", p50_ratio(cconv1, cpass1));
    off("libcurl: passthrough / converted @16:", paired(19, 21, ratio), "", ratio(cpass16, cconv16));
    off("log off: passthrough / nginx relay @16:", paired(9, 3, ratio), "", ratio(pass16_off, nginx16));
    off("log off: TLS passthrough / nginx TLS relay @16:", paired(17, 13, ratio), "", ratio(tls16_off, tls_relay16));
    off("log off: passthrough / converted @16:", paired(9, 11, ratio), "", ratio(pass16_off, conv16_off));
    off("log off: added p50 @1 over direct:", paired(8, 0, added_p50), " us", added_p50(pass1_off, direct1));
    std::error_code ec;
    fs::remove_all(dir, ec);
    bool all_ok = direct1.ok && direct16.ok && nginx1.ok && nginx16.ok && pass1.ok && pass16.ok && conv1.ok &&
                  conv16.ok && pass1_off.ok && pass16_off.ok && conv1_off.ok && conv16_off.ok && tls_relay1.ok &&
                  tls_relay16.ok && tls1.ok && tls16.ok && tls1_off.ok && tls16_off.ok && cpass1.ok && cpass16.ok &&
                  cconv1.ok && cconv16.ok && ctls1.ok && ctls16.ok && tls_direct1.ok && tls_direct16.ok && nginx64.ok &&
                  pass64.ok && conv64.ok && user_relay16.ok && user_pass16.ok && user_conv16.ok;
    return all_ok ? 0 : 1;
}
