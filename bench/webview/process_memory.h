// Proportional memory (PSS) of a process and of a process with everything it
// started (the web view's helper with WebKit's web and network processes).
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace bench_memory {

inline long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// The parent of a live process; 0 when it is gone.
inline pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// The ids of the live processes.
inline std::vector<pid_t> processes() {
    std::vector<pid_t> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos)
            all.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return all;
}

// `root` and every process below it.
inline std::vector<pid_t> tree_of(pid_t root) {
    std::vector<pid_t> tree{root};
    const std::vector<pid_t> all = processes();
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t p : all)
            if (parent_of(p) == tree[i]) tree.push_back(p);
    return tree;
}

// Each process of the tree by its name, with its PSS: "pavo 28 MB, ...".
inline std::string tree_pss_parts(pid_t root) {
    std::string out;
    for (pid_t p : tree_of(root)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(pss_kb(p) / 1024) + " MB";
    }
    return out;
}

// What holds a process's memory: its largest kinds of mapping by PSS
// ("anonymous 60 MB, heap 20 MB, libwebkit2gtk 7 MB").
inline std::string largest_mappings(pid_t pid, std::size_t n = 3) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kb;
    std::string line, name;
    while (std::getline(smaps, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            kb[name] += std::stol(line.substr(4));
            continue;
        }
        const std::size_t dash = line.find('-'), space = line.find(' ');
        if (dash == std::string::npos || space == std::string::npos || dash > space) continue;
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode;
        fields >> range >> perms >> offset >> device >> inode;
        name.clear(); // an anonymous mapping's line ends at its inode
        std::getline(fields >> std::ws, name);
        if (name.empty()) name = "anonymous";
        else if (name.find('/') != std::string::npos) name = name.substr(name.rfind('/') + 1);
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [what, size] : kb) sorted.emplace_back(size, what);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string out;
    for (std::size_t i = 0; i < sorted.size() && i < n; ++i)
        out += (out.empty() ? "" : ", ") + sorted[i].second + " " + std::to_string(sorted[i].first / 1024) + " MB";
    return out;
}

// The tree's resident pages counted once each, in KB: what its PSS would be
// were no other program sharing them (pages shared with unrelated programs,
// the C library's say, count whole, so it is a little above that). Unlike
// PSS it does not drop while another instance runs. -1 when page frames
// cannot be read (they read as 0 without CAP_SYS_ADMIN).
inline long tree_resident_once_kb(pid_t root) {
    std::unordered_set<std::uint64_t> frames;
    std::vector<std::uint64_t> entries(65536);
    for (pid_t p : tree_of(root)) {
        std::ifstream maps("/proc/" + std::to_string(p) + "/maps");
        const int pagemap = ::open(("/proc/" + std::to_string(p) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (pagemap < 0) continue;
        std::string line;
        while (std::getline(maps, line)) {
            std::uint64_t from = 0, to = 0;
            if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &from, &to) != 2 || to <= from) continue;
            if (line.find("[vsyscall]") != std::string::npos) continue;
            // In bounded steps: some mappings reserve gigabytes they never touch.
            for (std::uint64_t page = from / 4096; page < to / 4096;) {
                const std::uint64_t step = std::min<std::uint64_t>(to / 4096 - page, entries.size());
                const ssize_t got = ::pread(pagemap, entries.data(), step * 8, static_cast<off_t>(page * 8));
                if (got <= 0) break;
                for (std::size_t k = 0; k < static_cast<std::size_t>(got) / 8; ++k)
                    if (entries[k] >> 63) frames.insert(entries[k] & ((std::uint64_t{1} << 55) - 1));
                page += static_cast<std::uint64_t>(got) / 8;
            }
        }
        ::close(pagemap);
    }
    if (frames.empty() || (frames.size() == 1 && frames.count(0))) return -1;
    return static_cast<long>(frames.size()) * 4;
}

// WebKit page processes on the machine outside `root`'s tree (another
// program's, another instance's): while they run, the libraries and fonts
// they share with the tree lower its PSS.
inline int other_page_processes(pid_t root) {
    const std::vector<pid_t> tree = tree_of(root);
    int n = 0;
    for (pid_t p : processes()) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "WebKitWebProces" && std::find(tree.begin(), tree.end(), p) == tree.end()) ++n;
    }
    return n;
}

inline long tree_pss_kb(pid_t root) {
    const std::vector<pid_t> tree = tree_of(root);
    long total = 0;
    for (pid_t p : tree) total += pss_kb(p);
    return total;
}

// The PSS of `root` and everything it started but the processes named in
// `left_out` (a bench's own X server, window manager and model: a user's are
// not the program's).
inline long tree_pss_kb_without(pid_t root, const std::vector<std::string>& left_out) {
    long total = 0;
    for (pid_t p : tree_of(root)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) total += pss_kb(p);
    }
    return total;
}

// The highest of `measure()`, read every `every` on a thread of its own
// while the object lives (the window's thread is not held by the reads).
class PeakSampler {
public:
    PeakSampler(std::function<long()> measure, std::chrono::milliseconds every = std::chrono::milliseconds(250))
        : measure_(std::move(measure)), thread_([this, every] {
              std::unique_lock lock(mutex_);
              while (!stop_) {
                  lock.unlock();
                  const long now = measure_();
                  lock.lock();
                  peak_ = std::max(peak_, now);
                  wake_.wait_for(lock, every, [this] { return stop_; });
              }
          }) {}
    ~PeakSampler() { stop(); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;
    // Stops the reads; the highest seen.
    long stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    std::function<long()> measure_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    long peak_ = 0;
    std::thread thread_;
};

} // namespace bench_memory
