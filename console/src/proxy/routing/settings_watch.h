// The configuration folder watched from every lane of a server's event loop, so
// that a request learns of a change of settings.json without asking the file
// system: each lane has the folder's inotify descriptor among its waits, and a
// change marks the settings stale before the lane takes the socket events that
// came after it (a client that wrote the file and then sent a request finds the
// change applied). Private to this folder.
#pragma once

#include <memory>
#include <vector>

#include "proxy/outbound/event_loop.h"

namespace brindle::proxy::routing {

class SettingsWatch {
public:
    // Watches the folder of the settings file; null when it cannot be watched (no
    // such folder, no inotify watches left), and requests then look at the file itself.
    static std::unique_ptr<SettingsWatch> start(outbound::EventLoop::Impl& loop);
    // Ends the waits on every lane (the lanes must still run) and the watch.
    ~SettingsWatch();
    SettingsWatch(const SettingsWatch&) = delete;
    SettingsWatch& operator=(const SettingsWatch&) = delete;

    struct LaneWait; // one lane's wait on the descriptor

private:
    SettingsWatch() = default;
    int fd_ = -1;
    std::vector<std::shared_ptr<LaneWait>> lanes_;
};

} // namespace brindle::proxy::routing
