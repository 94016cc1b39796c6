/*
 * Answers from /proc which processes run: read_stat parses one stat line and the other functions
 * build on it. process_group and process_tree each work on one snapshot from all_processes, while
 * process_alive and in_group read afresh and compare the start time, so a reused id does not pass.
 * No state is kept between calls.
 */
#include "pavo_process/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace pavo_process {

std::optional<StatLine> read_stat(pid_t pid) {
    // Plain reads: a process that ends while it is read fails the read (ESRCH),
    // which a file stream would throw.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string line(buf, static_cast<std::size_t>(n));
    // The command name in field 2 may itself hold spaces and parentheses, so parsing starts after
    // the last ')': from "42 (a) b) S 1 42" the rest is " S 1 42", which gives state S, parent 1
    // and group 42.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    StatLine s;
    std::string skip;
    rest >> s.state >> s.ppid >> s.pgrp;
    // Fields 6 to 21 come before the start time (field 22).
    for (int i = 6; i <= 21 && rest; ++i) rest >> skip;
    rest >> s.start_time;
    if (!rest) return std::nullopt;
    return s;
}

namespace {

// Every process /proc shows now.
std::map<pid_t, StatLine> all_processes() {
    std::map<pid_t, StatLine> all;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // Keeps the entries whose whole name is a positive number; "self" or "12x" is passed
            // over.
            if (pid <= 0 || !end || *end != '\0') continue;
            if (auto s = read_stat(static_cast<pid_t>(pid))) all.emplace(static_cast<pid_t>(pid), *s);
        }
        ::closedir(dir);
    }
    return all;
}

} // namespace

std::vector<ProcessId> process_group(pid_t group) {
    std::vector<ProcessId> out;
    for (const auto& [pid, s] : all_processes())
        if (s.pgrp == group) out.push_back({pid, s.start_time});
    return out;
}

std::vector<ProcessId> process_tree(pid_t root) {
    const std::map<pid_t, StatLine> all = all_processes();
    std::vector<ProcessId> out;
    std::vector<pid_t> frontier;
    auto add = [&](pid_t pid) {
        const auto it = all.find(pid);
        if (it == all.end()) return;
        const ProcessId id{pid, it->second.start_time};
        // A process reached both through the group and through its parent is listed once, and as
        // it enters the frontier once too, the walk below ends.
        if (std::find(out.begin(), out.end(), id) != out.end()) return;
        out.push_back(id);
        frontier.push_back(pid);
    };
    add(root);
    for (const auto& [pid, s] : all)
        if (s.pgrp == root) add(pid);
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, s] : all)
            if (s.ppid == parent) add(pid);
    }
    return out;
}

bool process_alive(const ProcessId& id) {
    const auto s = read_stat(id.pid);
    return s && s->start_time == id.start_time && s->state != 'Z' && s->state != 'X';
}

bool in_group(const ProcessId& id, pid_t group) {
    const auto s = read_stat(id.pid);
    return s && s->start_time == id.start_time && s->state != 'Z' && s->state != 'X' && s->pgrp == group;
}

} // namespace pavo_process
