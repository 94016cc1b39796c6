#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace proxytest {

int listen_on_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

bool read_one_request(int fd) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t head_end = in.find("\r\n\r\n") + 4;
    std::string lower;
    for (char c : in.substr(0, head_end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    if (auto p = lower.find("content-length:"); p != std::string::npos)
        length = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
    while (in.size() < head_end + length) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

RawClient::RawClient(int port, std::chrono::milliseconds wait) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawClient::fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
}

RawAnswer RawClient::read_answer() {
    RawAnswer a;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return a;
    a.head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    a.status = std::atoi(a.head.c_str() + 9);
    std::string lower;
    for (char c : a.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.closed = lower.find("connection: close") != std::string::npos;
    if (a.status == 100) return a;
    if (auto p = lower.find("content-length:"); p != std::string::npos) {
        std::size_t len = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
        while (buf_.size() < len)
            if (!fill()) break;
        a.body = buf_.substr(0, len);
        a.complete = a.body.size() == len;
        buf_.erase(0, std::min(len, buf_.size()));
    } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        for (;;) {
            std::size_t eol;
            while ((eol = buf_.find("\r\n")) == std::string::npos)
                if (!fill()) return a;
            std::size_t size = std::strtoul(buf_.c_str(), nullptr, 16);
            while (buf_.size() < eol + 2 + size + 2)
                if (!fill()) return a;
            a.body.append(buf_, eol + 2, size);
            buf_.erase(0, eol + 2 + size + 2);
            if (size == 0) {
                a.complete = true;
                break;
            }
        }
        a.complete = true;
    } else {
        a.complete = true;
    }
    return a;
}

bool RawClient::wait_closed() {
    char tmp[256];
    for (;;) {
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

std::string gzip(const std::string& text) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(text.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

bool RawClient::wait_for(const std::string& text) {
    while (buf_.find(text) == std::string::npos)
        if (!fill()) return false;
    return true;
}

RawAnswer request(int port, const std::string& raw, std::chrono::milliseconds wait) {
    RawClient c(port, wait);
    c.send(raw);
    return c.read_answer();
}

std::string get(int port, const std::string& path, const std::string& extra) {
    return request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n").body;
}

int connections_to(int port, const std::string& state) {
    // Only this process's sockets: the other tests of a parallel run hold
    // connections of their own, and one of them may meet a port of the same
    // number (a client's ephemeral port, say).
    std::set<std::string> own;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) own.insert(target.substr(8, target.size() - 9));
    }
    char want[8];
    std::snprintf(want, sizeof want, "%04X", port);
    // The kernel lists the table in pieces, and a socket that moves while it
    // is read can be listed twice or not at all: sockets are counted once
    // each, and the table is read until two readings agree.
    auto reading = [&] {
        std::set<std::string> found;
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (remote.substr(remote.find(':') + 1) == want && st == state && own.contains(inode)) found.insert(inode);
        }
        return found;
    };
    std::set<std::string> last = reading();
    for (int i = 0; i < 10; ++i) {
        std::set<std::string> next = reading();
        if (next == last) break;
        last = std::move(next);
    }
    return static_cast<int>(last.size());
}

std::optional<unsigned long> unread_by_peer(int fd) {
    sockaddr_in self{}, peer{};
    socklen_t n = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &n) != 0) return std::nullopt;
    n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return std::nullopt;
    // The table prints an address as its four bytes read as one host-order
    // number, and the port in hex: the peer's socket has our ends swapped.
    char local[16], remote[16];
    std::snprintf(local, sizeof local, "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
    std::snprintf(remote, sizeof remote, "%08X:%04X", self.sin_addr.s_addr, ntohs(self.sin_port));
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, st, queues;
        fields >> slot >> from >> to >> st >> queues;
        if (from != local || to != remote) continue;
        return std::strtoul(queues.c_str() + queues.find(':') + 1, nullptr, 16);
    }
    return std::nullopt;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DescriptorsExhausted::DescriptorsExhausted() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    saved_ = limit.rlim_cur;
    std::size_t open_now = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, open_now + 16);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    held_ = probe < 0 && errno == EMFILE;
    if (probe >= 0) ::close(probe);
}

DescriptorsExhausted::~DescriptorsExhausted() {
    for (int fd : taken_) ::close(fd);
    if (saved_ == 0) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = saved_;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace proxytest
