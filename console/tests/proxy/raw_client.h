// A bare HTTP/1.1 client over one loopback TCP connection, so tests control
// every byte (Host, Expect, keep-alive) and see the answer as sent.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace proxytest {

struct RawAnswer {
    int status = 0;
    std::string head;      // status line and headers
    std::string body;      // de-chunked
    bool closed = false;   // the server announced it closes the connection after the answer
    bool complete = false; // the body ended as announced (length reached, last chunk read)
};

class RawClient {
public:
    // Each read waits for the server at most `wait`.
    explicit RawClient(int port, std::chrono::milliseconds wait = std::chrono::seconds(10));
    ~RawClient();
    bool send(const std::string& bytes);
    // Reads one answer (Content-Length or chunked); status 0 when the connection ended first.
    RawAnswer read_answer();
    // True when the server closed the connection (reads end of stream).
    bool wait_closed();
    // Reads until the bytes received so far contain `text` (false when the
    // connection ended or nothing came for 10 s); they stay for read_answer.
    bool wait_for(const std::string& text);

    int fd() const { return fd_; }

private:
    bool fill();
    int fd_ = -1;
    std::string buf_;
};

// A listening TCP socket on 127.0.0.1 and a free port, for the tests' own
// upstreams; -1 when none could be made.
int listen_on_loopback(int& port);
// Reads one request from a test upstream's connection: its head, then as many
// body bytes as it announces. False when the connection ended first.
bool read_one_request(int fd);

// `text` compressed as gzip (what an upstream sends with Content-Encoding: gzip).
std::string gzip(const std::string& text);

std::string get(int port, const std::string& path, const std::string& extra_headers = "");
RawAnswer request(int port, const std::string& raw, std::chrono::milliseconds wait = std::chrono::seconds(10));

// Bytes the other end of the loopback connection `fd` (a socket of this
// machine) has received and not yet read, from its receive queue in
// /proc/net/tcp; none once that socket is gone.
std::optional<unsigned long> unread_by_peer(int fd);

// TCP connections of this process whose remote port is `port`, in the given
// state of /proc/net/tcp ("01" established, "08" close-wait).
int connections_to(int port, const std::string& state);

// While it lives, this process has no file descriptor left: its soft limit is
// lowered to the descriptors open now and the rest are taken by /dev/null.
// Made and ended on the test's thread while the code under test waits.
class DescriptorsExhausted {
public:
    DescriptorsExhausted();
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
    // True when a socket could not be opened at the end of the making.
    bool held() const { return held_; }

private:
    unsigned long saved_ = 0;
    std::vector<int> taken_;
    bool held_ = false;
};

// Asks `done` every 20 ms until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace proxytest
