/*
 * Plays one audio source at a time through libmpv, whose functions are looked up at run time.
 * load() turns the source into a local file, hands its path to mpv and reads mpv's events on the
 * calling thread until the file is open and an output exists, so it blocks. While nothing is
 * loaded, the other calls do nothing or give a resting value. Failed mpv commands become
 * exceptions, failed property reads a default. A downloaded file stays with the backend until
 * close() deletes it.
 */
#include "pavo_app/media_cards/audio_backend.h"

#include <dlfcn.h>
#include <mpv/client.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>

#include "pavo_base/errors.h"
#include "pavo_base/test_switch.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/music_fun/fun_music_http.h"

namespace pavo_app::media_cards {

namespace fs = std::filesystem;

namespace {

// The few libmpv entry points the backend calls, resolved once.
struct MpvApi {
    decltype(&mpv_create) create = nullptr;
    decltype(&mpv_initialize) initialize = nullptr;
    decltype(&mpv_set_option_string) set_option_string = nullptr;
    decltype(&mpv_set_property_string) set_property_string = nullptr;
    decltype(&mpv_get_property) get_property = nullptr;
    decltype(&mpv_command) command = nullptr;
    decltype(&mpv_wait_event) wait_event = nullptr;
    decltype(&mpv_error_string) error_string = nullptr;
    decltype(&mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&mpv_free) free = nullptr;
    std::string failure;
};

template <typename T>
void bind(void* lib, T& slot, const char* name, std::string& failure) {
    slot = reinterpret_cast<T>(dlsym(lib, name));
    if (!slot && failure.empty()) failure = std::string("libmpv lacks ") + name;
}

// The outcome of the one attempt is kept, failure included: the lambda returns the reason instead
// of throwing, because a static whose initializer throws would be tried again on the next call.
// The library is not closed again, so the pointers stay valid.
const MpvApi& mpv() {
    static const MpvApi api = [] {
        MpvApi a;
        void* lib = dlopen("libmpv.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libmpv.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            a.failure = std::string("无法加载 libmpv：") + (why ? why : "");
            return a;
        }
        bind(lib, a.create, "mpv_create", a.failure);
        bind(lib, a.initialize, "mpv_initialize", a.failure);
        bind(lib, a.set_option_string, "mpv_set_option_string", a.failure);
        bind(lib, a.set_property_string, "mpv_set_property_string", a.failure);
        bind(lib, a.get_property, "mpv_get_property", a.failure);
        bind(lib, a.command, "mpv_command", a.failure);
        bind(lib, a.wait_event, "mpv_wait_event", a.failure);
        bind(lib, a.error_string, "mpv_error_string", a.failure);
        bind(lib, a.terminate_destroy, "mpv_terminate_destroy", a.failure);
        bind(lib, a.free, "mpv_free", a.failure);
        return a;
    }();
    if (!api.failure.empty()) throw pavo_base::RuntimeError(api.failure);
    return api;
}

void check(int code) {
    if (code < 0) throw pavo_base::RuntimeError(mpv().error_string(code));
}

// A test aid: mpv's audio output for the tests ("null": no sound device
// needed); otherwise mpv's own choice.
std::string audio_output() {
    const char* configured = pavo_base::test_switch("PAVO_AUDIO_OUTPUT");
    return configured ? std::string(pavo_base::strip(configured)) : std::string();
}

bool is_remote(std::string_view source) {
    const std::string lowered = pavo_base::lower(source.substr(0, 8));
    return lowered.starts_with("http://") || lowered.starts_with("https://");
}

// ".mp3" or ".wav" from the address's last path segment, else ".audio".
std::string remote_suffix(std::string_view url) {
    std::string_view path = url.substr(url.find("://") + 3);
    const std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    // The host was cut off first, so a dot in it is not taken for an extension. A missing mark
    // gives npos, the largest value, so the smaller result is the first mark or the whole path:
    // "/a/Song.MP3?x=1" becomes "/a/Song.MP3", then "Song.MP3", and gives ".mp3".
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    path = path.substr(path.rfind('/') + 1);
    const std::size_t dot = path.rfind('.');
    const std::string ext = dot == std::string_view::npos ? "" : pavo_base::lower(path.substr(dot));
    return ext == ".mp3" || ext == ".wav" ? ext : ".audio";
}

fs::path download(const std::string& url) {
    const std::string suffix = remote_suffix(url);
    std::string pattern = (fs::temp_directory_path() / ("pavo-audio-XXXXXX" + suffix)).string();
    // mkstemps creates the file under an unused name and writes that name into the pattern; it
    // needs the suffix length to find the X's. The descriptor is closed at once, as the download
    // is given the path.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw fs::filesystem_error("mkstemps", pattern, std::error_code(errno, std::generic_category()));
    ::close(fd);
    const fs::path file(pattern);
    try {
        std::string refused_type;
        const auto got = pavo_runtime::media::music_fun::capped_download(
            url, file, {{"User-Agent", "Pavo/1.0"}}, REMOTE_AUDIO_LIMIT, 30.0, [&](long, const std::string& type) {
                // A reply without a type, or with the general octet-stream, passes as audio too; a
                // refused type is kept for the message below.
                const bool audio =
                    type.empty() || type.starts_with("audio/") || type.find("octet-stream") != std::string::npos;
                if (!audio) refused_type = type;
                return audio;
            });
        // The status is checked first, so a 404 that carries an HTML page is reported as HTTP
        // Error 404 and not as a wrong type.
        if (got.status < 200 || got.status >= 300)
            throw pavo_base::RuntimeError("HTTP Error " + std::to_string(got.status));
        if (!refused_type.empty()) throw pavo_base::RuntimeError("远程资源不是音频：" + refused_type);
        if (got.too_large) throw pavo_base::RuntimeError("远程音频超过 100 MB 安全上限");
        if (got.size == 0) throw pavo_base::RuntimeError("远程音频为空");
    } catch (...) {
        // The caller learns the path only on success, so a failure must delete the file here. The
        // error_code form keeps a failed delete from replacing the exception under way.
        std::error_code ec;
        fs::remove(file, ec);
        throw;
    }
    return file;
}

} // namespace

fs::path materialize_audio(const std::string& source, std::optional<fs::path>& downloaded) {
    if (!is_remote(source)) {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec))
            throw pavo_base::RuntimeError("No such file or directory: '" + source + "'");
        return fs::canonical(source);
    }
    downloaded = download(source);
    return *downloaded;
}

