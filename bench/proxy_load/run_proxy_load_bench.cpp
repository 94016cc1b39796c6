// The proxy under too many and stalled clients, measured as a user runs it:
//   - wrk holds 2,000 keep-alive connections busy with /health; meanwhile a newcomer
//     connects and asks /health once; its time (the slowest of five) is the figure;
//   - four clients ask for a stream whose upstream answer is a gzip bomb (a few KB
//     that decode to 80 MiB) and then read nothing; the proxy's resident memory a
//     moment later, and after the clients left, are the figures;
//   - three clients each send a 200 MiB request body at once (Codex route, an
//     upstream that reads it whole); the proxy's peak resident memory above its
//     idle level, in copies of the three bodies, is the figure;
//   - 50 clients at once ask for a whole answer whose upstream body never ends,
//     then 50 slow readers each take a stream that never ends; the proxy's peak
//     PSS during each, and after the clients are gone, are the figures.
// Each is printed beside its target (< 1 s; < 100 MB; at most 2 copies: the
// client's body kept for a failover and the bytes on their way upstream;
// <= 512 MB).
//
// Usage: run_proxy_load_bench <path to brindle>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../proxy/payloads.h"
#include "../proxy/process.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "device_settings/settings.h"
#include <spdlog/spdlog.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using proxybench::connect_to;
using proxybench::spawn;
using proxybench::stop_child;

// One /health on a new connection; its time in seconds, or a negative value on failure.
double newcomer_health(int port) {
    auto t0 = Clock::now();
    int fd = connect_to(port);
    if (fd < 0) return -1;
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[1024];
    while (got.find("\"ok\":true") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (got.find(" 200 ") == std::string::npos) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The proportional set size of the process (it starts no others), in MB.
double pss_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4) / 1024.0;
    return -1;
}

double resident_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// `size` bytes of 'a' as a gzip stream, compressed a block at a time.
std::string gzip_bomb(std::size_t size) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string block(1 << 20, 'a'), out;
    char buf[1 << 16];
    for (std::size_t left = size; left > 0 || zs.avail_in > 0;) {
        int flush = Z_NO_FLUSH;
        if (zs.avail_in == 0) {
            std::size_t n = std::min(left, block.size());
            zs.next_in = reinterpret_cast<Bytef*>(block.data());
            zs.avail_in = static_cast<uInt>(n);
            left -= n;
        }
        if (left == 0) flush = Z_FINISH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&zs);
    return out;
}

// An upstream on loopback, one thread per connection, each answered by `answer`.
class ThreadedUpstream {
public:
    explicit ThreadedUpstream(std::function<void(int)> answer) : answer_(std::move(answer)) {
        fd_ = proxybench::listen_loopback(256, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ThreadedUpstream() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : conns_) t.join();
    }
    int port() const { return port_; }

private:
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            conns_.emplace_back([this, c] { answer_(c); });
        }
    }

    std::function<void(int)> answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> conns_;
};

// Every request is answered with a streamed gzip bomb.
void answer_with_bomb(int c, const std::string& bomb) {
    std::string got;
    char buf[8192];
    while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return (void)::close(c);
        got.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Encoding: gzip\r\n"
                       "Content-Length: " +
                       std::to_string(bomb.size()) + "\r\nConnection: close\r\n\r\n";
    std::string all = head + bomb;
    ::send(c, all.data(), all.size(), MSG_NOSIGNAL); // blocks while the proxy does not read
    ::close(c);
}

// The announced length of a request head (lower-cased), 0 when none.
std::size_t content_length(std::string head) {
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto p = head.find("content-length:");
    return p == std::string::npos ? 0 : std::strtoull(head.c_str() + p + 15, nullptr, 10);
}

