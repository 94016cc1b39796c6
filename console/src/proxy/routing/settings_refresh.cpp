#include "proxy/routing/settings_refresh.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "device_settings/settings.h"
#include "proxy/outbound/environment_texts.h"

namespace brindle::proxy::routing {

namespace {

struct FileIdentity {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;

    bool operator==(const FileIdentity& o) const {
        return std::tie(path, exists, dev, ino, size, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec) ==
               std::tie(o.path, o.exists, o.dev, o.ino, o.size, o.mtime_sec, o.mtime_nsec, o.ctime_sec, o.ctime_nsec);
    }
};

FileIdentity identity_of(std::string path) {
    FileIdentity id;
    struct stat st {};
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

// What the watches report, read by every request without a lock.
struct Watch {
    std::atomic<int> servers{0};   // watches running
    std::atomic<bool> live{false}; // they cover the folder named by `config_dir`/`home`
    // The environment's texts when the watch began: glibc never reuses the text of a
    // variable that was set again, so an unchanged pointer is an unchanged value.
    std::atomic<const char*> config_dir{nullptr}, home{nullptr};
    std::atomic<std::uint64_t> changes{1}; // moves with every reported change
    std::atomic<std::uint64_t> loaded{0};  // `changes` as of the last read of the file
};

Watch& watch() {
    static Watch w;
    return w;
}

std::mutex& load_mutex() {
    static std::mutex m;
    return m;
}

// The identity last loaded through the stat path; forgotten when the watch read the file.
std::optional<FileIdentity>& loaded_identity() {
    static std::optional<FileIdentity> id;
    return id;
}

// The two variables' texts as getenv gives them, looked up again only when the
// environment may have changed since this thread last did (each request asks).
struct EnvironmentTexts {
    const char* config_dir = nullptr;
    const char* home = nullptr;
};

EnvironmentTexts environment_texts() {
    thread_local outbound::EnvironmentTexts watch{"BRINDLE_CONFIG_DIR", "HOME"};
    const auto texts = watch.texts();
    return {.config_dir = texts[0], .home = texts[1]};
}

bool watch_covers_environment(const Watch& w) {
    if (!w.live.load(std::memory_order_acquire)) return false;
    const EnvironmentTexts texts = environment_texts();
    return texts.config_dir == w.config_dir.load(std::memory_order_relaxed) &&
           texts.home == w.home.load(std::memory_order_relaxed);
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
    Watch& w = watch();
    if (watch_covers_environment(w)) {
        std::uint64_t changes = w.changes.load(std::memory_order_acquire);
        if (changes == w.loaded.load(std::memory_order_acquire)) return;
        std::lock_guard lock(load_mutex());
        if (changes == w.loaded.load(std::memory_order_relaxed)) return;
        device_settings::set_settings_in_memory();
        w.loaded.store(changes, std::memory_order_release);
        loaded_identity().reset(); // a look at the file after the watch ends reads it again
        return;
    }
    FileIdentity now = identity_of(settings_file_path());
    std::lock_guard lock(load_mutex());
    auto& loaded = loaded_identity();
    if (loaded && *loaded == now) return;
    device_settings::set_settings_in_memory();
    loaded = std::move(now);
    // What the watch knew is older than this read: it reads again at its next change.
}

void begin_settings_watch() {
    Watch& w = watch();
    w.config_dir.store(std::getenv("BRINDLE_CONFIG_DIR"), std::memory_order_relaxed);
    w.home.store(std::getenv("HOME"), std::memory_order_relaxed);
    w.servers.fetch_add(1, std::memory_order_relaxed);
    // Whatever happened before the watch began is read at the next request.
    w.changes.fetch_add(1, std::memory_order_release);
    w.live.store(true, std::memory_order_release);
}

void settings_folder_changed() {
    watch().changes.fetch_add(1, std::memory_order_release);
}

void settings_watch_lost() {
    Watch& w = watch();
    w.live.store(false, std::memory_order_release);
    w.changes.fetch_add(1, std::memory_order_release);
}

void end_settings_watch() {
    Watch& w = watch();
    if (w.servers.fetch_sub(1, std::memory_order_acq_rel) == 1) w.live.store(false, std::memory_order_release);
}

} // namespace brindle::proxy::routing
