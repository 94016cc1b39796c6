// A bare HTTP/1.1 client over one loopback TCP connection, so tests control
// every byte (Host, Expect, keep-alive) and see the answer as sent.
#pragma once

#include <string>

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
    explicit RawClient(int port);
    ~RawClient();
    bool send(const std::string& bytes);
    // Reads one answer (Content-Length or chunked); status 0 when the connection ended first.
    RawAnswer read_answer();
    // True when the server closed the connection (reads end of stream).
    bool wait_closed();

    int fd() const { return fd_; }

private:
    bool fill();
    int fd_ = -1;
    std::string buf_;
};

// `text` compressed as gzip (what an upstream sends with Content-Encoding: gzip).
std::string gzip(const std::string& text);

std::string get(int port, const std::string& path, const std::string& extra_headers = "");
RawAnswer request(int port, const std::string& raw);

} // namespace proxytest
