// One foreground proxy takes a tool over at a time on one configuration
// folder. Each takeover holds "takeover-<tool>.lock" (an exclusive lock that
// holds the port it serves on) while it runs; a second run that would take the
// same tool over is refused before it changes anything, naming the port of the
// one running. Otherwise the first to stop would put the tool's files back
// while the other still ran and routed nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"

namespace brindle::proxy_service {

class TakeoverGuard {
public:
    TakeoverGuard() = default;
    TakeoverGuard(TakeoverGuard&& other) noexcept;
    TakeoverGuard& operator=(TakeoverGuard&&) = delete;
    ~TakeoverGuard();

    // Holds the lock of every tool in `apps`, or none: the error names the
    // tool and the port of the run that holds it, or the lock file that
    // cannot be used.
    static std::expected<TakeoverGuard, std::string> claim(const std::vector<core::AppType>& apps);
    // Writes the port this run serves on into each lock, for the others to name.
    void note_port(std::uint16_t port) const;

private:
    std::vector<int> fds_;
};

struct RunningTakeover {
    core::AppType app;
    std::optional<std::uint16_t> port;
};
// The tools another running proxy holds now, with its port.
std::vector<RunningTakeover> running_takeovers();

} // namespace brindle::proxy_service
