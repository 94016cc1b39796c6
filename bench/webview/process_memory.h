// Proportional memory (PSS) of a process and of a process with everything it
// started (the web view's helper with WebKit's web and network processes).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

inline long tree_pss_kb(pid_t root) {
    const std::vector<pid_t> tree = tree_of(root);
    long total = 0;
    for (pid_t p : tree) total += pss_kb(p);
    return total;
}

} // namespace bench_memory
