// The proxy under too many and stalled clients, measured as a user runs it:
//   - wrk holds 2,000 keep-alive connections busy with /health; meanwhile a newcomer
//     connects and asks /health once; its time (the slowest of five) is the figure;
//   - four clients ask for a stream whose upstream answer is a gzip bomb (a few KB
//     that decode to 80 MiB) and then read nothing; the proxy's resident memory a
//     moment later, and after the clients left, are the figures;
//   - three clients each send a 200 MiB request body at once (Codex route, an
//     upstream that reads it whole); the proxy's peak resident memory above its
//     idle level, in copies of the three bodies, is the figure.
// Each is printed beside its target (< 1 s; < 100 MB; at most 2 copies: the
// client's body kept for a failover and the bytes on their way upstream).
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

// An upstream that answers every request with a streamed gzip bomb, one thread per connection.
class BombUpstream {
public:
    BombUpstream() : bomb_(gzip_bomb(80u << 20)) {
        fd_ = proxybench::listen_loopback(64, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~BombUpstream() {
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
            conns_.emplace_back([this, c] { answer(c); });
        }
    }
    void answer(int c) {
        std::string got;
        char buf[8192];
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return (void)::close(c);
            got.append(buf, static_cast<std::size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Encoding: gzip\r\n"
                           "Content-Length: " +
                           std::to_string(bomb_.size()) + "\r\nConnection: close\r\n\r\n";
        std::string all = head + bomb_;
        ::send(c, all.data(), all.size(), MSG_NOSIGNAL); // blocks while the proxy does not read
        ::close(c);
    }

    std::string bomb_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> conns_;
};

// An upstream that reads each request whole (Content-Length) and answers a small JSON.
class SinkUpstream {
public:
    SinkUpstream() {
        fd_ = proxybench::listen_loopback(64, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~SinkUpstream() {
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
            conns_.emplace_back([c] { answer(c); });
        }
    }
    static void answer(int c) {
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
            std::string head = got.substr(0, end);
            for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::size_t length = 0;
            if (auto p = head.find("content-length:"); p != std::string::npos)
                length = std::strtoull(head.c_str() + p + 15, nullptr, 10);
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

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> conns_;
};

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

    BombUpstream upstream;
    SinkUpstream sink;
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
    std::printf("resident memory with 4 non-reading stream clients (gzip bomb upstream): peak %.1f MB  (target < 100 "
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

    stop_child(proxy);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
