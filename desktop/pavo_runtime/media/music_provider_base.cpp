/*
 * State handling behind the providers' single request: the stop flag, the last usage, event
 * delivery and the download's temporary file. Flags are atomic and usage is locked, so other
 * threads may stop or query a running request.
 */
#include "pavo_runtime/media/music_provider_base.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pavo_runtime::media::music {

namespace fs = std::filesystem;
using pavo_base::Dict;

bool MusicProviderBase::cancel_request() {
    const bool was_active = active_.load();
    // Set even when idle; admit() clears it, so an early stop does not reach the next request.
    cancel_ = true;
    return was_active;
}

Dict MusicProviderBase::get_usage() const {
    std::lock_guard lock(usage_lock_);
    Dict copy;
    for (auto [key, value] : last_usage_) copy.set(key, value);
    return copy;
}

void MusicProviderBase::set_usage(Dict usage) {
    std::lock_guard lock(usage_lock_);
    last_usage_ = std::move(usage);
}

Unsubscribe MusicProviderBase::subscribe_events(MusicEventCallback callback) {
    return events_.subscribe(std::move(callback));
}

void MusicProviderBase::emit(const std::string& event, const Dict& payload) {
    events_.emit(event, payload);
}

TemporaryDownload::TemporaryDownload(const fs::path& destination, const std::string& suffix) {
    fs::create_directories(destination.parent_path());
    std::string pattern = (destination.parent_path() / (destination.stem().string() + ".XXXXXX" + suffix)).string();
    // mkstemps fills in the X's in place and needs the suffix length to find them:
    // "song.XXXXXX.mp3" has suffix length 4.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw fs::filesystem_error("mkstemps", destination, std::error_code(errno, std::generic_category()));
    ::close(fd);
    path = pattern;
}

TemporaryDownload::~TemporaryDownload() {
    std::error_code ec;
    // After a rename nothing is left at `path`, which is no error here.
    fs::remove(path, ec);
}

} // namespace pavo_runtime::media::music
