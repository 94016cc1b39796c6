#include "proxy/routing/settings_watch.h"

#include <spdlog/spdlog.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <array>
#include <cerrno>
#include <future>

#include "device_settings/settings.h"
#include "proxy/outbound/event_loop_impl.h"
#include "proxy/routing/settings_refresh.h"

namespace brindle::proxy::routing {

using outbound::EventLoop;

namespace asio = boost::asio;

// Entries of the folder whose change may be the settings file's: a write closed,
// a rename into or out of it, a removal; and the folder itself going away. In-place
// writes are seen when closed, so the database's own writes (kept open) wake no lane.
constexpr std::uint32_t kWatchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

struct SettingsWatch::LaneWait : std::enable_shared_from_this<LaneWait> {
    explicit LaneWait(asio::io_context& ioc) : descriptor(ioc) {}
    asio::posix::stream_descriptor descriptor;
    bool ended = false;

    void wait() {
        descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                              [self = shared_from_this()](boost::system::error_code ec) { self->changed(ec); });
    }

    void changed(boost::system::error_code ec) {
        if (ec || ended) return;
        // Stale first, so any lane that finds the events already read sees the mark.
        settings_folder_changed();
        // The next wait is in place before the events are read: a change that comes
        // while they are read is not lost between the read and the wait.
        wait();
        std::array<char, 4096> events; // NOLINT(cppcoreguidelines-pro-type-member-init): filled by read
        for (;;) {
            ssize_t n = ::read(descriptor.native_handle(), events.data(), events.size());
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events.data() + at);
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) settings_watch_lost();
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
};

std::unique_ptr<SettingsWatch> SettingsWatch::start(EventLoop::Impl& loop) {
    std::string folder = device_settings::settings_path().parent_path().string();
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        spdlog::debug("[Proxy] settings watch unavailable ({}); requests look at settings.json", errno);
        return nullptr;
    }
    if (::inotify_add_watch(fd, folder.c_str(), kWatchedEvents | IN_ONLYDIR) < 0) {
        spdlog::debug("[Proxy] cannot watch {} ({}); requests look at settings.json", folder, errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SettingsWatch> watch(new SettingsWatch());
    watch->fd_ = fd;
    for (auto& lane : loop.lanes) {
        int own = ::dup(fd); // each lane's reactor registers a descriptor of its own
        if (own < 0) return nullptr;
        auto wait = std::make_shared<LaneWait>(lane->ioc);
        boost::system::error_code ec;
        wait->descriptor.assign(own, ec);
        if (ec) {
            ::close(own);
            return nullptr;
        }
        watch->lanes_.push_back(wait);
    }
    // Watched from here on: the settings are marked stale, and read at the next request.
    begin_settings_watch();
    for (auto& wait : watch->lanes_)
        asio::post(wait->descriptor.get_executor(), [wait] {
            wait->wait();
            settings_folder_changed(); // a change before the wait was in place is not missed
        });
    return watch;
}

SettingsWatch::~SettingsWatch() {
    if (!lanes_.empty()) end_settings_watch();
    for (auto& wait : lanes_) {
        std::promise<void> closed;
        auto done = closed.get_future();
        asio::post(wait->descriptor.get_executor(), [wait, &closed] {
            wait->ended = true;
            boost::system::error_code ignored;
            wait->descriptor.close(ignored);
            closed.set_value();
        });
        done.wait();
    }
    if (fd_ >= 0) ::close(fd_);
}

} // namespace brindle::proxy::routing
