/*
 * Reloads the in-memory settings when the settings file's stat identity differs from the one kept
 * at the last load. Each refresh takes the cached path, stats it and compares; the path and the
 * identity are process-wide statics, each under its own mutex.
 */
#include "proxy/settings_refresh.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <tuple>

#include "device_settings/settings.h"

namespace brindle::proxy {

namespace {

struct FileIdentity {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;

    bool operator==(const FileIdentity& o) const {
        // The change time counts too: a rewrite of equal size whose modification time was set back
        // still differs.
        return std::tie(path, exists, dev, ino, size, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec) ==
               std::tie(o.path, o.exists, o.dev, o.ino, o.size, o.mtime_sec, o.mtime_nsec, o.ctime_sec, o.ctime_nsec);
    }
};

FileIdentity identity_of(std::string path) {
    FileIdentity id;
    struct stat st {};
    // When stat fails, exists stays false and the numbers zero, so a file still missing compares
    // equal and causes no second load.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime_sec = st.st_mtim.tv_sec;
        id.mtime_nsec = st.st_mtim.tv_nsec;
        id.ctime_sec = st.st_ctim.tv_sec;
        id.ctime_nsec = st.st_ctim.tv_nsec;
    }
    id.path = std::move(path);
    return id;
}

} // namespace

// The settings file's path follows BRINDLE_CONFIG_DIR and HOME; it is built
// again only when one of them changed (building it costs more than the stat).
static std::string settings_file_path() {
    static std::mutex mutex;
    static std::optional<std::pair<std::string, std::string>> env;
    static std::string path;
    auto text = [](const char* name) {
        const char* v = std::getenv(name);
        // An unset variable gets a marker text, so it differs from one set to empty.
        return std::string_view(v ? v : "\x01unset");
    };
    std::lock_guard lock(mutex);
    if (!env || env->first != text("BRINDLE_CONFIG_DIR") || env->second != text("HOME")) {
        env.emplace(text("BRINDLE_CONFIG_DIR"), text("HOME"));
        path = device_settings::settings_path().string();
    }
    return path;
}

void refresh_device_settings() {
    static std::mutex mutex;
    static std::optional<FileIdentity> loaded;
    // Taken before the load: a write landing in between leaves an older identity stored, and the
    // next call loads again.
    FileIdentity now = identity_of(settings_file_path());
    std::lock_guard lock(mutex);
    if (loaded && *loaded == now) return;
    device_settings::set_settings_in_memory();
    loaded = std::move(now);
}

} // namespace brindle::proxy
