#include "pavo_runtime/bridge/takeover_listeners.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_process/process_table.h"
#include "pavo_process/process_tree.h"

namespace fs = std::filesystem;

namespace pavo_runtime::bridge {

namespace {

// Socket inodes listening on the loopback or wildcard address at `port`.
std::set<std::string> listening_inodes(int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
            fields >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || st != "0A") continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

bool descends_from(pid_t pid, std::span<const pid_t> ours) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (std::find(ours.begin(), ours.end(), pid) != ours.end()) return true;
        const auto stat = pavo_process::read_stat(pid);
        if (!stat) return false;
        pid = stat->ppid;
    }
    return false;
}

bool all_gone(const std::vector<pavo_process::ProcessId>& holders) {
    return std::none_of(holders.begin(), holders.end(), pavo_process::process_alive);
}

} // namespace

void kill_local_takeover(int port, std::span<const pid_t> ours) {
    try {
        if (ours.empty()) return;
        const auto inodes = listening_inodes(port);
        if (inodes.empty()) return;
        // Each holder by its number and start time: the signals reach it alone,
        // never a process that took its number once it ended.
        std::vector<pavo_process::ProcessId> holders;
        std::error_code ec;
        for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
            const std::string name = proc->path().filename();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            const pid_t pid = std::stoi(name);
            std::error_code fd_ec;
            for (fs::directory_iterator fd(proc->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
                 fd.increment(fd_ec)) {
                std::error_code link_ec;
                const std::string target = fs::read_symlink(fd->path(), link_ec).string();
                if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) {
                    const auto stat = pavo_process::read_stat(pid);
                    if (stat && descends_from(pid, ours)) holders.push_back({pid, stat->start_time});
                    break;
                }
            }
        }
        pavo_process::signal_processes(holders, SIGTERM);
        for (int i = 0; i < 100 && !all_gone(holders); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pavo_process::signal_processes(holders, SIGKILL); // what still runs
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "stopping the listeners is best effort; the caller goes on");
    }
}

} // namespace pavo_runtime::bridge
