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
// The window took the request but could not come forward in time (its
// thread busy): the later start says so instead of pretending it came.
constexpr std::string_view kNotForward = "pavo did not come forward\n";
// How long a holder may have no socket to ask before a later start says it
// cannot be reached: a starting holder makes its socket right after the lock.
constexpr auto kUnreachableFor = std::chrono::seconds(3);

// The error's own name ("EIO"): the words around it say what it means.
std::string error_name(int err) {
    const char* name = ::strerrorname_np(err);
    return name ? std::string(name) : std::to_string(err);
}

std::string quoted(const fs::path& path) {
    return "“" + path.string() + "”";
}

// Why the data folder itself cannot be made or used, and what to do.
std::string folder_words(const fs::path& folder, int err) {
    const std::string name = quoted(folder);
    switch (err) {
        case EROFS:
            return "Pavo 无法启动：数据文件夹 " + name +
                   " 所在的磁盘是只读的，无法在那里建立数据文件夹。请把这块磁盘重新挂载为可写后再启动 Pavo。";
        case EACCES:
        case EPERM:
            return "Pavo 无法启动：没有权限建立或打开数据文件夹 " + name +
                   "。请把它（和它所在的文件夹）交还给当前用户后再启动 Pavo。";
        case ENOSPC:
        case EDQUOT: return "Pavo 无法启动：磁盘空间已满，无法建立数据文件夹 " + name + "。请清理出空间后再启动 Pavo。";
        case ENOTDIR:
        case EEXIST:
            return "Pavo 无法启动：数据文件夹 " + name +
                   " 的位置上有一个同名的文件，而不是文件夹。请移走它后再启动 Pavo。";
        case ELOOP:
            return "Pavo 无法启动：数据文件夹 " + name + " 是一个循环的符号链接。请删除或修正这个链接后再启动 Pavo。";
        default:
            return "Pavo 无法启动：无法使用数据文件夹 " + name + "（" + error_name(err) +
                   "）。请检查这个文件夹和它所在的磁盘后再启动 Pavo。";
    }
}

// Not an errno: what is at the lock's place is no plain file.
constexpr int kNotRegular = -1;

