#include "pavo_data/window_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "pavo_base/errors.h"

namespace fs = std::filesystem;

namespace pavo_data {

namespace {

constexpr std::string_view kRequest = "pavo come forward\n";
constexpr std::string_view kAnswer = "pavo came forward\n";

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Owns a descriptor.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
};

// The socket's address. A folder deep enough for its path not to fit in
// an address is reached through a descriptor of the folder, which `folder_fd`
// keeps open for as long as the address is used.
std::optional<sockaddr_un> socket_address(const fs::path& socket, Fd& folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket.native();
    if (path.size() >= sizeof address.sun_path) {
        folder_fd.fd = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd.fd < 0) return std::nullopt;
        path = "/proc/self/fd/" + std::to_string(folder_fd.fd) + "/" + socket.filename().native();
        if (path.size() >= sizeof address.sun_path) return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The user the process at the socket's other end runs as.
std::optional<uid_t> peer_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One line of at most 64 bytes, read until `deadline`; nothing when the
// other end closed, went quiet or sent something longer.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    while (line.size() < 64) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.push_back(c);
        if (c == '\n') return line;
    }
    return std::nullopt;
}

// The listening socket of the holder, a stale one (of a holder that ended)
// replaced; -1 when it cannot be made, and the folder is held all the same.
int listen_at(const fs::path& socket) {
    ::unlink(socket.c_str());
    Fd folder_fd;
    const std::optional<sockaddr_un> address = socket_address(socket, folder_fd);
    if (!address) return -1;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return -1;
    // Only this user may reach it; the server also checks who connected.
    const mode_t previous = ::umask(077);
    const int bound = ::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    ::umask(previous);
    if (bound != 0 || ::listen(fd.fd, 16) != 0) return -1;
    return fd.release();
}

enum class Asked { Answered, Closed, Unreachable, OtherUser };

// Asks the holder listening at `socket` to come forward, waiting for its
// answer until `deadline`.
Asked ask_holder(const fs::path& socket, std::chrono::steady_clock::time_point deadline) {
    Fd folder_fd;
    const std::optional<sockaddr_un> address = socket_address(socket, folder_fd);
    if (!address) return Asked::Unreachable;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return Asked::Unreachable;
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return Asked::Unreachable;
    if (peer_user(fd.fd) != ::geteuid()) return Asked::OtherUser;
    if (!send_all(fd.fd, kRequest)) return Asked::Closed;
    const std::optional<std::string> answer = read_line(fd.fd, deadline);
    return answer == kAnswer ? Asked::Answered : Asked::Closed;
}

} // namespace

struct WindowHoldAccess {
    static std::unique_ptr<WindowHold> make(fs::path folder, int lock_fd, int listen_fd) {
        return std::unique_ptr<WindowHold>(new WindowHold(std::move(folder), lock_fd, listen_fd));
    }
};

WindowHold::WindowHold(fs::path folder, int lock_fd, int listen_fd)
    : folder_(std::move(folder)), lock_fd_(lock_fd), listen_fd_(listen_fd) {}

WindowHold::~WindowHold() {
    stop_serving();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        // Still held: no other holder has made a socket there yet.
        ::unlink((folder_ / "pavo.sock").c_str());
    }
    // Closing the lock's descriptor lets the folder go.
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void WindowHold::serve(std::function<void()> come_forward) {
    if (listen_fd_ < 0 || server_.joinable()) return;
    if (::pipe2(stop_fd_, O_CLOEXEC) != 0) return;
    come_forward_ = std::move(come_forward);
    server_ = pavo_jobs::start_thread([this] { answer_requests(); });
}

void WindowHold::stop_serving() {
    if (!server_.joinable()) return;
    const char stop = 's';
    while (::write(stop_fd_[1], &stop, 1) < 0 && errno == EINTR) {}
    server_.join();
    ::close(stop_fd_[0]);
    ::close(stop_fd_[1]);
    stop_fd_[0] = stop_fd_[1] = -1;
}

void WindowHold::answer_requests() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        Fd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.fd < 0) continue;
        // Another user's process gets nothing from this window.
        if (peer_user(client.fd) != ::geteuid()) continue;
        const std::optional<std::string> request =
            read_line(client.fd, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        if (request != kRequest) continue;
        try {
            come_forward_();
        } catch (const std::exception& e) {
            pavo_base::drop_error(e, "the later start is answered all the same: it ends, this window stays");
        }
        send_all(client.fd, kAnswer);
    }
}

HoldOutcome hold_or_hand_over(const fs::path& folder, std::chrono::milliseconds patience) {
    fs::create_directories(folder);
    const fs::path lock = folder / "pavo.lock", socket = folder / "pavo.sock";
    Fd lock_fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock_fd.fd < 0) fail("cannot open the data folder's lock", lock, errno);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(lock_fd.fd, LOCK_EX | LOCK_NB) == 0) {
            const int listening = listen_at(socket);
            return {.hold = WindowHoldAccess::make(folder, lock_fd.release(), listening)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) fail("cannot lock the data folder", lock, errno);
        switch (ask_holder(socket, deadline)) {
            case Asked::Answered: return {.handed_over = true};
            case Asked::OtherUser: return {.silent = "another user's program holds the data folder " + folder.string()};
            case Asked::Closed:
            case Asked::Unreachable: break; // still starting, or ending: asked again
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return {.silent = "another Pavo window holds the data folder " + folder.string() + " and did not answer"};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace pavo_data