// Owns the mpv handle as a member of its own, so that it is ended even when the backend's
// constructor throws after mpv_create and ~MpvAudioBackend does not run. The field `mpv` hides the
// function of that name, hence media_cards::mpv().
struct MpvAudioBackend::Handle {
    mpv_handle* mpv = nullptr;
    ~Handle() {
        if (mpv) media_cards::mpv().terminate_destroy(mpv);
    }
    void set(const char* name, const std::string& value) {
        check(media_cards::mpv().set_property_string(mpv, name, value.c_str()));
    }
    std::optional<double> number(const char* name) {
        double value = 0;
        if (media_cards::mpv().get_property(mpv, name, MPV_FORMAT_DOUBLE, &value) < 0) return std::nullopt;
        return value;
    }
    bool flag(const char* name) {
        // MPV_FORMAT_FLAG writes an int, so a bool would be too small.
        int value = 0;
        if (media_cards::mpv().get_property(mpv, name, MPV_FORMAT_FLAG, &value) < 0) return false;
        return value != 0;
    }
    // mpv_command takes a list ended by a null pointer. Each word is one argument, so a file name
    // with spaces needs no quoting.
    void command(std::initializer_list<const char*> words) {
        std::vector<const char*> args(words);
        args.push_back(nullptr);
        check(media_cards::mpv().command(mpv, args.data()));
    }
    // Waits until the file is loaded; the reason of a failed load otherwise.
    void wait_loaded() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            // With nothing to report, mpv returns an empty event after a quarter of a second, so
            // the 15 s limit is checked even while mpv is silent.
            mpv_event* event = media_cards::mpv().wait_event(mpv, 0.25);
            if (event->event_id == MPV_EVENT_FILE_LOADED) return;
            if (event->event_id == MPV_EVENT_END_FILE) {
                const auto* end = static_cast<mpv_event_end_file*>(event->data);
                // The end of what played before is no failure of this load.
                if (end && end->reason != MPV_END_FILE_REASON_ERROR) continue;
                const int code = end && end->error < 0 ? end->error : MPV_ERROR_LOADING_FAILED;
                throw pavo_base::RuntimeError(media_cards::mpv().error_string(code));
            }
        }
        throw pavo_base::RuntimeError("音频加载超时");
    }
    // After the load: mpv opens the audio output next. Without a device it
    // ends the file at once and would play nothing, without a word; that
    // becomes the player's error here.
    void wait_output() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            // The output may be open before an event tells of it, so the property is asked first
            // in each round. Passing the 5 s without an answer is not treated as a failure: load()
            // goes on.
            if (has_output()) return;
            mpv_event* event = media_cards::mpv().wait_event(mpv, 0.1);
            if (event->event_id == MPV_EVENT_END_FILE ||
                (event->event_id == MPV_EVENT_PLAYBACK_RESTART && !has_output()))
                throw pavo_base::RuntimeError(NO_AUDIO_OUTPUT);
        }
    }
    bool has_output() {
        char* name = nullptr;
        if (media_cards::mpv().get_property(mpv, "current-ao", MPV_FORMAT_STRING, &name) < 0 || !name) return false;
        const bool found = *name != '\0';
        media_cards::mpv().free(name);
        return found;
    }
};