// Each request is read whole (Content-Length) and answered with a small JSON.
void answer_after_reading(int c) {
    std::string got;
    std::vector<char> buf(1 << 16);
    for (;;) {
        auto end = got.find("\r\n\r\n");
        while (end == std::string::npos) {
            ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) return (void)::close(c);
            got.append(buf.data(), static_cast<std::size_t>(n));
            end = got.find("\r\n\r\n");
        }
        std::size_t length = content_length(got.substr(0, end));
        std::size_t have = got.size() - end - 4;
        while (have < length) { // counted, not kept
            ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) return (void)::close(c);
            have += static_cast<std::size_t>(n);
        }
        got.clear();
        const std::string body = R"({"id":"r","object":"response","status":"completed","output":[]})";
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return (void)::close(c);
    }
}

std::string chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// Answers that never end: a JSON body to a request that asks for no stream, an
// event stream to one that does. Each goes on until the proxy closes the connection.
void answer_endlessly(int c) {
    std::string got;
    char buf[8192];
    std::size_t end = std::string::npos;
    while ((end = got.find("\r\n\r\n")) == std::string::npos ||
           got.size() < end + 4 + content_length(got.substr(0, end))) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return (void)::close(c);
        got.append(buf, static_cast<std::size_t>(n));
    }
    const bool stream = got.find("\"stream\":true") != std::string::npos;
    std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                       (stream ? "text/event-stream" : "application/json") + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string piece;
    if (stream) {
        std::string event = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                            "\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
                            std::string(400, 'x') + "\"}}\n\n";
        std::string events;
        while (events.size() < 16 * 1024) events += event;
        piece = chunk(events);
    } else {
        head += chunk("{\"id\":\"m\",\"type\":\"message\",\"content\":[{\"type\":\"text\",\"text\":\"");
        piece = chunk(std::string(16 * 1024, 'x'));
    }
    if (::send(c, head.data(), head.size(), MSG_NOSIGNAL) < 0) return (void)::close(c);
    while (::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {}
    ::close(c);
}

