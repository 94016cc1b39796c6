/*
 * Finds processes by reading /proc and judging each one by two independent signs: descent from
 * this process, and a unique entry in its environment. The constructor notes the descendants that
 * already exist and then sets the mark, so children started later inherit it. Each query walks
 * /proc afresh and accepts either sign, because a reparented process loses its descent and one
 * started with another environment loses the mark. Waiting and the final kill both build on that
 * query.
 */
#include "testing/process_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

constexpr const char* kMarkVariable = "TESTING_STARTED_BY";

struct Stat {
    pid_t ppid = 0;
    char state = '?';
};

// The bytes of a /proc file; what could be read when the process ends
// meanwhile (streams would throw then), "" when it is gone already.
std::string read_all(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    // A /proc file gives no size to rely on, so it is read in chunks until read returns 0 at the
    // end or a negative value on failure; either way the bytes already gathered are kept.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

bool read_stat(pid_t pid, Stat& out) {
    const std::string line = read_all("/proc/" + std::to_string(pid) + "/stat");
    // The name stands in parentheses and may itself hold spaces or a ')', so parsing starts after
    // the last one: "42 (a) b) S 7" gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    rest >> out.state >> out.ppid;
    return static_cast<bool>(rest);
}

std::map<pid_t, Stat> all_processes() {
    std::map<pid_t, Stat> all;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // Entries such as "self" parse as 0 and are skipped; a name with trailing letters
            // leaves end short of the terminator.
            if (pid <= 0 || !end || *end != '\0') continue;
            Stat s;
            if (read_stat(static_cast<pid_t>(pid), s)) all.emplace(static_cast<pid_t>(pid), s);
        }
        ::closedir(dir);
    }
    return all;
}

bool live(const Stat& s) {
    return s.state != 'Z' && s.state != 'X';
}

// Walks down from root through the parent links: with 11 under 10 and 12 under 11, root 10 gives
// {11, 12}. The snapshot is not taken at one instant, so insert's result guards against expanding
// a pid twice. Zombies are kept here and filtered by the caller.
std::set<pid_t> descendants(const std::map<pid_t, Stat>& all, pid_t root) {
    std::set<pid_t> out;
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, s] : all)
            if (s.ppid == parent && out.insert(pid).second) frontier.push_back(pid);
    }
    return out;
}

bool carries(pid_t pid, const std::string& entry) {
    const std::string env = read_all("/proc/" + std::to_string(pid) + "/environ");
    for (std::size_t at = env.find(entry); at != std::string::npos; at = env.find(entry, at + 1)) {
        // Entries are separated by NUL, so a match must fill a whole one: "A=1" must be found
        // neither in "BA=1" nor in "A=12".
        const bool starts = at == 0 || env[at - 1] == '\0';
        const std::size_t after = at + entry.size();
        if (starts && (after == env.size() || env[after] == '\0')) return true;
    }
    return false;
}

std::string new_mark() {
    static std::atomic<int> counter{0};
    // The pid separates test processes, the counter separates watches within one process, and the
    // clock separates runs that get the same pid.
    return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

std::string describe_process(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string name = read_all(base + "/comm");
    if (name.empty()) return {};
    while (!name.empty() && name.back() == '\n') name.pop_back();
    std::string cmdline = read_all(base + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    while (!cmdline.empty() && cmdline.back() == ' ') cmdline.pop_back();
    return std::to_string(pid) + " " + name + ": " + cmdline.substr(0, 300);
}

StartedProcesses::StartedProcesses() : mark_(new_mark()) {
    // Taken before the mark is set, so a child already running shows neither sign and is not
    // counted.
    before_ = descendants(all_processes(), ::getpid());
    env_.set(kMarkVariable, mark_);
}

StartedProcesses::~StartedProcesses() {
    // A process may start another between the snapshot and its own death, so the search is
    // repeated, up to three rounds with 100 ms for the killed ones to go.
    for (int round = 0; round < 3; ++round) {
        const auto left = running();
        if (left.empty()) break;
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<pid_t> StartedProcesses::running() const {
    const auto all = all_processes();
    const pid_t self = ::getpid();
    const std::set<pid_t> ours = descendants(all, self);
    const std::string entry = std::string(kMarkVariable) + "=" + mark_;
    std::vector<pid_t> out;
    for (const auto& [pid, s] : all) {
        if (pid == self || !live(s)) continue;
        const bool started_since = ours.contains(pid) && !before_.contains(pid);
        if (started_since || carries(pid, entry)) out.push_back(pid);
    }
    return out;
}

std::vector<std::string> StartedProcesses::survivors(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The first look comes before any wait, so a limit of zero still gives one check.
    std::vector<pid_t> left = running();
    while (!left.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = running();
    }
    std::vector<std::string> out;
    for (pid_t pid : left)
        if (auto text = describe_process(pid); !text.empty()) out.push_back(text);
    return out;
}

std::string environment_value(pid_t pid, const std::string& name) {
    const std::string env = read_all("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = name + "=";
    // Steps from entry to entry, so a name matches only at an entry's start. For "BC" in "A=1",
    // NUL, "BC=2", NUL: the first entry ends at 3, the next starts at 4 and ends at 8, and the
    // value has 8 - 4 - 3 = 1 character. min covers a last entry without a NUL.
    for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = std::min(env.find('\0', at), env.size());
        if (env.compare(at, key.size(), key) == 0) return env.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return "";
}

} // namespace testing_support
