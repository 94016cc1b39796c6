// An upstream on loopback that holds the second event of its one stream until
// the test lets it go.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "raw_client.h"

namespace proxytest {

using namespace std::chrono_literals;

// An upstream that answers one request with an event stream whose second event
// is written only once `release` is fulfilled: a proxy that buffers the answer
// never shows the client the first event, and the test's client waits in vain.
class GatedStreamUpstream {
public:
    GatedStreamUpstream(std::string first, std::string second) : first_(std::move(first)), second_(std::move(second)) {
        listener_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~GatedStreamUpstream() {
        release();
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void release() {
        std::call_once(released_, [this] { gate_.set_value(); });
    }
    // Whether the second event waited for the release (not for the 10 s fallback).
    bool second_waited_for_release() const { return waited_.load(); }

private:
    static std::string chunk(const std::string& data) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    }
    void write_all(int fd, const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        char buf[4096];
        if (!read_one_request(fd)) return (void)::close(fd);
        write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          chunk(first_));
        waited_ = gate_future_.wait_for(10s) == std::future_status::ready;
        write_all(fd, chunk(second_) + "0\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {}
        ::close(fd);
    }

    std::string first_, second_;
    int listener_ = -1;
    int port_ = 0;
    std::promise<void> gate_;
    std::shared_future<void> gate_future_ = gate_.get_future().share();
    std::once_flag released_;
    std::atomic<bool> waited_{false};
    std::thread thread_;
};

} // namespace proxytest