// Why the folder's lock cannot be used, and what to do.
std::string lock_words(const fs::path& lock, int err) {
    const std::string name = quoted(lock);
    const std::string then =
        "Pavo 用它确认同一时间只有一个窗口使用这些数据；请删除它后再启动 Pavo，下次启动会重新建立。";
    switch (err) {
        case ELOOP: return "Pavo 无法启动：锁文件 " + name + " 是一个符号链接，不是 Pavo 自己建立的文件。" + then;
        case EISDIR: return "Pavo 无法启动：锁文件 " + name + " 是一个文件夹。" + then;
        case EACCES:
        case EPERM: return "Pavo 无法启动：没有权限打开锁文件 " + name + "（它属于另一个用户，或不允许读取）。" + then;
        case kNotRegular: return "Pavo 无法启动：锁文件 " + name + " 不是普通文件（是管道、套接字或设备）。" + then;
        default: return "Pavo 无法启动：无法使用锁文件 " + name + "（" + error_name(err) + "）。" + then;
    }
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

// The process at the socket's other end, and the user it runs as.
std::optional<ucred> peer_of(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials;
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

std::string socket_words(const fs::path& socket, bool folder) {
    return "Pavo 无法启动：" + quoted(socket) + (folder ? " 是一个文件夹" : " 不是 Pavo 的套接字") +
           "，而 Pavo 要在这个位置建立套接字，让之后的启动能找到已打开的窗口。请删除它后再启动 Pavo。";
}

std::string unreachable_words(const fs::path& folder) {
    return "另一个 Pavo 窗口正在使用数据文件夹 " + quoted(folder) + "，但无法联系它（" + quoted(folder / "pavo.sock") +
           " 没能建立，例如数据文件夹在只读磁盘上）。请直接切换到那个窗口；若已找不到它，请结束残留的 Pavo "
           "进程后再启动。";
}

std::string silent_words(const fs::path& folder, pid_t pid, bool answered) {
    const std::string who = pid > 0 ? "（进程 " + std::to_string(pid) + "）" : std::string();
    return std::string("已打开的 Pavo 窗口") + who + (answered ? "收到了请求，但没有响应，没能回到前台" : "没有应答") +
           "。它正在使用数据文件夹 " + quoted(folder) +
           "。请稍等片刻再启动 Pavo；若它一直没有响应，请结束该进程后再启动。";
}

// The listening socket of the holder, a stale one (of a holder that ended)
// replaced. -1 when it cannot be made on this disk (a read-only folder):
// the folder is held all the same. What stands at the socket's place and is
// no socket is left as it is, and said in `problem`.
int listen_at(const fs::path& socket, std::string& problem) {
    struct stat st {};
    if (::lstat(socket.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            problem = socket_words(socket, S_ISDIR(st.st_mode));
            return -1;
        }
        ::unlink(socket.c_str());
    }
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

enum class Asked { Answered, NotForward, Closed, Unreachable, OtherUser };

struct Asking {
    Asked asked = Asked::Unreachable;
    pid_t pid = 0; // the holder's process, once reached
};

// Asks the holder listening at `socket` to come forward, waiting for its
// answer until `deadline`.
Asking ask_holder(const fs::path& socket, std::chrono::steady_clock::time_point deadline) {
    Fd folder_fd;
    const std::optional<sockaddr_un> address = socket_address(socket, folder_fd);
    if (!address) return {};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return {};
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return {};
    const std::optional<ucred> peer = peer_of(fd.fd);
    if (!peer || peer->uid != ::geteuid()) return {Asked::OtherUser, peer ? peer->pid : 0};
    if (!send_all(fd.fd, kRequest)) return {Asked::Closed, peer->pid};
    const std::optional<std::string> answer = read_line(fd.fd, deadline);
    if (answer == kAnswer) return {Asked::Answered, peer->pid};
    return {answer == kNotForward ? Asked::NotForward : Asked::Closed, peer->pid};
}

// The lock's descriptor: the lock opened for writing (made when missing);
// on a disk or folder this user cannot write, the lock opened for reading,
// or the folder itself when no lock can be made there (flock holds on a
// descriptor opened for reading as well). -1 with `err` set otherwise.
int open_lock(const fs::path& folder, const fs::path& lock, int& err) {
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | flags, 0600));
    err = errno;
    if (fd.fd < 0 && (err == EROFS || err == EACCES)) {
        fd.fd = ::open(lock.c_str(), O_RDONLY | flags);
        if (fd.fd < 0 && errno == ENOENT) return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd.fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = kNotRegular;
        return -1;
    }
    return fd.release();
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

void WindowHold::serve(std::function<Forward()> come_forward) {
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
        const std::optional<ucred> peer = peer_of(client.fd);
        if (!peer || peer->uid != ::geteuid()) continue;
        const std::optional<std::string> request =
            read_line(client.fd, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        if (request != kRequest) continue;
        Forward came = Forward::Busy;
        try {
            came = come_forward_();
        } catch (const std::exception& e) {
            pavo_base::drop_error(e, "the later start is told the window did not come forward");
        }
        if (came != Forward::Closing) send_all(client.fd, came == Forward::Came ? kAnswer : kNotForward);
    }
}

HoldOutcome hold_or_hand_over(const fs::path& folder, std::chrono::milliseconds patience) {
    std::error_code made, there;
    fs::create_directories(folder, made);
    if (made && !fs::is_directory(folder, there)) return {.silent = folder_words(folder, made.value())};
    const fs::path lock = folder / "pavo.lock", socket = folder / "pavo.sock";
    int err = 0;
    Fd lock_fd(open_lock(folder, lock, err));
    if (lock_fd.fd < 0) {
        // A folder this user cannot enter fails at its lock: said as the folder's.
        if (err == EACCES && ::access(folder.c_str(), X_OK) != 0) return {.silent = folder_words(folder, err)};
        return {.silent = lock_words(lock, err)};
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + patience;
    auto reachable_at = start;
    for (;;) {
        if (::flock(lock_fd.fd, LOCK_EX | LOCK_NB) == 0) {
            std::string problem;
            const int listening = listen_at(socket, problem);
            if (!problem.empty()) return {.silent = problem};
            return {.hold = WindowHoldAccess::make(folder, lock_fd.release(), listening)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return {.silent = lock_words(lock, errno)};
        const Asking asking = ask_holder(socket, deadline);
        switch (asking.asked) {
            case Asked::Answered: return {.handed_over = true};
            case Asked::NotForward: return {.silent = silent_words(folder, asking.pid, true)};
            case Asked::OtherUser:
                return {.silent = "另一个用户的 Pavo 正在使用数据文件夹 " + quoted(folder) +
                                  "，这个窗口不能打开它。请用那个用户的身份使用 Pavo，或换一个数据文件夹。"};
            case Asked::Closed: reachable_at = std::chrono::steady_clock::now(); break; // starting or ending: again
            case Asked::Unreachable: break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (asking.asked == Asked::Unreachable && now - reachable_at >= kUnreachableFor && now < deadline)
            return {.silent = unreachable_words(folder)};
        if (now >= deadline) return {.silent = silent_words(folder, asking.pid, false)};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace pavo_data