MpvAudioBackend::MpvAudioBackend() : handle_(std::make_unique<Handle>()) {
    const MpvApi& api = mpv();
    // libmpv refuses to start unless numbers are read the C way.
    std::setlocale(LC_NUMERIC, "C");
    handle_->mpv = api.create();
    if (!handle_->mpv) throw pavo_base::RuntimeError("libmpv 无法创建播放器");
    // Set before mpv_initialize, as some options, such as "config", count only there. "keep-open"
    // leaves a finished file loaded and paused at its end, so it can be sought back and played
    // again; "pause" keeps a loaded file silent until play(). The results are not checked, so an
    // option this libmpv does not know is passed over.
    for (const auto& [name, value] : {std::pair{"vid", "no"},
                                      {"video", "no"},
                                      {"terminal", "no"},
                                      {"config", "no"},
                                      {"idle", "yes"},
                                      {"keep-open", "yes"},
                                      {"pause", "yes"},
                                      {"ytdl", "no"},
                                      {"load-scripts", "no"},
                                      {"input-default-bindings", "no"}})
        api.set_option_string(handle_->mpv, name, value);
    if (const std::string ao = audio_output(); !ao.empty()) api.set_option_string(handle_->mpv, "ao", ao.c_str());
    check(api.initialize(handle_->mpv));
}

MpvAudioBackend::~MpvAudioBackend() {
    try {
        close();
    } catch (const std::exception& caught) {
        // Only a temporary file that would not go can fail here; the device is closed.
        pavo_base::drop_error(caught, "a gone player's leftover temporary file is only space");
    }
}

// A downloaded file is recorded in temporary_path_ before mpv opens it, so the next close()
// deletes it even if the load fails. loaded_ is set last: after a failed load, play, pause and
// seek do nothing.
void MpvAudioBackend::load(const std::string& source, std::int64_t duration_hint_ms) {
    close();
    duration_hint_ms_ = std::max<std::int64_t>(0, duration_hint_ms);
    const fs::path file = materialize_audio(source, temporary_path_);
    // An earlier play() may have left mpv unpaused, and the new file would sound at once.
    handle_->set("pause", "yes");
    handle_->command({"loadfile", file.c_str(), "replace"});
    handle_->wait_loaded();
    handle_->wait_output();
    loaded_ = true;
}

void MpvAudioBackend::play() {
    if (!loaded_) return;
    handle_->set("pause", "no");
    paused_at_.reset();
}

void MpvAudioBackend::pause() {
    if (loaded_) handle_->set("pause", "yes");
}

void MpvAudioBackend::seek(std::int64_t position_ms) {
    if (!loaded_) return;
    // 12345 ms becomes "12.345000"; the C locale set in the constructor keeps the decimal point.
    const std::string seconds = std::to_string(static_cast<double>(std::max<std::int64_t>(0, position_ms)) / 1000.0);
    handle_->command({"seek", seconds.c_str(), "absolute+exact"});
    // A paused device reports its output buffer's position, a little behind the
    // point sought: the position is the one sought until playback goes on.
    if (handle_->flag("pause")) paused_at_ = std::max<std::int64_t>(0, position_ms);
}

std::int64_t MpvAudioBackend::position_ms() {
    if (!loaded_) return 0;
    if (paused_at_) return *paused_at_;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(handle_->number("time-pos").value_or(0) * 1000));
}

// With a hint of 3000, a measured 2.95 s still gives 3000, while 3.2 s gives 3200.
std::int64_t MpvAudioBackend::duration_ms() {
    if (!loaded_) return duration_hint_ms_;
    const auto seconds = handle_->number("duration");
    return std::max(duration_hint_ms_, seconds ? static_cast<std::int64_t>(*seconds * 1000) : 0);
}

// With keep-open a finished file stays loaded, so loaded_ cannot tell the end; eof-reached does.
bool MpvAudioBackend::is_playing() {
    if (!loaded_) return false;
    return !handle_->flag("pause") && !handle_->flag("eof-reached") && !handle_->flag("idle-active");
}

// May be called repeatedly and after a failed load. The state is reset before the file is deleted:
// if that throws, the backend already counts as closed, and temporary_path_ is still set for the
// next close() to try again. mpv itself stays for another load().
void MpvAudioBackend::close() {
    if (loaded_) {
        try {
            handle_->command({"stop"});
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a device that would not stop is closed all the same");
        }
    }
    loaded_ = false;
    paused_at_.reset();
    if (temporary_path_) {
        std::error_code ec;
        fs::remove(*temporary_path_, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("remove", *temporary_path_, ec);
        temporary_path_.reset();
    }
}

BackendFactory default_backend_factory() {
    return [] { return std::make_unique<MpvAudioBackend>(); };
}

} // namespace pavo_app::media_cards
