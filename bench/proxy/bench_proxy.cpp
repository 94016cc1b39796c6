/*
 * Measures what the proxy adds to a request over loopback: the same 4 KB POST goes straight to a
 * fake upstream, through the proxy to that upstream, and through the proxy to one that answers in
 * the OpenAI chat format. A fourth benchmark times starting a server. They share one World, built
 * on first use, which holds the upstreams, the database and a running proxy. The current provider
 * stored there is shared state too, so each proxied benchmark sets it before its loop.
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "json/reader.h"
#include "proxy/server/server.h"
#include "payloads.h"
#include "device_settings/settings.h"

namespace {

// A keep-alive loopback upstream answering every request with one fixed body.
class FixedUpstream {
public:
    explicit FixedUpstream(std::string body) : body_(std::move(body)) {
        fd_ = proxybench::listen_loopback(128, port_);
        // The connection stays open after an answer, so the client finds the end of the body by
        // this length alone; it must match body_ exactly.
        head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
                "\r\n\r\n";
        // Started in the constructor's body, not in the initializer list, because the thread uses
        // members declared after it (mutex_, clients_, workers_) as well as fd_ and head_.
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    // The order matters. Shutting the listening socket down wakes the blocked accept, and once
    // that thread is joined no client or worker can be added. Shutting the clients down then ends
    // each worker's recv, without which the joins would wait for clients that keep their
    // connection open.
    ~FixedUpstream() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accept_thread_.join();
        std::lock_guard lock(mutex_);
        for (int c : clients_) ::shutdown(c, SHUT_RDWR);
        for (auto& t : workers_) t.join();
    }
    int port() const { return port_; }

private:
    void accept_loop() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // One lock covers both lists, so a client's socket and its worker are recorded
            // together.
            std::lock_guard lock(mutex_);
            clients_.push_back(c);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }
    // Serves one connection until the peer closes it or an error occurs. A request is taken as
    // complete at its blank line plus Content-Length bytes: with the blank line at offset 120 and
    // a 4096-byte body, that is 120 + 4 + 4096 = 4220 bytes.
    void serve(int c) {
        std::string buf;
        char tmp[65536];
        std::string answer = head_ + body_;
        for (;;) {
            std::size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(tmp, static_cast<std::size_t>(n));
            }
            // Stays 0 when neither spelling is found, which means a request without a body. The
            // check against end ignores a match inside the body, and 16 is the length of either
            // key with its colon and space.
            std::size_t length = 0;
            for (const char* key : {"Content-Length: ", "content-length: "})
                if (auto p = buf.find(key); p != std::string::npos && p < end)
                    length = std::strtoul(buf.c_str() + p + 16, nullptr, 10);
            while (buf.size() < end + 4 + length) {
                ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(tmp, static_cast<std::size_t>(n));
            }
            // Removes just this request; bytes of a following one that arrived in the same recv
            // stay for the next round.
            buf.erase(0, end + 4 + length);
            // MSG_NOSIGNAL turns a write to a closed connection into an error here, where SIGPIPE
            // would end the whole benchmark process.
            if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
                ::close(c);
                return;
            }
        }
    }
    std::string body_, head_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
};

using proxybench::kAnthropicAnswer;
using proxybench::kChatAnswer;
using proxybench::kRequest;

struct World {
    World() : anthropic(kAnthropicAnswer), chat(kChatAnswer) {
        // The process id keeps runs going on at the same time in separate folders.
        dir = std::filesystem::temp_directory_path() / ("bench-proxy-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("BRINDLE_CONFIG_DIR", dir.string().c_str(), 1);
        ::setenv("HOME", dir.string().c_str(), 1);
        // Follows the setenv calls, so that settings read later come from the temporary folder.
        brindle::device_settings::reset_for_tests();
        db = *brindle::database::Database::init_at(dir / "brindle.db");
        brindle::core::Provider p;
        p.id = "bench";
        p.name = "bench";
        p.settings_config =
            *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:)" +
                                  std::to_string(anthropic.port()) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        (void)brindle::database::dao::providers::save_provider(*db, "claude", p);
        (void)brindle::database::dao::providers::set_current_provider(*db, "claude", "bench");
        // Copies the first provider, then replaces the id and the settings so that requests go to
        // the chat upstream's port; the api_format below marks that upstream as speaking the chat
        // format.
        brindle::core::Provider c = p;
        c.id = "chat";
        c.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:)" +
                                                  std::to_string(chat.port()) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        c.meta.emplace();
        c.meta->api_format = "openai_chat";
        (void)brindle::database::dao::providers::save_provider(*db, "claude", c);
        // The relay itself is measured here, not the request log.
        if (auto g = brindle::database::dao::proxy::get_global_proxy_config(*db)) {
            g->enable_logging = false;
            (void)brindle::database::dao::proxy::update_global_proxy_config(*db, *g);
        }
        brindle::proxy::server::ProxyConfig cfg;
        // Port 0 lets the system choose a free one; the real port is known only from the result of
        // start().
        cfg.listen_port = 0;
        server = std::make_unique<brindle::proxy::server::ProxyServer>(cfg, db);
        port = server->start()->port;
    }
    ~World() {
        // The server goes first because it uses the database, and the folder goes last because the
        // database file is in it. The upstreams are members, so they are destroyed after this
        // body, when the proxy no longer needs them.
        server.reset();
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    FixedUpstream anthropic, chat;
    std::filesystem::path dir;
    brindle::database::DatabasePtr db;
    std::unique_ptr<brindle::proxy::server::ProxyServer> server;
    int port = 0;
};

World& world() {
    // Initialization of a local static is thread-safe, so 16 benchmark threads arriving together
    // still build a single World.
    static World w;
    return w;
}

// libcurl treats a return value other than the full byte count as a write error and fails the
// transfer; with no callback it would print the answers to stdout.
std::size_t discard(char*, std::size_t s, std::size_t n, void*) {
    return s * n;
}

void post_loop(benchmark::State& state, const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" and waiting for an
    // interim reply that the fake upstream never sends.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the data, which works because kRequest lives as
    // long as the program.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kRequest.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kRequest.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    // Keeps a proxy named in the environment, such as http_proxy, out of the loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Reusing one handle per thread keeps its connection alive, so connecting is paid for about
    // once and not on each request.
    for (auto _ : state) {
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

// Like a real device, the settings file names the current provider too, so the
// per-request look at the device settings meets a file.
void switch_current(const char* id) {
    (void)brindle::database::dao::providers::set_current_provider(*world().db, "claude", id);
    (void)brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string(id));
}

void BM_Direct(benchmark::State& state) {
    post_loop(state, "http://127.0.0.1:" + std::to_string(world().anthropic.port()) + "/v1/messages");
}
void BM_ProxyPassthrough(benchmark::State& state) {
    // One thread switches for all of them: the benchmark library holds every thread at the start
    // of the loop until all have arrived, so no request is timed before the switch.
    if (state.thread_index() == 0) switch_current("bench");
    post_loop(state, "http://127.0.0.1:" + std::to_string(world().port) + "/v1/messages");
}
void BM_ProxyConvertedViaChat(benchmark::State& state) {
    if (state.thread_index() == 0) switch_current("chat");
    post_loop(state, "http://127.0.0.1:" + std::to_string(world().port) + "/v1/messages");
}
void BM_ProxyStartToListening(benchmark::State& state) {
    for (auto _ : state) {
        brindle::proxy::server::ProxyConfig cfg;
        cfg.listen_port = 0;
        brindle::proxy::server::ProxyServer s(cfg, world().db);
        auto info = s.start();
        benchmark::DoNotOptimize(info);
        // The server is stopped by hand while the clock is paused, because its destructor runs at
        // the end of the iteration, after timing has resumed.
        state.PauseTiming();
        (void)s.stop();
        state.ResumeTiming();
    }
}

// Wall time is used because much of a request is spent waiting while other threads work, which the
// calling thread's CPU time would not show.
BENCHMARK(BM_Direct)->UseRealTime()->Threads(1)->Threads(16);
BENCHMARK(BM_ProxyPassthrough)->UseRealTime()->Threads(1)->Threads(16);
BENCHMARK(BM_ProxyConvertedViaChat)->UseRealTime()->Threads(1)->Threads(16);
BENCHMARK(BM_ProxyStartToListening)->UseRealTime()->Iterations(50);

} // namespace
