/*
 * Ends TLS on a loopback port and relays the decrypted bytes to a plain backend port, with the
 * replies going back encrypted. The constructor makes the certificates, binds a port picked by the
 * kernel and starts an acceptor thread. That thread gives each client a worker, which does the
 * handshake, connects to the backend and pumps until one side ends or stop() is called. The mutex
 * guards the lists of workers and descriptors; the settings and counters that threads share are
 * atomic. Workers only shut listed descriptors down, and stop() closes them after joining the
 * threads, so a number cannot be reused while a worker still holds it.
 */
#include "testing/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/temp_env.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The command's output is dropped, so the exception names the command but not the reason it
// failed.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A CA and a leaf for 127.0.0.1 (and `names`) in `dir` (EC keys: quick to make).
void make_certificates(const fs::path& dir, const std::vector<std::string>& names) {
    const std::string d = dir.string();
    std::string alt = "IP:127.0.0.1,DNS:localhost";
    for (const std::string& name : names) alt += ",DNS:" + name;
    std::ofstream(dir / "leaf.ext") << "subjectAltName=" << alt
                                    << "\nbasicConstraints=CA:FALSE\n"
                                       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=PavoTestCA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout " +
        d + "/ca.key -out " + d + "/ca.pem");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout " + d +
        "/leaf.key -out " + d + "/leaf.csr");
    // Signs the leaf with the CA key. The extensions come from leaf.ext, as the signing request
    // itself carries no alternative names.
    run("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -days 2"
        " -extfile " +
        d + "/leaf.ext -out " + d + "/leaf.pem");
}

// Returns a connected descriptor that the caller must see closed, or -1 if nothing accepts on the
// port.
int connect_backend(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct TlsFront::Impl {
    TempDir dir;
    fs::path ca;
    // Read once per connection, after its handshake, so a change by forward_to() leaves
    // connections already being pumped on their old backend.
    std::atomic<int> backend{0};
    int listener = -1;
    int port = 0;
    SSL_CTX* ctx = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<int> handshakes{0}, resumed{0};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> workers;
    // Holds client and backend sockets alike, so that stop() can shut them down and wake workers
    // blocked on them.
    std::vector<int> open_fds;

    void serve(int client) {
        // OpenSSL writes with write(): a client that closed first (a proxy stopping with a
        // kept connection) makes the write fail with EPIPE instead of ending the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, client);
        int upstream = -1;
        const bool accepted = SSL_accept(ssl) == 1;
        if (accepted) {
            ++handshakes;
            if (SSL_session_reused(ssl)) ++resumed;
        }
        // The backend is contacted only after a successful handshake; a client that rejects the
        // certificate never shows up there.
        if (accepted && (upstream = connect_backend(backend)) >= 0) {
            {
                std::lock_guard lock(mutex);
                open_fds.push_back(upstream);
            }
            pump(ssl, client, upstream);
        }
        // Sends the TLS close notice through the client socket, so it has to come before that
        // socket is shut down.
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::shutdown(client, SHUT_RDWR);
        if (upstream >= 0) ::shutdown(upstream, SHUT_RDWR);
    }

    void pump(SSL* ssl, int client, int upstream) {
        char buffer[65536];
        while (!stopping) {
            // Bytes OpenSSL has already decrypted no longer make the socket readable, so poll()
            // could sleep while they wait. In that case the loop goes straight to SSL_read.
            if (SSL_pending(ssl) == 0) {
                pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
                // The 200 ms limit lets an idle connection notice `stopping`.
                if (::poll(fds, 2, 200) <= 0) continue;
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::read(upstream, buffer, sizeof buffer);
                    if (n <= 0) return;
                    if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) return;
                }
                // Without this check SSL_read would block when only the backend had data, and
                // later replies would be held up.
                if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            }
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) continue;
                return;
            }
            // A write may take only part of the data: of 1000 bytes, 600 may go first, and the
            // next round sends the 400 from offset 600.
            for (int off = 0; off < n;) {
                const ssize_t w = ::write(upstream, buffer + off, static_cast<std::size_t>(n - off));
                if (w <= 0) return;
                off += static_cast<int>(w);
            }
        }
    }
};

TlsFront::TlsFront(int backend_port, const std::vector<std::string>& names) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.backend = backend_port;
    make_certificates(m.dir.path(), names);
    m.ca = m.dir.path() / "ca.pem";
    m.ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(m.ctx, (m.dir.path() / "leaf.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m.ctx, (m.dir.path() / "leaf.key").c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS front: certificate not usable");
    m.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m.listener, 64) != 0)
        throw std::runtime_error("TLS front: cannot listen");
    // The address was bound with port 0, so the kernel chose a free port, and it has to be read
    // back here.
    socklen_t len = sizeof addr;
    ::getsockname(m.listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m.port = ntohs(addr.sin_port);
    m.acceptor = std::thread([&m] {
        while (!m.stopping) {
            pollfd p{m.listener, POLLIN, 0};
            // Wakes every 100 ms to check `stopping`, because stop() joins this thread before it
            // closes the listener.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(m.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(m.mutex);
            m.open_fds.push_back(client);
            m.workers.emplace_back([&m, client] { m.serve(client); });
        }
    });
}

TlsFront::~TlsFront() {
    stop();
}

void TlsFront::stop() {
    Impl& m = *impl_;
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (m.stopping.exchange(true)) return;
    // Once the acceptor has ended, no new client or worker can be added to the lists handled
    // below.
    if (m.acceptor.joinable()) m.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m.mutex);
        for (int fd : m.open_fds) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so that they can be joined without the mutex, which a worker
        // may still need to add its backend socket.
        workers.swap(m.workers);
    }
    for (auto& t : workers) t.join();
    for (int fd : m.open_fds) ::close(fd);
    if (m.listener >= 0) ::close(m.listener);
    SSL_CTX_free(m.ctx);
}

int TlsFront::port() const {
    return impl_->port;
}

void TlsFront::forward_to(int backend_port) {
    impl_->backend = backend_port;
}

std::string TlsFront::base_url() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}

const fs::path& TlsFront::ca_file() const {
    return impl_->ca;
}

int TlsFront::handshakes() const {
    return impl_->handshakes;
}

int TlsFront::resumed() const {
    return impl_->resumed;
}

} // namespace testing_support