// Sends `body` to the Codex route and reads the answer's status line; true for 200.
bool post_body(int port, const std::string& body) {
    int fd = connect_to(port);
    if (fd < 0) return false;
    timeval tv{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head = "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Connection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    for (std::size_t off = 0; sent && off < body.size();) {
        ssize_t n = ::send(fd, body.data() + off, body.size() - off, MSG_NOSIGNAL);
        if (n <= 0) sent = false;
        else off += static_cast<std::size_t>(n);
    }
    char buf[256];
    ssize_t n = sent ? ::recv(fd, buf, sizeof buf, 0) : -1;
    ::close(fd);
    return n > 12 && std::string(buf, 12) == "HTTP/1.1 200";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_proxy_load_bench <brindle>\n");
        return 2;
    }
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "run_proxy_load_bench: wrk is needed (scripts/install-deps)\n");
        return 1;
    }
    // Ctrl-C (or a time-out's TERM) stops the proxy with the run.
    proxybench::stop_children_on_signals();
    spdlog::set_level(spdlog::level::err);
    // wrk's 2,000 connections need descriptors on this side too.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);

    std::string brindle = fs::absolute(argv[1]).string();
    char tmpl[] = "/tmp/proxy-load-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    proxybench::remove_on_signals(dir);
    fs::create_directories(dir / "home");
    ::setenv("BRINDLE_CONFIG_DIR", (dir / "home").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("NO_PROXY", "*", 1);

    const auto bomb = std::make_shared<const std::string>(gzip_bomb(80u << 20));
    ThreadedUpstream upstream([bomb](int c) { answer_with_bomb(c, *bomb); });
    ThreadedUpstream sink(answer_after_reading);
    ThreadedUpstream endless(answer_endlessly);
    {
        brindle::device_settings::reset_for_tests();
        auto db = brindle::database::Database::init_at(dir / "home" / "brindle.db");
        if (!db) {
            std::fprintf(stderr, "run_proxy_load_bench: cannot create the database\n");
            return 1;
        }
        namespace dao = brindle::database::dao;
        brindle::core::Provider p;
        p.id = p.name = "bomb";
        p.settings_config =
            *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:)" +
                                  std::to_string(upstream.port()) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        (void)dao::providers::save_provider(**db, "claude", p);
        (void)dao::providers::set_current_provider(**db, "claude", "bomb");
        (void)brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("bomb"));
        brindle::core::Provider c;
        c.id = c.name = "sink";
        c.settings_config = *brindle::json::parse(
            R"({"auth":{"OPENAI_API_KEY":"k"},"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = )"
            R"(\"http://127.0.0.1:)" +
            std::to_string(sink.port()) + R"(/v1\"\n"})");
        (void)dao::providers::save_provider(**db, "codex", c);
        brindle::core::Provider e;
        e.id = e.name = "endless";
        e.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:)" +
                                                  std::to_string(endless.port()) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        (void)dao::providers::save_provider(**db, "claude", e);
        (void)dao::providers::set_current_provider(**db, "codex", "sink");
        (void)brindle::device_settings::set_current_provider(brindle::core::AppType::Codex, std::string("sink"));
    }

    int probe_port = proxybench::free_port();
    pid_t proxy = spawn({brindle, "proxy", "serve", "--listen-port", std::to_string(probe_port)}, dir / "proxy.out");
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = newcomer_health(probe_port) >= 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        std::fprintf(stderr, "run_proxy_load_bench: brindle proxy serve did not answer (see %s)\n",
                     (dir / "proxy.out").c_str());
        stop_child(proxy);
        return 1;
    }

    // PROXY_LOAD_ENDLESS_ONLY=1 measures the endless answers alone (4 and 5).
    if (!std::getenv("PROXY_LOAD_ENDLESS_ONLY")) {
        // 1. A newcomer beside 2,000 busy keep-alive connections.
        std::thread load([&] {
            std::ofstream(dir / "wrk.out") << proxybench::run_capture(
                {"wrk", "-t4", "-c2000", "-d8s", "http://127.0.0.1:" + std::to_string(probe_port) + "/health"});
        });
        std::this_thread::sleep_for(std::chrono::seconds(3)); // every connection open and busy
        double slowest = 0;
        bool failed = false;
        for (int i = 0; i < 5; ++i) {
            double t = newcomer_health(probe_port);
            if (t < 0) failed = true;
            slowest = std::max(slowest, t);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        load.join();
        std::ifstream wrk_out(dir / "wrk.out");
        std::string wrk_text((std::istreambuf_iterator<char>(wrk_out)), std::istreambuf_iterator<char>());
        std::printf("newcomer /health beside 2,000 busy keep-alive connections (slowest of 5): %s  (target < 1 s)%s\n",
                    failed ? "no answer" : (std::to_string(slowest * 1000).substr(0, 7) + " ms").c_str(),
                    failed || slowest >= 1.0 ? "  MISSED" : "");
        if (auto p = wrk_text.find("Requests/sec:"); p != std::string::npos)
            std::printf("  (wrk: %s)\n", wrk_text.substr(p, wrk_text.find('\n', p) - p).c_str());

        // 2. Four stream clients that stop reading.
        double before = resident_mb(proxy);
        std::vector<int> stalled;
        const std::string body = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})";
        const std::string req = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
        for (int i = 0; i < 4; ++i) {
            int fd = connect_to(probe_port);
            int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            stalled.push_back(fd);
        }
        double peak = 0;
        for (int i = 0; i < 30; ++i) { // three seconds, sampled
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peak = std::max(peak, resident_mb(proxy));
        }
        for (int fd : stalled) ::close(fd);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double after = resident_mb(proxy);
        std::printf(
            "resident memory with 4 non-reading stream clients (gzip bomb upstream): peak %.1f MB  (target < 100 "
            "MB)%s\n",
            peak, peak >= 100 ? "  MISSED" : "");
        std::printf("  (before %.1f MB, after the clients left %.1f MB)\n", before, after);

        // 3. Three 200 MiB request bodies at once.
        constexpr std::size_t kBody = 200u << 20;
        const std::string prefix = R"({"model":"m","input":")", suffix = R"("})";
        const std::string big = prefix + std::string(kBody - prefix.size() - suffix.size(), 'a') + suffix;
        double idle = resident_mb(proxy);
        std::atomic<bool> sending{true};
        std::atomic<int> answered{0};
        double body_peak = idle;
        std::thread sampler([&] {
            while (sending) {
                body_peak = std::max(body_peak, resident_mb(proxy));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::vector<std::thread> senders;
        for (int i = 0; i < 3; ++i)
            senders.emplace_back([&] {
                if (post_body(probe_port, big)) ++answered;
            });
        for (auto& t : senders) t.join();
        sending = false;
        sampler.join();
        double copies = (body_peak - idle) / (3.0 * static_cast<double>(kBody) / (1024.0 * 1024.0));
        std::printf("resident memory with 3 concurrent 200 MiB request bodies: peak %.0f MB above idle, %.2f copies of "
                    "each body  (target <= 2 copies)%s\n",
                    body_peak - idle, copies,
                    answered != 3  ? "  NOT ANSWERED"
                    : copies > 2.0 ? "  MISSED"
                                   : "");
    }

    // 4 and 5. Answers that never end: 50 clients of whole answers, then 50 slow stream readers.
    {
        auto db = brindle::database::Database::init_at(dir / "home" / "brindle.db");
        if (db) (void)brindle::database::dao::providers::set_current_provider(**db, "claude", "endless");
        (void)brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("endless"));
    }
    auto endless_round = [&](bool stream) {
        const std::string ask =
            stream ? R"({"model":"m","stream":true,"messages":[]})" : R"({"model":"m","messages":[]})";
        const std::string request = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(ask.size()) + "\r\n\r\n" + ask;
        double idle_pss = pss_mb(proxy), round_peak = idle_pss;
        std::atomic<bool> running{true};
        std::atomic<int> refused{0};
        std::thread watch([&] {
            while (running) {
                round_peak = std::max(round_peak, pss_mb(proxy));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::vector<std::thread> clients;
        const auto until = Clock::now() + std::chrono::seconds(stream ? 20 : 60);
        for (int i = 0; i < 50; ++i)
            clients.emplace_back([&] {
                int fd = connect_to(probe_port);
                if (fd < 0) return;
                if (stream) {
                    int small = 16 * 1024;
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                }
                timeval tv{stream ? 5 : 120, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                char buf[4096];
                std::string first;
                while (Clock::now() < until) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    if (first.size() < 16) first.append(buf, static_cast<std::size_t>(n));
                    // A slow reader: 4 KB each 10 ms, some 400 KB/s.
                    if (stream) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (first.rfind("HTTP/1.1 503", 0) == 0) ++refused;
                else if (!stream && std::getenv("PROXY_LOAD_VERBOSE")) std::printf("  answer: %s\n", first.c_str());
                ::close(fd);
            });
        for (auto& t : clients) t.join();
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the proxy has let go of them
        running = false;
        watch.join();
        double after_pss = pss_mb(proxy);
        std::printf("proxy PSS with 50 %s: peak %.0f MB  (target <= 512 MB)%s\n",
                    stream ? "slow readers of endless SSE streams" : "concurrent endless whole answers", round_peak,
                    round_peak > 512 ? "  MISSED" : "");
        std::printf("  (idle before %.0f MB, 3 s after the clients ended %.0f MB%s)\n", idle_pss, after_pss,
                    stream ? "" : (", " + std::to_string(refused.load()) + " of 50 answered 503").c_str());
    };
    endless_round(false);
    endless_round(true);

    stop_child(proxy);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
