// A TLS front for the scripted loopback servers: accepts HTTPS on 127.0.0.1
// with a certificate for 127.0.0.1 (and any host names given) signed by a test CA made for this object
// (its PEM file is ca_file()), and pipes every connection to a plain
// backend port (an HttpServer). Clients that trust ca_file() see a verified
// https://127.0.0.1:PORT; one thread per connection, all joined by stop().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class TlsFront {
public:
    explicit TlsFront(int backend_port, const std::vector<std::string>& names = {});
    ~TlsFront(); // stop()
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int port() const;
    std::string base_url() const; // "https://127.0.0.1:PORT"
    // Connections accepted from now on go to `backend_port` (a front kept for a
    // whole test program, before each test's own server).
    void forward_to(int backend_port);
    const std::filesystem::path& ca_file() const;
    // Handshakes so far, and of them those that resumed an earlier session.
    int handshakes() const;
    int resumed() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testing_support
